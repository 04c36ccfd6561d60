// Every place in the home folder that the disk map, the space scanner and the cleaner know,
// in one value, as paths relative to the home folder ("a/b", no leading or trailing slash).
// The finders look only here and the cleaner's rules accept only these places, so what a
// finder offers is always something the cleaner will act on. desktop() is this desktop's
// layout; tests may build others.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace drive {

struct SpaceLayout {
  struct PackageCache {
    std::string name;
    std::string folder;
  };

  // The folders apps keep their data and settings in (the home's library).
  std::vector<std::string> libraryFolders;
  // The folder of per-app caches.
  std::string caches;
  // Caches inside `caches` that belong to developer tools and are never offered as an app's.
  std::set<std::string> developerCacheNames;
  // The desktop's Bin in the home folder: its items lie in "files", their records in "info".
  std::string bin;
  std::string downloads;
  // Per-app data of sandboxed apps, one folder per app id.
  std::string appData;
  std::string androidEmulators;
  std::string homebrew;
  std::vector<PackageCache> packageCaches;
  std::string ollamaModels;
  std::string huggingFaceHub;
  std::vector<std::string> lmStudioModelRoots;
  // Folders of Xcode's products: none known on Linux.
  std::string derivedData;
  std::string archives;
  std::vector<std::string> deviceSupport;
  // Folders whose every entry is one virtual machine (a folder or a disk image).
  std::vector<std::string> machineFolders;
  // Folders that hold the user's logs; "*" stands for any one folder name.
  std::vector<std::string> logFolders;
  // Folders directly in the home folder that the home walk does not enter.
  std::set<std::string> homeFoldersSkipped;

  // The relative paths of the package caches, in table order.
  std::vector<std::string> packageCachePaths() const;

  static const SpaceLayout& desktop();
};

}  // namespace drive
