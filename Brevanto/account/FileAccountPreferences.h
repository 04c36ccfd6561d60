// The account's preference values kept in the user's preferences file, as texts under their
// keys. Owned by the app beside the account centre; the preferences must outlive it.
#pragma once

#include "Brevanto/account/AccountPreferences.h"

namespace drive {
class Preferences;
}

namespace brevanto {

class FileAccountPreferences : public AccountPreferences {
 public:
  explicit FileAccountPreferences(drive::Preferences& preferences) : preferences_(preferences) {}

  // A value that is not a text reads as missing. set and remove throw the preferences'
  // DriveError when the file cannot be written.
  std::optional<std::string> get(const std::string& key) const override;
  void set(const std::string& key, const std::string& value) override;
  void remove(const std::string& key) override;

 private:
  drive::Preferences& preferences_;
};

}  // namespace brevanto
