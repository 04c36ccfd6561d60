// Small helpers for building file trees in the space tests.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/FolderSnapshot.h"

namespace space_test {

using testing_support::readFile;
using testing_support::writeFile;

inline void writeScript(const std::string& path, const std::string& body) {
  writeFile(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
}

inline bool exists(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace space_test

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

namespace space_test {

// Sets a file's or folder's change and access times to `days` days ago (the link itself for
// a link).
inline void age(const std::string& path, int days) {
  const auto when = std::chrono::system_clock::now() - std::chrono::hours(24 * days);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Ages every file under `root` (and the root).
inline void ageTree(const std::string& root, int days) {
  if (std::filesystem::is_directory(std::filesystem::symlink_status(root)))
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
      age(entry.path().string(), days);
  age(root, days);
}

}  // namespace space_test
