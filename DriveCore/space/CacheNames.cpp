/*
 * Matches names exactly against one fixed set, with a separate rule for one parent folder.
 */
#include "DriveCore/space/CacheNames.h"

namespace drive {

const std::set<std::string>& profileCacheNames() {
  static const std::set<std::string> names = {
      "Cache",           "Code Cache",        "GPUCache",      "DawnCache",   "DawnGraphiteCache",
      "DawnWebGPUCache", "GraphiteDawnCache", "GrShaderCache", "ShaderCache", "component_crx_cache",
      "CachedData"};
  return names;
}

bool isProfileCache(const std::string& parent, const std::string& name) {
  // Under this parent the set is not consulted, so a "Cache" there answers false.
  if (parent == "Service Worker") return name == "CacheStorage" || name == "ScriptCache";
  return profileCacheNames().count(name) != 0;
}

}  // namespace drive
