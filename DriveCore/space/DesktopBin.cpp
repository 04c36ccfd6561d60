#include "DriveCore/space/DesktopBin.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <optional>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/UniqueFd.h"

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
    std::optional<FileSystem::Status> status;
    try {
      status = FileSystem::standard().statusIfExists(AT_FDCWD, up, FileSystem::FinalLink::followed);
    } catch (const DriveError&) {
      // A folder that cannot be looked at ends the climb, as one of another device does.
    }
    if (!status || status->device != device) break;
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
  try {
    FileSystem::standard().makeDirectory(AT_FDCWD, path, mode);
  } catch (const DriveError& error) {
    if (error.code() != EEXIST) throw;
  }
}

// Drops the record that reserved a name in the trash.
void dropRecord(const std::string& info) {
  try {
    FileSystem::standard().remove(AT_FDCWD, info);
  } catch (const DriveError&) {
    // One left behind names no file, which the trash's users pass over.
  }
}

}  // namespace

void moveToDesktopBin(const std::string& path, const std::string& dataHome) {
  FileSystem& fs = FileSystem::standard();
  const FileSystem::Status item = fs.status(AT_FDCWD, path);
  const std::string homeTrash = dataHome + "/Trash";
  std::string trash = homeTrash;
  std::string recorded = path;  // the home trash records absolute paths
  std::optional<FileSystem::Status> dataStatus;
  try {
    fs.makeDirectories(AT_FDCWD, dataHome, 0777, FileSystem::Resolve::plain);
    dataStatus = fs.status(AT_FDCWD, dataHome, FileSystem::FinalLink::followed);
  } catch (const DriveError&) {
    // No data folder to hold the home trash: the item's own file system's trash serves.
  }
  if (!dataStatus || dataStatus->device != item.device) {
    // Another file system: its own trash at its top, so the item is renamed, not copied.
    const std::string top = topOf(parentOf(path), item.device);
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
    UniqueFd fd;
    try {
      fd = fs.open(AT_FDCWD, info, O_WRONLY | O_CREAT | O_EXCL, 0600);
    } catch (const DriveError& error) {
      if (error.code() == EEXIST) continue;
      throw;
    }
    try {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(record.data());
      for (std::size_t done = 0; done < record.size();)
        done += fs.write(fd.get(), bytes + done, record.size() - done);
      fd.reset();
      fs.rename(AT_FDCWD, path, AT_FDCWD, trash + "/files/" + name, FileSystem::Replace::no);
      return;
    } catch (const DriveError& error) {
      fd.reset();
      dropRecord(info);
      if (error.code() == EEXIST) continue;
      throw;
    }
  }
  throwSystemError(EEXIST);
}

}  // namespace drive
