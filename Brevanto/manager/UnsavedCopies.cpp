#include "Brevanto/manager/UnsavedCopies.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <vector>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/UniqueFd.h"

namespace brevanto {

namespace fs = std::filesystem;

namespace {

struct Rescue {
  fs::path from;
  fs::path to;  // relative to the rescue folder
  std::string id;
};

bool isRegularFile(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The item's drive path as a relative path below the rescue folder; none when a name in it
// could lead elsewhere (the catalog is outside input like any file).
std::optional<fs::path> safeRelative(const std::string& drivePath) {
  fs::path out;
  std::size_t start = 0;
  while (start <= drivePath.size()) {
    std::size_t end = drivePath.find('/', start);
    if (end == std::string::npos) end = drivePath.size();
    const std::string name = drivePath.substr(start, end - start);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos)
      return std::nullopt;
    out /= name;
    start = end + 1;
  }
  return out;
}

bool isItemNumber(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

std::vector<Rescue> unsavedCopies(const fs::path& stateDir) {
  const fs::path staging = stateDir / "staging";
  std::vector<Rescue> found;
  try {
    drive::Catalog catalog((stateDir / "catalog.sqlite").string(), drive::Catalog::Mode::readOnly);
    for (const drive::ItemRecord& item : catalog.items(drive::ItemState::dirty)) {
      if (item.type != drive::ItemType::file) continue;
      const std::string id = std::to_string(item.id);
      if (!isRegularFile(staging / id)) continue;
      std::optional<fs::path> to;
      try {
        to = safeRelative(catalog.path(item.id));
      } catch (const std::exception&) {
        // A broken chain of folders: the copy keeps its number instead of its path.
      }
      found.push_back({staging / id, to.value_or(fs::path("item " + id)), id});
    }
    return found;
  } catch (const std::exception&) {
    // Which copies are unsaved is unknown without the catalog: every one may be.
  }
  found.clear();
  std::error_code error;
  for (fs::directory_iterator entries(staging, error), end; !error && entries != end;
       entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    if (isItemNumber(name) && isRegularFile(entries->path()))
      found.push_back({entries->path(), fs::path("item " + name), name});
  }
  if (error && error != std::errc::no_such_file_or_directory)
    throw drive::DriveError(error.value(), "cannot list the working copies");
  return found;
}

// A new folder at `base`, or at `base` with " 2", " 3", ... when that name is taken.
fs::path makeNewFolder(const fs::path& base) {
  for (int n = 1; n <= 1000; ++n) {
    const fs::path folder = n == 1 ? base : fs::path(base.string() + " " + std::to_string(n));
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    if (errno != EEXIST) throw drive::DriveError(errno, "cannot create " + folder.string());
  }
  throw drive::DriveError(EEXIST, "cannot create " + base.string() + ": every name is taken");
}

void syncFolder(const fs::path& folder) {
  drive::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || ::fsync(fd.get()) != 0)
    throw drive::DriveError(errno, "cannot sync " + folder.string());
}

// Moves one file to a name that nothing holds yet. Across file systems it is copied, synced
// and only then removed from the state directory.
void moveFile(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EXDEV) throw drive::DriveError(errno, "cannot move a file to " + to.string());
  std::error_code error;
  fs::copy_file(from, to, fs::copy_options::none, error);
  if (!error) {
    drive::UniqueFd copy(::open(to.c_str(), O_RDONLY | O_CLOEXEC));
    if (!copy || ::fsync(copy.get()) != 0) error = std::error_code(errno, std::generic_category());
  }
  if (error) {
    std::error_code ignored;
    fs::remove(to, ignored);
    throw drive::DriveError(error.value(), "cannot copy a file to " + to.string());
  }
  fs::remove(from, error);
}

}  // namespace

std::optional<RescuedCopies> rescueUnsavedCopies(const fs::path& stateDir, const fs::path& home,
                                                 const std::string& folderName) {
  const std::vector<Rescue> copies = unsavedCopies(stateDir);
  if (copies.empty()) return std::nullopt;
  RescuedCopies rescued{makeNewFolder(home / folderName), 0};
  std::set<fs::path> folders{rescued.folder};
  for (const Rescue& copy : copies) {
    fs::path to = rescued.folder / copy.to;
    std::error_code error;
    fs::create_directories(to.parent_path(), error);
    if (error) throw drive::DriveError(error.value(), "cannot create " + to.parent_path().string());
    for (fs::path parent = to.parent_path(); parent != rescued.folder;
         parent = parent.parent_path())
      folders.insert(parent);
    // Two copies never share a drive path, but one that fell back to its number might meet
    // a file of the drive with that name.
    if (fs::exists(fs::symlink_status(to))) to += " (" + copy.id + ")";
    moveFile(copy.from, to);
    ++rescued.files;
  }
  // The moved names reach the disk before the state directory is emptied.
  for (const fs::path& folder : folders) syncFolder(folder);
  syncFolder(home);
  return rescued;
}

}  // namespace brevanto
