/*
 * Carries out single file operations by path and turns a failed system call into a DriveError with
 * its errno and a fixed text that leaves out the path. The exception is kind(), which answers
 * instead of throwing. Nothing is kept between calls, so each result describes only the moment of
 * its call.
 */
#include "DriveCore/platform/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "DriveCore/common/Errors.h"

namespace drive {
namespace {

[[noreturn]] void fail(int error, const char* what) { throw DriveError(error, what); }

}  // namespace

FileManager::Kind FileManager::kind(const std::string& path) {
  struct stat info {};
  // Every failure counts as `none`, a folder that may not be searched as well as a missing name.
  if (lstat(path.c_str(), &info) != 0) return Kind::none;
  if (S_ISDIR(info.st_mode)) return Kind::directory;
  if (S_ISREG(info.st_mode)) return Kind::file;
  return Kind::other;
}

void FileManager::createDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0777) != 0) fail(errno, "cannot create the folder");
}

void FileManager::moveItem(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  int error = errno;
  if (error == EINVAL || error == ENOSYS) {
    // A file system without RENAME_NOREPLACE: test, then rename. The window between the two
    // is the best such a file system allows.
    struct stat info {};
    if (lstat(to.c_str(), &info) == 0) fail(EEXIST, "cannot move the item: the name is taken");
    if (rename(from.c_str(), to.c_str()) == 0) return;
    error = errno;
  }
  fail(error, "cannot move the item");
}

std::vector<std::string> FileManager::contents(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) fail(errno, "cannot list the folder");
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error; only errno tells them apart, so it is
  // zeroed before each call, as the work on a name may set it.
  errno = 0;
  while (dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
    errno = 0;
  }
  if (errno != 0) fail(errno, "cannot list the folder");
  return names;
}

void FileManager::removeFile(const std::string& path) {
  if (unlink(path.c_str()) != 0) fail(errno, "cannot remove the file");
}

void FileManager::removeDirectory(const std::string& path) {
  if (rmdir(path.c_str()) != 0) fail(errno, "cannot remove the folder");
}

FileManager& FileManager::standard() {
  static FileManager shared;
  return shared;
}

}  // namespace drive
