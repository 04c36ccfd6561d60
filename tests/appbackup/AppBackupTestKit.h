// Small helpers for the app-backup tests: files, random bytes, a snapshot of a tree that
// holds what a byte-for-byte restore must keep, and the output of a shell command.
#pragma once

#include <stdio.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "support/FolderSnapshot.h"

namespace appbackup_test {

using testing_support::readFile;
using testing_support::writeFile;

inline std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t at = 0; at < size; at += 8) {
    const std::uint64_t value = random();
    for (std::size_t k = 0; k < 8 && at + k < size; ++k)
      bytes[at + k] = static_cast<char>(value >> (8 * k));
  }
  return bytes;
}

// Relative path -> "file <mode> <mtime s> <content>", "folder <mode> <mtime s>" or
// "link <target>".
using Snapshot = std::map<std::string, std::string>;

inline Snapshot snapshot(const std::string& root) {
  Snapshot result;
  if (!std::filesystem::exists(std::filesystem::symlink_status(root))) return result;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    const std::string relative = path.substr(root.size() + 1);
    struct stat status;
    ::lstat(path.c_str(), &status);
    const std::string mode = std::to_string(status.st_mode & 07777);
    const std::string mtime = std::to_string(status.st_mtim.tv_sec);
    if (S_ISLNK(status.st_mode))
      result[relative] = "link " + std::filesystem::read_symlink(path).string();
    else if (S_ISDIR(status.st_mode))
      result[relative] = "folder " + mode + " " + mtime;
    else
      result[relative] = "file " + mode + " " + mtime + " " + readFile(path);
  }
  return result;
}

// Standard output of `command` run by the shell when it ends with status 0.
inline std::optional<std::string> commandOutput(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string output;
  char buffer[4096];
  while (const std::size_t got = ::fread(buffer, 1, sizeof buffer, pipe))
    output.append(buffer, got);
  return ::pclose(pipe) == 0 ? std::optional<std::string>(output) : std::nullopt;
}

}  // namespace appbackup_test
