/*
 * Turns the environment into a fixed set of folder paths. fromEnvironment() finds the home first,
 * because the three XDG defaults are built from it, then passes the paths to the five-path
 * constructor, which stores them as given. Nothing here checks that a folder exists or creates
 * one.
 */
#include "DriveCore/platform/Places.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace drive {

namespace {

std::filesystem::path homeFromEnvironment() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, leaving `found` null, so both are
  // tested.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir) {
    // pw_dir points into `buffer`; the returned path copies the text before the buffer is freed.
    return found->pw_dir;
  }
  return "/";
}

std::filesystem::path xdg(const char* variable, const std::filesystem::path& fallback) {
  const char* value = std::getenv(variable);
  if (value && *value == '/') return value;
  return fallback;
}

// Its callers compare an app's parent folder with it as text: "/x/apps/" and "/x//apps" are
// "/x/apps".
std::filesystem::path appsFolderFromEnvironment() {
  // Normalising keeps a trailing slash: "/x//apps/" becomes "/x/apps/", and the loop then drops
  // the last one. The size test keeps a bare "/" from becoming empty.
  std::string folder = xdg("BREVANTO_APPS_FOLDER", Places::standardAppsFolder).lexically_normal();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

Places Places::fromEnvironment() {
  const std::filesystem::path home = homeFromEnvironment();
  return Places(home, xdg("XDG_DATA_HOME", home / ".local" / "share"),
                xdg("XDG_CACHE_HOME", home / ".cache"), xdg("XDG_CONFIG_HOME", home / ".config"),
                appsFolderFromEnvironment());
}

// `home` is copied, not moved, since the other arguments read it in an unspecified order.
Places::Places(std::filesystem::path home)
    : Places(home, home / ".local" / "share", home / ".cache", home / ".config") {}

Places::Places(std::filesystem::path home, std::filesystem::path dataHome,
               std::filesystem::path cacheHome, std::filesystem::path configHome,
               std::filesystem::path appsFolder)
    : home_(std::move(home)),
      dataHome_(std::move(dataHome)),
      cacheHome_(std::move(cacheHome)),
      configHome_(std::move(configHome)),
      appsFolder_(std::move(appsFolder)) {}

}  // namespace drive
