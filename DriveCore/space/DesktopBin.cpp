#include "DriveCore/space/DesktopBin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <ctime>
#include <filesystem>

#include "DriveCore/platform/FileSystem.h"

namespace drive {
namespace {

std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The top folder of the file system that holds `path` (a folder): the highest folder above
// it on the same device.
std::string topOf(const std::string& folder, dev_t device) {
  std::string top = folder;
  while (top != "/") {
    const std::string up = parentOf(top);
    struct stat status;
    if (::stat(up.c_str(), &status) != 0 || status.st_dev != device) break;
    top = up;
  }
  return top;
}

std::string percentEncoded(const std::string& path) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

void makeFolder(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) throwSystemError(errno);
}

}  // namespace

void moveToDesktopBin(const std::string& path, const std::string& dataHome) {
  struct stat item;
  if (::lstat(path.c_str(), &item) != 0) throwSystemError(errno);
  const std::string homeTrash = dataHome + "/Trash";
  std::string trash = homeTrash;
  std::string recorded = path;  // the home trash records absolute paths
  std::error_code ignored;
  std::filesystem::create_directories(dataHome, ignored);
  struct stat dataStatus;
  if (::stat(dataHome.c_str(), &dataStatus) != 0 || dataStatus.st_dev != item.st_dev) {
    // Another file system: its own trash at its top, so the item is renamed, not copied.
    const std::string top = topOf(parentOf(path), item.st_dev);
    trash = (top == "/" ? "" : top) + "/.Trash-" + std::to_string(::getuid());
    if (path.compare(0, top.size() + 1, top == "/" ? "/" : top + "/") == 0)
      recorded = path.substr(top == "/" ? 1 : top.size() + 1);
  }
  makeFolder(trash, 0700);
  makeFolder(trash + "/files", 0700);
  makeFolder(trash + "/info", 0700);

  const std::string base = path.substr(path.rfind('/') + 1);
  char deleted[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::strftime(deleted, sizeof deleted, "%Y-%m-%dT%H:%M:%S", &local);
  const std::string record = "[Trash Info]\nPath=" + percentEncoded(recorded) + "\nDeletionDate=" + deleted + "\n";
  for (int number = 1; number < 10'000; ++number) {
    const std::string name = number == 1 ? base : base + "_" + std::to_string(number);
    const std::string info = trash + "/info/" + name + ".trashinfo";
    // The record made with O_EXCL reserves the name, as the trash rules ask.
    const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throwSystemError(errno);
    }
    const bool written = ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
    const int writeError = errno;
    ::close(fd);
    if (!written) {
      ::unlink(info.c_str());
      throwSystemError(writeError);
    }
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, (trash + "/files/" + name).c_str(), RENAME_NOREPLACE) == 0)
      return;
    const int moveError = errno;
    ::unlink(info.c_str());
    if (moveError == EEXIST) continue;
    throwSystemError(moveError);
  }
  throwSystemError(EEXIST);
}

}  // namespace drive
