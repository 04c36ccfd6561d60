// The folders apps fill with what they fetch or make again, by name: one list for the disk
// map, which counts and offers them as caches, the cleaner, which empties them, and the
// app-data backup, which leaves them out.
#pragma once

#include <set>
#include <string>

namespace drive {

// The file at the top of a Chromium or Electron profile (a browser's folder in ~/.config, or
// an Electron app's such as VS Code's or Discord's).
inline constexpr const char* kProfileMarker = "Local State";
// A flatpak's cache folder, directly in its folder of ~/.var/app.
inline constexpr const char* kFlatpakCacheName = "cache";

// The cache folders such a profile keeps beside the user's data, at any depth inside it.
const std::set<std::string>& profileCacheNames();
// Whether the folder `name`, lying in a folder named `parent`, is one of them (Service
// Worker's CacheStorage and ScriptCache included, not the rest of Service Worker).
bool isProfileCache(const std::string& parent, const std::string& name);

}  // namespace drive
