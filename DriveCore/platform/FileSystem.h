// The file-system calls of the core, behind one seam: the virtual members are single system
// calls over descriptors, and the non-virtual ones are the recipes built on them (whole-file
// reads, atomic writes, folder creation). A test derives from it to record the order of the
// calls or to fail one with a chosen errno; production code takes a FileSystem& (default
// standard()). Holds no state beyond how it resolves paths; any thread may call it. The
// engine's working copies and state files are meant to go through it too: add a call here
// (with its recording in the test double) rather than calling the system beside it.
//
// Conventions: `dir` is an open folder or AT_FDCWD, and `path` is relative to it (an
// absolute path ignores `dir`). Every failure throws DriveError with the system's error
// number and its text; EINTR is retried inside.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DriveCore/common/Bytes.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/UniqueFd.h"

namespace drive {

// DriveError(err, the system's text for err); err 0 becomes EIO.
[[noreturn]] void throwSystemError(int err);

// Runs `call`; a DriveError it throws comes out as DriveError(its code, `message`), for
// callers whose errors say what failed rather than the system's text.
template <typename Call>
auto failingAs(const std::string& message, Call&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const DriveError& error) {
    throw DriveError(error.code(), message);
  }
}

// Whether stat(2) reaches anything at `path` (following links); its size too when asked.
bool pathExists(const std::string& path, off_t* size = nullptr);
// Whether lstat(2) finds an entry at `path` (a symbolic link counts, whatever it points to).
bool entryExists(const std::string& path);

class FileSystem {
 public:
  enum class Kind { file, directory, link, other };
  struct Status {
    Kind kind = Kind::other;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds since 1970
    std::int64_t accessed = 0;  // nanoseconds since 1970
    mode_t permissions = 0;     // the low twelve bits of the mode
    dev_t device = 0;           // of the file system that holds it
    ino_t inode = 0;
    std::uint64_t links = 0;  // names of the inode
    uid_t owner = 0;
    gid_t group = 0;
    std::uint64_t allocated = 0;  // bytes of disk the file takes (holes take none)
  };
  // How a path is resolved: as the kernel does (links followed), or beneath `dir` with no
  // symbolic link in any component (ELOOP when one is met), for paths that come from keys.
  enum class Resolve { plain, beneath };
  enum class Replace { yes, no };
  // Whether status() looks at a final symbolic link itself or at what it points to.
  enum class FinalLink { examined, followed };

  // Names of the temporary files that writeAtomically() makes start with this.
  static constexpr const char* kTemporaryPrefix = ".tmp-";
  // A fresh random name under kTemporaryPrefix, for a file written whole and then renamed.
  static std::string temporaryName();

  // `walkOnly`: resolve `beneath` paths by a walk of O_NOFOLLOW opens even where the kernel
  // has openat2 (kernels before 5.6 always take this way).
  explicit FileSystem(bool walkOnly = false) : walkOnly_(walkOnly) {}
  virtual ~FileSystem() = default;
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;

  // The process's plain file system.
  static FileSystem& standard();

  // --- The seam: one call each.

  // openat(2) with O_CLOEXEC added.
  virtual UniqueFd open(int dir, const std::string& path, int flags, mode_t mode = 0);
  // As open(), but the path may neither leave `dir` nor pass a symbolic link: ELOOP where
  // one is met, the final component included.
  virtual UniqueFd openBeneath(int dir, const std::string& path, int flags, mode_t mode = 0);
  // Up to `size` bytes at the file's offset; 0 at the end.
  virtual std::size_t read(int fd, std::uint8_t* buffer, std::size_t size);
  // Writes some of the bytes (at least one) at the file's offset; returns how many.
  virtual std::size_t write(int fd, const std::uint8_t* data, std::size_t size);
  // fsync(2): a file's bytes, or a folder's names, reach the disk.
  virtual void sync(int fd);
  // What lies at the path (a final link examined, unless asked to follow it); the empty path
  // asks about `dir`.
  virtual Status status(int dir, const std::string& path,
                        FinalLink finalLink = FinalLink::examined);
  // renameat2(2); with Replace::no, EEXIST when `to` exists (on file systems without
  // RENAME_NOREPLACE a test then a rename, the best they allow).
  virtual void rename(int fromDir, const std::string& from, int toDir, const std::string& to,
                      Replace replace = Replace::yes);
  // linkat(2): a second name of the file at `from` (a final link is not followed).
  virtual void link(int fromDir, const std::string& from, int toDir, const std::string& to);
  // symlinkat(2): a symbolic link at `path` holding `target`, which is not looked at.
  virtual void makeSymbolicLink(const std::string& target, int dir, const std::string& path);
  // readlinkat(2): what the symbolic link at `path` holds.
  virtual std::string readSymbolicLink(int dir, const std::string& path);
  // mkdirat(2): one folder, `mode` less the umask.
  virtual void makeDirectory(int dir, const std::string& path, mode_t mode);
  // fchmod(2) of an open file or folder.
  virtual void changeMode(int fd, mode_t mode);
  // fchmodat(2) by path, a final link followed: for a folder its owner may not open.
  virtual void changeMode(int dir, const std::string& path, mode_t mode);
  // ftruncate(2): the file's size becomes `size`, cut or grown with zeros.
  virtual void truncate(int fd, std::uint64_t size);
  // utimensat(2) at the path, or futimens(2) of `dir` itself for the empty path: access and
  // modification times in nanoseconds since 1970, a final link examined, never followed.
  virtual void setTimes(int dir, const std::string& path, std::int64_t accessed,
                        std::int64_t modified);
  // copy_file_range(2): up to `size` bytes from one file's offset to the other's, by the
  // kernel; 0 at the end. EXDEV, EINVAL, EOPNOTSUPP or ENOSYS where it cannot.
  virtual std::size_t copyRange(int from, int to, std::size_t size);
  // unlinkat(2) of a file, link or other non-folder.
  virtual void remove(int dir, const std::string& path);
  // unlinkat(2) of an empty folder.
  virtual void removeDirectory(int dir, const std::string& path);
  // An entry of a folder listing: its name and, as the folder holds it, its inode number.
  struct Entry {
    std::string name;
    ino_t inode = 0;
  };
  // The entries of an open folder, "." and ".." left out, in the system's order.
  virtual std::vector<Entry> listEntries(int folder);
  // statvfs(3): the bytes an unprivileged writer may still put on the file system that holds
  // `path`.
  virtual std::uint64_t availableSpace(const std::string& path);
  // flock(LOCK_EX): waits until no other descriptor holds a lock on the file.
  virtual void lockExclusive(int fd);
  // flock(LOCK_EX | LOCK_NB): false at once when another descriptor holds a lock on the file.
  virtual bool tryLockExclusive(int fd);
  // fallocate(PUNCH_HOLE | KEEP_SIZE): gives the range's blocks back, the size unchanged;
  // the range then reads as zeros. EOPNOTSUPP where the file system cannot.
  virtual void punchHole(int fd, std::uint64_t offset, std::uint64_t length);

