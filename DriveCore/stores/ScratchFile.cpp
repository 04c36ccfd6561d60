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
  } catch (...) {
    if (!path.empty()) ::unlink(path.c_str());
    throw;
  }
  // SQLite holds the file open from here on. Without a journal it opens no file beside it by
  // name, so the name can go at once. The cache keeps 2 MiB of it in memory, however large it
  // grows.
  if (!path.empty()) ::unlink(path.c_str());
  db_->exec(
      "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA locking_mode = EXCLUSIVE; "
      "PRAGMA temp_store = FILE; PRAGMA cache_size = -2048");
}

ScratchFile::~ScratchFile() = default;

}  // namespace drive
