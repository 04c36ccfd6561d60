// The one failure of the space cleaner (and of app offloading): a whole English sentence
// naming the item. Equal when the texts are equal.
#pragma once

#include <exception>
#include <string>

namespace drive {

class SpaceCleanError : public std::exception {
 public:
  explicit SpaceCleanError(std::string description) : description_(std::move(description)) {}
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }
  friend bool operator==(const SpaceCleanError& a, const SpaceCleanError& b) {
    return a.description_ == b.description_;
  }

 private:
  std::string description_;
};

}  // namespace drive
