#include "DriveCore/stores/ScratchFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/sqlite/SQLiteDB.h"

namespace drive {

ScratchFile::ScratchFile(const std::filesystem::path& folder) {
  std::string path;
  if (!folder.empty()) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throwSystemError(errno);
    std::string pattern = (folder / "scratch-XXXXXX").string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) throwSystemError(errno);
    ::close(fd);
    path = pattern;
  }
  try {
    db_ = std::make_unique<SQLiteDB>(path);
    // Without a journal SQLite opens no file beside this one by name, so once the file is
    // open its name can go. The cache keeps a few MiB of it in memory, however large it grows.
    db_->exec(
        "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA locking_mode = EXCLUSIVE; "
        "PRAGMA temp_store = FILE; PRAGMA cache_size = -2048");
  } catch (...) {
    if (!path.empty()) ::unlink(path.c_str());
    throw;
  }
  if (!path.empty()) ::unlink(path.c_str());
}

ScratchFile::~ScratchFile() = default;

}  // namespace drive
