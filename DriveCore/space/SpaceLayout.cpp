/*
 * Supplies the table of desktop folders that the space features work from. desktop() fills one
 * SpaceLayout on its first call and hands out that same constant object afterwards, while
 * packageCachePaths() draws the bare folders from a layout's package caches. The paths are
 * relative, without a leading slash.
 */
#include "DriveCore/space/SpaceLayout.h"

namespace drive {

std::vector<std::string> SpaceLayout::packageCachePaths() const {
  std::vector<std::string> paths;
  for (const PackageCache& cache : packageCaches) paths.push_back(cache.folder);
  return paths;
}

const SpaceLayout& SpaceLayout::desktop() {
  // A local static is initialized once even when several threads call at the same time, and the
  // returned reference stays valid until the program exits.
  static const SpaceLayout layout = [] {
    SpaceLayout made;
    made.libraryFolders = {".config", ".local/share", ".local/state"};
    made.caches = ".cache";
    // Bare names, not paths. Each turns up again below as a folder under .cache, so a renamed
    // cache needs changing in both places.
    made.developerCacheNames = {"pip", "yarn", "pnpm", "Homebrew", "ms-playwright", "huggingface",
                                "lm-studio"};
    made.bin = ".local/share/Trash";
    made.downloads = "Downloads";
    made.appData = ".var/app";
    made.androidEmulators = ".android/avd";
    made.homebrew = ".cache/Homebrew";
    made.packageCaches = {{"npm", ".npm/_cacache"},
                          {"Yarn", ".cache/yarn"},
                          {"pnpm", ".cache/pnpm"},
                          {"Bun", ".bun/install/cache"},
                          {"pip", ".cache/pip"},
                          {"Gradle", ".gradle/caches"},
                          {"Maven", ".m2/repository"},
                          {"Cargo", ".cargo/registry"},
                          {"Playwright browsers", ".cache/ms-playwright"},
                          {"Go modules", "go/pkg/mod/cache/download"}};
    made.ollamaModels = ".ollama/models";
    made.huggingFaceHub = ".cache/huggingface/hub";
    made.lmStudioModelRoots = {".lmstudio/models", ".cache/lm-studio/models"};
    made.machineFolders = {"VirtualBox VMs", ".local/share/gnome-boxes/images",
                           ".local/share/libvirt/images"};
    // Two entries have * as a path part, so these cannot be opened as they stand.
    made.logFolders = {".local/state", ".cache/*/logs", ".cache/*/log"};
    made.homeFoldersSkipped = {"Applications", "Music", "Pictures", "Public"};
    return made;
  }();
  return layout;
}

}  // namespace drive
