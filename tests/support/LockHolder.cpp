#include "tests/support/LockHolder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/ChildProcess.h"

namespace testing_support {

namespace {

int holderInOneRead(const struct stat& st) {
  // "1: FLOCK  ADVISORY  WRITE 1234 00:2f:5678 0 EOF", the device's numbers in hexadecimal:
  // the inode alone may be another file system's (two fresh disks of two tests).
  std::ifstream locks("/proc/locks");
  std::string line;
  char file[64];
  std::snprintf(file, sizeof file, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  while (std::getline(locks, line)) {
    if (line.find("FLOCK") == std::string::npos || line.find(file) == std::string::npos) continue;
    std::istringstream fields(line);
    std::string number, kind, advisory, mode;
    int pid = 0;
    fields >> number >> kind >> advisory >> mode >> pid;
    if (pid > 0) return pid;
  }
  return 0;
}

}  // namespace

int lockHolder(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // /proc/locks is read a page at a time over a list that every lock taken or let go of on the
  // machine changes (SQLite's too): a line can slip past one reading, so it is read again.
  for (int reading = 0; reading < 8; ++reading)
    if (const int pid = holderInOneRead(st); pid > 0) return pid;
  return 0;
}

std::string threadStacks(int pid) {
  if (pid <= 0) return "no process holds it";
  std::string output;
  ChildProcess::run({"gdb", "-batch", "-p", std::to_string(pid), "-ex", "thread apply all bt"},
                    &output);
  return output;
}

std::string usersOf(const std::string& folder) {
  namespace fs = std::filesystem;
  const auto below = [&](const std::string& path) {
    return path == folder || path.rfind(folder + "/", 0) == 0;
  };
  std::string found;
  std::error_code error;
  for (const fs::directory_entry& process : fs::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command;
    std::getline(std::ifstream(process.path() / "comm"), command);
    const auto note = [&](const std::string& what, const std::string& path) {
      found += pid + " " + command + " " + what + " " + path + "\n";
    };
    for (const char* link : {"cwd", "root"}) {
      const fs::path target = fs::read_symlink(process.path() / link, error);
      if (!error && below(target.string())) note(link, target.string());
    }
    for (const fs::directory_entry& fd : fs::directory_iterator(process.path() / "fd", error)) {
      const fs::path target = fs::read_symlink(fd.path(), error);
      if (!error && below(target.string())) note("fd " + fd.path().filename().string(), target);
    }
    std::ifstream maps(process.path() / "maps");
    std::string line;
    while (std::getline(maps, line))
      if (const auto slash = line.find(" /"); slash != std::string::npos &&
                                              below(line.substr(slash + 1)))
        note("mapped", line.substr(slash + 1));
  }
  return found.empty() ? "no process has anything open there\n" : found;
}

}  // namespace testing_support
