// Where the system keeps its files on this machine, after the XDG base directories: the
// app's folder in $XDG_DATA_HOME (the Mac's Application Support), the drive's state directory
// inside it, and the folder of the file secret backend; and the apps folder that apps are
// offloaded from. A plain value; tests build one on a temporary home instead of reading the
// environment.
#pragma once

#include <filesystem>

namespace drive {

class Places {
 public:
  static constexpr const char* appFolderName = "com.orvane.drive";
  static constexpr const char* standardAppsFolder = "/opt";

  // $HOME (the password database when unset) and $XDG_DATA_HOME, $XDG_CACHE_HOME and
  // $XDG_CONFIG_HOME; a variable that is unset, empty or not absolute gives the XDG default
  // under the home, as the XDG rules say. $BREVANTO_APPS_FOLDER, when absolute, stands in for
  // /opt, so that tests can lay apps in a temporary folder; the root helper never reads it and
  // still takes only apps in /opt.
  static Places fromEnvironment();

  // Everything under `home` at the XDG defaults; apps in /opt.
  explicit Places(std::filesystem::path home);
  Places(std::filesystem::path home, std::filesystem::path dataHome,
         std::filesystem::path cacheHome, std::filesystem::path configHome,
         std::filesystem::path appsFolder = standardAppsFolder);

  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& dataHome() const { return dataHome_; }
  const std::filesystem::path& cacheHome() const { return cacheHome_; }
  const std::filesystem::path& configHome() const { return configHome_; }
  // The folder whose app folders (each run by a desktop entry) can be offloaded: /opt.
  const std::filesystem::path& appsFolder() const { return appsFolder_; }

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
  std::filesystem::path appsFolder_;
};

}  // namespace drive
