#include "Brevanto/manager/UnsavedCopies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/FileSystem.h"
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

bool fileExists(drive::FileSystem& files, const fs::path& path) {
  try {
    files.status(AT_FDCWD, path.string());
    return true;
  } catch (const drive::DriveError& error) {
    if (error.code() == ENOENT) return false;
    throw;
  }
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
fs::path makeNewFolder(drive::FileSystem& files, const fs::path& base) {
  for (int n = 1; n <= 1000; ++n) {
    const fs::path folder = n == 1 ? base : fs::path(base.string() + " " + std::to_string(n));
    try {
      files.makeDirectory(AT_FDCWD, folder.string(), 0700);
      return folder;
    } catch (const drive::DriveError& error) {
      if (error.code() != EEXIST) throw;
    }
  }
  throw drive::DriveError(EEXIST, "every name like " + base.string() + " is taken");
}

void syncFolder(drive::FileSystem& files, const fs::path& folder) {
  drive::UniqueFd fd =
      files.openDirectory(AT_FDCWD, folder.string(), drive::FileSystem::Resolve::plain);
  files.sync(fd.get());
}

// A synced copy at `to`, which must not exist yet; removed again when it fails.
void copyFile(drive::FileSystem& files, const fs::path& from, const fs::path& to) {
  drive::UniqueFd in = files.open(AT_FDCWD, from.string(), O_RDONLY | O_NOFOLLOW);
  drive::UniqueFd out =
      files.open(AT_FDCWD, to.string(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  try {
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
      const std::size_t got = files.read(in.get(), buffer.data(), buffer.size());
      if (got == 0) break;
      for (std::size_t done = 0; done < got;)
        done += files.write(out.get(), buffer.data() + done, got - done);
    }
    files.sync(out.get());
  } catch (...) {
    out.reset();
    try {
      files.remove(AT_FDCWD, to.string());
    } catch (const drive::DriveError&) {
      // The copy that failed is the error to report; a partial copy beside it names itself.
    }
    throw;
  }
}

struct Moved {
  fs::path from;
  fs::path to;
  bool copied = false;  // across file systems: the original is still in place
};

// Puts every moved copy back where the engine keeps it and removes the folders made for
// them, so that a drive that stays set up finds its working copies as it left them.
void putBack(drive::FileSystem& files, const std::vector<Moved>& moved,
             const std::vector<fs::path>& madeFolders) {
  for (auto copy = moved.rbegin(); copy != moved.rend(); ++copy) {
    try {
      if (copy->copied)
        files.remove(AT_FDCWD, copy->to.string());
      else
        files.rename(AT_FDCWD, copy->to.string(), AT_FDCWD, copy->from.string(),
                     drive::FileSystem::Replace::no);
    } catch (const drive::DriveError&) {
      // Best effort: a copy that stays in the rescue folder is still the person's to find.
    }
  }
  for (auto folder = madeFolders.rbegin(); folder != madeFolders.rend(); ++folder) {
    try {
      files.removeDirectory(AT_FDCWD, folder->string());
    } catch (const drive::DriveError&) {
      // Not empty: something stayed in it, and so does the folder.
    }
  }
}

}  // namespace

std::optional<RescuedCopies> rescueUnsavedCopies(const fs::path& stateDir, const fs::path& home,
                                                 const std::string& folderName,
                                                 drive::FileSystem& files) {
  const std::vector<Rescue> copies = unsavedCopies(stateDir);
  if (copies.empty()) return std::nullopt;
  RescuedCopies rescued{makeNewFolder(files, home / folderName), 0};
  std::vector<fs::path> madeFolders{rescued.folder};  // parents before children
  std::vector<Moved> moved;
  try {
    for (const Rescue& copy : copies) {
      fs::path to = rescued.folder / copy.to;
      std::vector<fs::path> missing;
      for (fs::path parent = to.parent_path(); parent != rescued.folder;
           parent = parent.parent_path()) {
        if (fileExists(files, parent)) break;
        missing.push_back(parent);
      }
      for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        files.makeDirectory(AT_FDCWD, folder->string(), 0700);
        madeFolders.push_back(*folder);
      }
      // Two copies never share a drive path, but one that fell back to its number might meet
      // a file of the drive with that name.
      if (fileExists(files, to)) to += " (" + copy.id + ")";
      try {
        files.rename(AT_FDCWD, copy.from.string(), AT_FDCWD, to.string(),
                     drive::FileSystem::Replace::no);
        moved.push_back({copy.from, to, false});
      } catch (const drive::DriveError& error) {
        if (error.code() != EXDEV) throw;
        copyFile(files, copy.from, to);
        moved.push_back({copy.from, to, true});
      }
      ++rescued.files;
    }
    // The moved names reach the disk before the state directory is emptied.
    for (const fs::path& folder : madeFolders) syncFolder(files, folder);
    syncFolder(files, home);
    syncFolder(files, stateDir / "staging");
  } catch (...) {
    putBack(files, moved, madeFolders);
    throw;
  }
  for (const Moved& copy : moved) {
    if (!copy.copied) continue;
    try {
      files.remove(AT_FDCWD, copy.from.string());
    } catch (const drive::DriveError&) {
      // The state directory is emptied next in any case.
    }
  }
  return rescued;
}

}  // namespace brevanto
