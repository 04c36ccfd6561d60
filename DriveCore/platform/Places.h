// Where the system keeps its files on this machine, after the XDG base directories: the
// app's folder in $XDG_DATA_HOME (the Mac's Application Support), the drive's state directory
// inside it, and the folder of the file secret backend. A plain value; tests build one on a
// temporary home instead of reading the environment.
#pragma once

#include <filesystem>

namespace drive {

class Places {
 public:
  static constexpr const char* appFolderName = "com.orvane.drive";

  // $HOME (the password database when unset) and $XDG_DATA_HOME, $XDG_CACHE_HOME and
  // $XDG_CONFIG_HOME; a variable that is unset, empty or not absolute gives the XDG default
  // under the home, as the XDG rules say.
  static Places fromEnvironment();

  // Everything under `home` at the XDG defaults.
  explicit Places(std::filesystem::path home);
  Places(std::filesystem::path home, std::filesystem::path dataHome,
         std::filesystem::path cacheHome, std::filesystem::path configHome);

  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& dataHome() const { return dataHome_; }
  const std::filesystem::path& cacheHome() const { return cacheHome_; }
  const std::filesystem::path& configHome() const { return configHome_; }

  // <data home>/com.orvane.drive: the app's own files.
  std::filesystem::path appData() const { return dataHome_ / appFolderName; }
  // <app data>/drive: the drive's state directory (made 0700 by whoever writes it first).
  std::filesystem::path stateDir() const { return appData() / "drive"; }
  // <app data>/secrets: the file secret backend's items.
  std::filesystem::path secretsFolder() const { return appData() / "secrets"; }

 private:
  std::filesystem::path home_;
  std::filesystem::path dataHome_;
  std::filesystem::path cacheHome_;
  std::filesystem::path configHome_;
};

}  // namespace drive
