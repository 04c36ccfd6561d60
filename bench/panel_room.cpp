// bench_panel_room <mount point of a mounted drive> [files]: the drive-full card's two jobs
// beside their everyday peers, on the mounted drive. Emptying Recently Deleted holding `files`
// files (default 100,000) beside `rm -rf` of a copy of the same tree in the same place; the
// largest-folder walk over a folder just under its bound beside `du -s` of the same folder.
// Prints a Markdown table. Never run as a test; bench/panel_room.sh sets the drive up.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Brevanto/manager/MountTable.h"
#include "Brevanto/panel/RecentlyDeleted.h"
#include "DriveCore/platform/FileSystem.h"

namespace fs = std::filesystem;

namespace {

// `files` empty files in folders of 1,000 under `root`.
void makeTree(const fs::path& root, int files) {
  for (int i = 0; i < files; ++i) {
    const fs::path folder = root / ("part" + std::to_string(i / 1000));
    if (i % 1000 == 0) fs::create_directories(folder);
    const int fd =
        ::open((folder / std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
}

template <class Work>
double seconds(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_panel_room <mount point> [files]\n");
    return 2;
  }
  const fs::path mount = argv[1];
  const int files = argc > 2 ? std::atoi(argv[2]) : 100000;
  brevanto::ProcMountTable mounts;
  if (!mounts.isDriveMounted(mount)) {
    std::fprintf(stderr, "bench_panel_room: no drive is mounted at %s\n", mount.c_str());
    return 1;
  }
  drive::FileSystem& fileSystem = drive::FileSystem::standard();
  const fs::path trash = mount / "Recently Deleted";

  makeTree(trash / "emptied", files);
  const double emptying = seconds([&] {
    if (brevanto::panel::emptyRecentlyDeleted(mount, mounts, fileSystem))
      std::fprintf(stderr, "bench_panel_room: the emptying left something behind\n");
  });
  makeTree(trash / "copy", files);
  const double removal =
      seconds([&] { std::system(("rm -rf " + quoted(trash / "copy")).c_str()); });

  // Just under the walk's bound, so both walks see every entry.
  const int measured = static_cast<int>(brevanto::panel::kLargestFolderLimit) - 100;
  makeTree(mount / "Measured", measured - measured / 1000 - 1);
  double largest = 0, du = 0;
  for (int round = 0; round < 3; ++round) {
    largest += seconds([&] { brevanto::panel::largestFolder(mount, fileSystem); }) / 3;
    du += seconds([&] {
            std::system(("du -s " + quoted(mount / "Measured") + " >/dev/null").c_str());
          }) /
          3;
  }

  std::printf("| job | ours | peer | ratio |\n|---|---|---|---|\n");
  std::printf("| empty Recently Deleted, %d files / rm -rf of a copy | %.2f s | %.2f s | %.2f |\n",
              files, emptying, removal, emptying / removal);
  std::printf("| largestFolder / du -s, %d entries | %.3f s | %.3f s | %.2f |\n", measured, largest,
              du, largest / du);
  return 0;
}
