/*
 * Wraps Linux file calls that work relative to an open folder, repeating most of them when a
 * signal interrupts and throwing DriveError with the errno when they fail. The small wrappers are
 * the base for the larger operations: atomic writes, copies, folder creation and recursive removal
 * call them and decide by the error code what to tolerate. Opened files travel as UniqueFd, so an
 * exception on the way closes them. The only state the process shares here is the flag that
 * openat2 is missing, which sends later openBeneath() calls straight to the component walk.
 */
#include "DriveCore/platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"

namespace drive {
namespace {

// Runs a call that answers -1 with errno, again while it is interrupted; throws otherwise.
template <typename Call>
auto retrying(Call call) {
  for (;;) {
    auto result = call();
    // The result keeps the call's own type, so byte counts of type ssize_t pass through whole.
    if (result >= 0) return result;
    if (errno != EINTR) throwSystemError(errno);
  }
}

// Splits "a/b/c" into "a/b" and "c"; "c" into "" and "c"; "/c" into "/" and "c".
std::pair<std::string, std::string> splitLast(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {"", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Whether openat2 is known to be missing (ENOSYS once seen): the walk then serves.
std::atomic<bool> noOpenat2{false};

}  // namespace

std::string FileSystem::temporaryName() {
  std::uint8_t bytes[12];
  std::size_t filled = 0;
  // getrandom may give fewer bytes than asked for or be interrupted, so the loop goes on until all
  // 12 are filled.
  while (filled < sizeof bytes) {
    ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throwSystemError(errno);
    }
    filled += static_cast<std::size_t>(got);
  }
  return kTemporaryPrefix + hexString(bytes, sizeof bytes);
}

void throwSystemError(int err) {
  // An error number of 0 would read as success to whoever checks the code, so it becomes EIO.
  if (err == 0) err = EIO;
  throw DriveError(err, std::generic_category().message(err));
}

bool entryExists(const std::string& path) {
  struct stat info {};
  // lstat looks at the entry itself, so a link whose target is gone still exists here, while
  // pathExists() below follows it and says no.
  return ::lstat(path.c_str(), &info) == 0;
}

bool pathExists(const std::string& path, off_t* size) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  // Written only on success; after a false answer the caller's variable is unchanged.
  if (size) *size = info.st_size;
  return true;
}

FileSystem& FileSystem::standard() {
  static FileSystem shared;
  return shared;
}

UniqueFd FileSystem::open(int dir, const std::string& path, int flags, mode_t mode) {
  return UniqueFd(retrying([&] { return ::openat(dir, path.c_str(), flags | O_CLOEXEC, mode); }));
}

UniqueFd FileSystem::openBeneath(int dir, const std::string& path, int flags, mode_t mode) {
  if (!walkOnly_ && !noOpenat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = std::uint64_t(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    // The kernel itself refuses a path that leaves `dir` or meets a symbolic link at any
    // component, not just the last.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    for (int attempt = 0; attempt < 8; ++attempt) {
      const long fd = ::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
      if (fd >= 0) return UniqueFd(int(fd));
      // EAGAIN: a rename raced with the resolution; the kernel asks for another try.
      if (errno == EINTR || errno == EAGAIN) continue;
      if (errno != ENOSYS) throwSystemError(errno);
      // Relaxed order is enough: the flag only goes from false to true and guards no other data,
      // so a thread that reads it late merely gets ENOSYS once itself.
      noOpenat2.store(true, std::memory_order_relaxed);
      break;
    }
  }
  // Also reached when eight tries in a row were interrupted or raced; the flag then stays unset
  // and the next call tries openat2 again.
  return walkBeneath(dir, path, flags, mode);
}

UniqueFd FileSystem::walkBeneath(int dir, const std::string& path, int flags, mode_t mode) {
  // Callers hand relative paths without "." or ".." components (object keys are checked),
  // so opening one component at a time with O_NOFOLLOW cannot leave `dir` or pass a link.
  if (path.empty() || path.front() == '/') throwSystemError(EXDEV);
  // O_DIRECTORY | O_NOFOLLOW on a link answers ENOTDIR; openat2 says ELOOP, and so do we.
  auto openPart = [](int at, const std::string& part, int partFlags, mode_t partMode) {
    for (;;) {
      const int fd = ::openat(at, part.c_str(), partFlags | O_NOFOLLOW | O_CLOEXEC, partMode);
      if (fd >= 0) return UniqueFd(fd);
      int error = errno;
      if (error == EINTR) continue;
      struct stat info {};
      if (error == ENOTDIR && ::fstatat(at, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(info.st_mode)) {
        error = ELOOP;
      }
      throwSystemError(error);
    }
  };
  // Owns the folder reached so far, while `at` only borrows its descriptor; `dir` stays the
  // caller's and is never closed here.
  UniqueFd current;
  int at = dir;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") throwSystemError(EXDEV);
    // Only the last component gets the caller's flags and mode. For "a/b/c", "a" is opened in
    // `dir` and "b" in "a", both as folders, then "c" in "b" as asked.
    if (slash == std::string::npos) return openPart(at, part, flags, mode);
    current = openPart(at, part, O_RDONLY | O_DIRECTORY, 0);
    at = current.get();
    start = slash + 1;
  }
}

// May return less than `size`; 0 means the end of the file. Callers that need a full buffer loop.
std::size_t FileSystem::read(int fd, std::uint8_t* buffer, std::size_t size) {
  return std::size_t(retrying([&] { return ::read(fd, buffer, size); }));
}

std::size_t FileSystem::write(int fd, const std::uint8_t* data, std::size_t size) {
  const ssize_t written = retrying([&] { return ::write(fd, data, size); });
  // Callers add the returned count until all is written, so an answer of 0 would keep them looping
  // for ever.
  if (written == 0 && size > 0) throwSystemError(EIO);
  return std::size_t(written);
}

void FileSystem::sync(int fd) {
  retrying([&] { return ::fsync(fd); });
}

FileSystem::Status FileSystem::status(int dir, const std::string& path, FinalLink finalLink) {
  struct stat info {};
  // With an empty path the call describes the open descriptor `dir` itself, which is how
  // readFile() and makePrivateDirectories() examine what they have just opened.
  const int flags = (finalLink == FinalLink::examined ? AT_SYMLINK_NOFOLLOW : 0) |
                    (path.empty() ? AT_EMPTY_PATH : 0);
  retrying([&] { return ::fstatat(dir, path.c_str(), &info, flags); });
  Status status;
  if (S_ISREG(info.st_mode)) {
    status.kind = Kind::file;
  } else if (S_ISDIR(info.st_mode)) {
    status.kind = Kind::directory;
  } else if (S_ISLNK(info.st_mode)) {
    status.kind = Kind::link;
  }
  status.size = info.st_size > 0 ? std::uint64_t(info.st_size) : 0;
  // Seconds and nanoseconds become one count: 2 s and 5 ns give 2,000,000,005.
  status.modified = std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  status.accessed = std::int64_t(info.st_atim.tv_sec) * 1'000'000'000 + info.st_atim.tv_nsec;
  status.permissions = info.st_mode & 07777;
  status.device = info.st_dev;
  status.inode = info.st_ino;
  status.links = std::uint64_t(info.st_nlink);
  status.owner = info.st_uid;
  status.group = info.st_gid;
  // st_blocks counts units of 512 bytes whatever the file system's block size, so 8 blocks are
  // 4096 bytes. A file with holes can have less allocated than its size.
  status.allocated = info.st_blocks > 0 ? std::uint64_t(info.st_blocks) * 512 : 0;
  return status;
}

void FileSystem::rename(int fromDir, const std::string& from, int toDir, const std::string& to,
                        Replace replace) {
  if (replace == Replace::yes) {
    retrying([&] { return ::renameat(fromDir, from.c_str(), toDir, to.c_str()); });
    return;
  }
  if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return;
  // These two codes mean that the file system or the kernel lacks RENAME_NOREPLACE; every other
  // one, EEXIST included, is the answer to the rename itself.
  if (errno != EINVAL && errno != ENOSYS) throwSystemError(errno);
  struct stat info {};
  // Not following links makes a dangling link at the target count as a taken name too.
  if (::fstatat(toDir, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) throwSystemError(EEXIST);
  retrying([&] { return ::renameat(fromDir, from.c_str(), toDir, to.c_str()); });
}

void FileSystem::link(int fromDir, const std::string& from, int toDir, const std::string& to) {
  // Without flags a symbolic link as the source is linked itself, not its target; an existing `to`
  // fails with EEXIST.
  retrying([&] { return ::linkat(fromDir, from.c_str(), toDir, to.c_str(), 0); });
}

void FileSystem::makeSymbolicLink(const std::string& target, int dir, const std::string& path) {
  retrying([&] { return ::symlinkat(target.c_str(), dir, path.c_str()); });
}

std::string FileSystem::readSymbolicLink(int dir, const std::string& path) {
  // readlinkat adds no terminator and cuts silently. A target of exactly 256 bytes fills this
  // buffer and is read again with 512; one of 255 is known to be whole.
  std::string target(256, '\0');
  for (;;) {
    const ssize_t got =
        retrying([&] { return ::readlinkat(dir, path.c_str(), target.data(), target.size()); });
    // A full buffer may have cut the target: read again with room to spare.
    if (std::size_t(got) < target.size()) {
      target.resize(std::size_t(got));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

void FileSystem::makeDirectory(int dir, const std::string& path, mode_t mode) {
  retrying([&] { return ::mkdirat(dir, path.c_str(), mode); });
}

void FileSystem::changeMode(int fd, mode_t mode) {
  retrying([&] { return ::fchmod(fd, mode); });
}

void FileSystem::changeMode(int dir, const std::string& path, mode_t mode) {
  // Flag 0 follows a symbolic link at the end of the path, so the mode of its target changes.
  retrying([&] { return ::fchmodat(dir, path.c_str(), mode, 0); });
}

void FileSystem::truncate(int fd, std::uint64_t size) {
  // Growing a file this way adds zeros at its end.
  retrying([&] { return ::ftruncate(fd, off_t(size)); });
}

void FileSystem::setTimes(int dir, const std::string& path, std::int64_t accessed,
                          std::int64_t modified) {
  const auto spec = [](std::int64_t nanoseconds) {
    timespec time{};
    time.tv_sec = time_t(nanoseconds / 1'000'000'000);
    time.tv_nsec = long(nanoseconds % 1'000'000'000);
    // Division rounds toward zero, but tv_nsec must lie in 0 to 999,999,999. For -1,500,000,000
    // the parts are -1 s and -500,000,000 ns, corrected to -2 s and 500,000,000 ns.
    if (time.tv_nsec < 0) {
      time.tv_nsec += 1'000'000'000;
      time.tv_sec -= 1;
    }
    return time;
  };
  const timespec times[2] = {spec(accessed), spec(modified)};
  // An empty path means that `dir` is the open file whose times are set; with a path, a link at
  // its end gets the times itself.
  if (path.empty()) {
    retrying([&] { return ::futimens(dir, times); });
  } else {
    retrying([&] { return ::utimensat(dir, path.c_str(), times, AT_SYMLINK_NOFOLLOW); });
  }
}

std::size_t FileSystem::copyRange(int from, int to, std::size_t size) {
  // The null offsets make the kernel use and advance the positions of both descriptors, so
  // repeated calls continue where the last one ended. 0 means the end of the source.
  return std::size_t(
      retrying([&] { return ::copy_file_range(from, nullptr, to, nullptr, size, 0); }));
}

void FileSystem::remove(int dir, const std::string& path) {
  retrying([&] { return ::unlinkat(dir, path.c_str(), 0); });
}

void FileSystem::removeDirectory(int dir, const std::string& path) {
  retrying([&] { return ::unlinkat(dir, path.c_str(), AT_REMOVEDIR); });
}

std::vector<std::string> FileSystem::list(int folder) {
  std::vector<std::string> names;
  for (Entry& entry : listEntries(folder)) names.push_back(std::move(entry.name));
  return names;
}

std::vector<FileSystem::Entry> FileSystem::listEntries(int folder) {
  // A fresh open of the folder: fdopendir would take over `folder` and share its offset.
  UniqueFd own(retrying([&] { return ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(own.get()), ::closedir);
  if (!stream) throwSystemError(errno);
  // From here closedir closes the descriptor. Released only after fdopendir succeeded, since on
  // failure the stream does not own it and `own` must close it.
  own.release();
  std::vector<Entry> entries;
  for (;;) {
    // A null entry means the end or an error, and only an errno cleared beforehand tells which.
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) throwSystemError(errno);
      return entries;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") entries.push_back({std::string(name), entry->d_ino});
  }
}

std::uint64_t FileSystem::availableSpace(const std::string& path) {
  struct statvfs info {};
  retrying([&] { return ::statvfs(path.c_str(), &info); });
  // f_bavail is what unprivileged users may still take, without the reserved blocks, counted in
  // f_frsize units: 1000 units of 4096 bytes are 4,096,000 bytes.
  return std::uint64_t(info.f_bavail) * info.f_frsize;
}

void FileSystem::lockExclusive(int fd) {
  // Waits as long as another holder keeps the lock. It belongs to the open file, not the process,
  // so a second open of the same file in this process waits as well.
  retrying([&] { return ::flock(fd, LOCK_EX); });
}

bool FileSystem::tryLockExclusive(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    // Held elsewhere is an ordinary answer; other failures throw, so false never hides an error.
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) throwSystemError(errno);
  }
}

void FileSystem::punchHole(int fd, std::uint64_t offset, std::uint64_t length) {
  retrying([&] {
    // The range reads as zeros afterwards and its whole blocks are given back, while the file's
    // size stays as it was.
    return ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(offset),
                       off_t(length));
  });
}

std::optional<FileSystem::Status> FileSystem::statusIfExists(int dir, const std::string& path,
                                                             FinalLink finalLink) {
  try {
    return status(dir, path, finalLink);
  } catch (const DriveError& error) {
    // ENOTDIR means that a component before the last is not a folder, so nothing can exist at the
    // path either. Errors such as EACCES still throw.
    if (error.code() == ENOENT || error.code() == ENOTDIR) return std::nullopt;
    throw;
  }
}

std::optional<FileSystem::Status> FileSystem::statusOrNone(int dir, const std::string& path,
                                                           FinalLink finalLink) {
  try {
    return status(dir, path, finalLink);
  } catch (const DriveError&) {
    // Here a missing entry and one that could not be examined look the same; use statusIfExists()
    // where the difference matters.
    return std::nullopt;
  }
}

bool FileSystem::removeIfExists(int dir, const std::string& path) {
  try {
    remove(dir, path);
    // True only for the call that removed the entry, so of several racing callers one gets true.
    return true;
  } catch (const DriveError& error) {
    if (error.code() == ENOENT) return false;
    throw;
  }
}

void FileSystem::syncDirectory(int dir, const std::string& path) {
  // The temporary descriptor lives to the end of the whole expression, so the folder is still open
  // while it is synced.
  sync(openDirectory(dir, path, Resolve::plain).get());
}

// Replaces the content of `to` in place and syncs nothing, so readers can see a partial copy and
// durability is left to the caller.
void FileSystem::copyFile(int fromDir, const std::string& from, int toDir, const std::string& to,
                          mode_t mode) {
  UniqueFd in = open(fromDir, from, O_RDONLY);
  UniqueFd out = open(toDir, to, O_WRONLY | O_CREAT | O_TRUNC, mode);
  // Copied by the kernel where it can (no round trip through this process's memory).
  try {
    while (copyRange(in.get(), out.get(), std::size_t(1) << 30) > 0) {
    }
    return;
  } catch (const DriveError& error) {
    const int code = error.code();
    // These codes say that the kernel cannot copy between this pair of files; others, such as
    // ENOSPC, would meet the second method too.
    if (code != EXDEV && code != ENOSYS && code != EINVAL && code != EOPNOTSUPP) throw;
  }
  // Start over from the beginning of both, by reading and writing.
  in = open(fromDir, from, O_RDONLY);
  // O_TRUNC drops what the kernel had copied before it gave up, and O_CREAT is not needed because
  // the first open made the file.
  out = open(toDir, to, O_WRONLY | O_TRUNC);
  copyByReading(in.get(), out.get());
}

void FileSystem::copyByReading(int from, int to) {
  std::vector<std::uint8_t> buffer(std::size_t(1) << 20);
  for (;;) {
    const std::size_t got = read(from, buffer.data(), buffer.size());
    if (got == 0) return;
    // A write may take only part of the block, so the rest is offered again before the next read
    // reuses the buffer.
    for (std::size_t done = 0; done < got;) done += write(to, buffer.data() + done, got - done);
  }
}

std::optional<Bytes> FileSystem::readFile(int dir, const std::string& path, Resolve resolve) {
  UniqueFd fd;
  try {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the check of the kind below
    // then refuses it.
    fd = openResolved(dir, path, O_RDONLY | O_NONBLOCK, 0, resolve);
  } catch (const DriveError& error) {
    if (error.code() == ENOENT) return std::nullopt;
    throw;
  }
  const Status info = status(fd.get(), "");
  if (info.kind == Kind::directory) throwSystemError(EISDIR);
  if (info.kind != Kind::file) throw DriveError(EINVAL, "not a regular file");

  // Files are replaced by rename, never rewritten in place, so the size of the open file is
  // final; a file that shrank anyway ends the read early.
  Bytes data(static_cast<std::size_t>(info.size));
  std::size_t filled = 0;
  while (filled < data.size()) {
    const std::size_t got = read(fd.get(), data.data() + filled, data.size() - filled);
    if (got == 0) break;
    filled += got;
  }
  data.resize(filled);
  return data;
}

void FileSystem::writeAtomically(int tempDir, int dir, const std::string& name, const Bytes& data,
                                 mode_t fileMode, Replace replace) {
  // Durability is four steps, in this order:
  //   1. write the bytes to a new temporary file beside the target;
  //   2. fsync that file, so the bytes are on disk before any name points at them (else a
  //      crash can leave an empty or torn file under the final name);
  //   3. rename it over the target, which readers see as one step;
  //   4. fsync the folder, so the new name itself survives a power cut (else a put that
  //      returned can vanish and the old file come back).
  writeAndRename(tempDir, dir, name, data, fileMode, replace, true);
  // A failure here throws although the new name is already in place, so an exception does not
  // prove that the old content is still there.
  sync(dir);
}

// `tempDir` and `dir` may differ but must be on one file system, or the rename fails with EXDEV.
void FileSystem::writeAndRename(int tempDir, int dir, const std::string& name, const Bytes& data,
                                mode_t fileMode, Replace replace, bool syncFile) {
  std::string tempName;
  UniqueFd fd;
  for (int attempt = 0;; ++attempt) {
    tempName = temporaryName();
    try {
      fd = open(tempDir, tempName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, fileMode);
      break;
    } catch (const DriveError& error) {
      // O_EXCL turns a name already in use into EEXIST, and another is drawn: nine names in all,
      // attempts 0 to 8, before the error goes out.
      if (error.code() != EEXIST || attempt >= 8) throw;
    }
  }
  try {
    for (std::size_t done = 0; done < data.size();) {
      done += write(fd.get(), data.data() + done, data.size() - done);
    }
    if (syncFile) sync(fd.get());
    fd.reset();
    // With a Replace other than `yes`, a taken name throws EEXIST here and the temporary file is
    // removed below.
    rename(tempDir, tempName, dir, name, replace);
  } catch (...) {
    fd.reset();
    try {
      remove(tempDir, tempName);
    } catch (const DriveError&) {
      // Left for the sweep at the next start; the first error is the one to report.
    }
    throw;
  }
}

UniqueFd FileSystem::openDirectory(int dir, const std::string& path, Resolve resolve) {
  return openResolved(dir, path, O_RDONLY | O_DIRECTORY, 0, resolve);
}

UniqueFd FileSystem::makeDirectories(int dir, const std::string& path, mode_t mode,
                                     Resolve resolve, bool syncMade) {
  try {
    // Most calls find the folder and end here. The recursion below ends here too, at the nearest
    // ancestor that exists: for "a/b/c" with only "a" present, "b" is made in "a", then "c" in
    // "b".
    return openDirectory(dir, path, resolve);
  } catch (const DriveError& error) {
    if (error.code() != ENOENT) throw;
  }
  const auto [parentPath, leaf] = splitLast(path);
  // A path that ends in a slash has no last name to create.
  if (leaf.empty()) throwSystemError(ENOENT);
  UniqueFd parent = parentPath.empty() ? open(dir, ".", O_RDONLY | O_DIRECTORY)
                                       : makeDirectories(dir, parentPath, mode, resolve,
                                                         syncMade);
  bool made = true;
  try {
    makeDirectory(parent.get(), leaf, mode);
  } catch (const DriveError& error) {
    if (error.code() != EEXIST) throw;
    made = false;  // another writer made it, and syncs it; a file in the way fails below
  }
  // A new folder is only durable once its parent's entry for it is on disk.
  if (made && syncMade) sync(parent.get());
  // Opened through the parent's descriptor, so the result is right even if an ancestor was renamed
  // meanwhile.
  return openDirectory(parent.get(), leaf, resolve);
}

UniqueFd FileSystem::makePrivateDirectories(int dir, const std::string& path, Resolve resolve) {
  UniqueFd folder = makeDirectories(dir, path, 0700, resolve);
  // makeDirectories() leaves the mode of an existing folder alone, so it is tightened here: 0750 &
  // 077 is 050 and leads to 0700, while 0700 gives 0 and is not touched.
  if ((status(folder.get(), "").permissions & 077) != 0) changeMode(folder.get(), 0700);
  return folder;
}

void FileSystem::removeAll(int dir, const std::string& path) {
  Status info;
  try {
    info = status(dir, path);
  } catch (const DriveError& error) {
    // ENOENT is accepted at this and the later removal steps because another process may be
    // removing the same tree; the goal is reached either way.
    if (error.code() == ENOENT) return;
    throw;
  }
  if (info.kind != Kind::directory) {
    try {
      remove(dir, path);
    } catch (const DriveError& error) {
      if (error.code() != ENOENT) throw;
    }
    return;
  }
  // O_NOFOLLOW makes this fail if the folder was swapped for a link since it was examined, instead
  // of emptying the link's target.
  UniqueFd folder = open(dir, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  // The names are collected before the first removal, so deleting does not disturb the listing.
  // Each level keeps one descriptor open while it descends.
  for (const std::string& name : list(folder.get())) removeAll(folder.get(), name);
  try {
    // An entry added after the listing makes this throw ENOTEMPTY, and the folder stays with that
    // entry in it.
    removeDirectory(dir, path);
  } catch (const DriveError& error) {
    if (error.code() != ENOENT) throw;
  }
}

}  // namespace drive