  // --- Recipes over the seam.

  // The names in an open folder, "." and ".." left out, in the system's order.
  std::vector<std::string> list(int folder);

  // status(), or none when nothing is at the path (ENOENT, or ENOTDIR for a file on the
  // way); other failures throw.
  std::optional<Status> statusIfExists(int dir, const std::string& path,
                                       FinalLink finalLink = FinalLink::examined);
  // status(), or none when it cannot be had for any reason: for walks and checks that take
  // what they cannot look at for what is not there.
  std::optional<Status> statusOrNone(int dir, const std::string& path,
                                     FinalLink finalLink = FinalLink::examined);
  // remove(), where nothing at the path is fine; answers whether something was removed.
  bool removeIfExists(int dir, const std::string& path);
  // Opens the folder and syncs it, so the names in it last.
  void syncDirectory(int dir, const std::string& path);
  // A new file `to` (created or emptied, `mode`) with the bytes of the file `from`, copied
  // by the kernel where it can. Not synced.
  void copyFile(int fromDir, const std::string& from, int toDir, const std::string& to,
                mode_t mode);

  // The whole file, or none when it does not exist (ENOENT). Opens without blocking (a FIFO
  // cannot hang the read); a folder throws EISDIR and any other non-file
  // DriveError(EINVAL, "not a regular file").
  std::optional<Bytes> readFile(int dir, const std::string& path, Resolve resolve);
  // Writes the file `name` in the folder `dir` in the four steps that make it durable and
  // atomic (see the definition); the temporary file is made in `tempDir`, which must be on
  // the same file system, and removed on failure. A reader sees the old file or the new
  // one, never a mix; when this returns, the new one survives a power cut. With
  // Replace::no, EEXIST if `name` exists.
  void writeAtomically(int tempDir, int dir, const std::string& name, const Bytes& data,
                       mode_t fileMode, Replace replace = Replace::yes);
  // The first three of those steps: the bytes under a temporary name in `tempDir`, synced
  // only when `syncFile`, then renamed to `name`. The folder is not synced: for writers that
  // share that step, or whose files need not outlive a power cut (a reader still sees the
  // whole file or none).
  void writeAndRename(int tempDir, int dir, const std::string& name, const Bytes& data,
                      mode_t fileMode, Replace replace, bool syncFile);
  // mkdir -p, returning the folder open. Each folder it makes is synced in its parent, so it
  // lasts once this returns (unless `syncMade` is false: then the caller syncs the parents);
  // folders that exist (or appear meanwhile) are fine.
  UniqueFd makeDirectories(int dir, const std::string& path, mode_t mode, Resolve resolve,
                           bool syncMade = true);
  // makeDirectories() for a folder only its owner may enter (0700, its parents made alike);
  // an existing one that others may read or enter is closed to them.
  UniqueFd makePrivateDirectories(int dir, const std::string& path, Resolve resolve);
  // Opens a folder (O_RDONLY | O_DIRECTORY).
  UniqueFd openDirectory(int dir, const std::string& path, Resolve resolve);
  // Removes what lies at the path, a folder with everything in it; links are removed, never
  // followed. Nothing there is fine.
  void removeAll(int dir, const std::string& path);

 private:
  // The bytes of `from` from its offset on, appended at `to`'s offset by reading and writing.
  void copyByReading(int from, int to);
  UniqueFd openResolved(int dir, const std::string& path, int flags, mode_t mode, Resolve resolve) {
    return resolve == Resolve::beneath ? openBeneath(dir, path, flags, mode)
                                       : open(dir, path, flags, mode);
  }
  UniqueFd walkBeneath(int dir, const std::string& path, int flags, mode_t mode);

  const bool walkOnly_;
};

}  // namespace drive
