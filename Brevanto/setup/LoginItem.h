// Opening the app at login, the Linux way: an XDG autostart entry, <config home>/autostart/
// com.orvane.drive.desktop, whose Exec line names the app's program quoted as the Desktop Entry
// rules ask. Registered means that file is there. Any thread; nothing is cached.
#pragma once

#include <filesystem>
#include <string>

namespace drive {
class Places;
}

namespace brevanto {

class LoginItem {
 public:
  enum class Status { enabled, notRegistered };
  static constexpr const char* fileName = "com.orvane.drive.desktop";

  // The autostart folder of `places` ($XDG_CONFIG_HOME/autostart).
  LoginItem(const drive::Places& places, std::filesystem::path program, std::string appName);
  LoginItem(std::filesystem::path folder, std::filesystem::path program, std::string appName);

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path file() const { return folder_ / fileName; }

  Status status() const;
  // Writes the entry whole (atomically, 0644), making the folder when needed. Throws
  // DriveError with the system's reason when it cannot.
  void registerItem() const;
  // Removes the entry; one that is not there is no error. Throws DriveError otherwise.
  void unregisterItem() const;

  // The entry's text for `program`. A path holding a line break cannot be written in an Exec
  // line: DriveError(EINVAL).
  static std::string entryText(const std::filesystem::path& program, const std::string& appName);

 private:
  std::filesystem::path folder_;
  std::filesystem::path program_;
  std::string appName_;
};

}  // namespace brevanto
