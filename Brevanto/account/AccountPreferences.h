// The few preference values the account keeps ("Account", "AccountWay"), behind a narrow seam
// so the account centre can be tested without the preferences file. Owned by the app; called
// from the main thread only.
#pragma once

#include <optional>
#include <string>

namespace brevanto {

class AccountPreferences {
 public:
  virtual ~AccountPreferences() = default;
  virtual std::optional<std::string> get(const std::string& key) const = 0;
  virtual void set(const std::string& key, const std::string& value) = 0;
  // Removing a key that is not there is no error.
  virtual void remove(const std::string& key) = 0;
};

}  // namespace brevanto
