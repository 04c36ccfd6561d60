/*
 * Wraps the real file system so that tests can see, interrupt or fail its calls. Each override
 * describes its call as one line of text, passes that to enter(), and then calls the base class.
 * enter() runs the hook, decides whether an armed failure applies, records the line and throws if
 * one does, so a failed call never reaches the disk. The recorded lines, the armed failures and
 * the hook are shared between threads under mutex_.
 */
#include "support/RecordingFileSystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "DriveCore/common/Errors.h"

namespace testing_support {
namespace {

// Gives the full path for the record. An absolute path stands as it is, a relative one is joined
// to its folder, and an empty one means the descriptor itself: with dir open on /tmp/x, "a" gives
// "/tmp/x/a" and "" gives "/tmp/x". A folder that cannot be named shows as "?", so recording does
// not fail the call.
std::string pathOf(int dir, const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::string base;
  if (dir == AT_FDCWD) {
    char cwd[4096];
    base = getcwd(cwd, sizeof cwd) ? cwd : "?";
  } else {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(dir);
    // The kernel reports the file's present name, so a descriptor written to after a rename is
    // recorded under the new name. readlink() adds no terminator, hence the explicit length.
    const ssize_t got = readlink(link.c_str(), target, sizeof target - 1);
    base = got > 0 ? std::string(target, std::size_t(got)) : "?";
  }
  if (path.empty()) return base;
  return base + "/" + path;
}

}  // namespace

std::vector<std::string> RecordingFileSystem::calls(const std::string& base) const {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Copied under the lock and rewritten outside it, so the stored lines keep their full paths
    // and a later call may use another base.
    lines = calls_;
  }
  if (base.empty()) return lines;
  for (std::string& line : lines) {
    // Paths below the base go first, then the base itself. With base "/tmp/x", "rename /tmp/x/a ->
    // /tmp/x/b" becomes "rename a -> b" and "sync /tmp/x" becomes "sync .". In the other order the
    // first would read "./a -> ./b".
    for (std::size_t at; (at = line.find(base + "/")) != std::string::npos;) {
      line.erase(at, base.size() + 1);
    }
    for (std::size_t at; (at = line.find(base)) != std::string::npos;)
      line.replace(at, base.size(), ".");
    const std::string prefix = drive::FileSystem::kTemporaryPrefix;
    for (std::size_t at = 0; (at = line.find(prefix, at)) != std::string::npos;) {
      // Searching on from behind the prefix keeps the loop from finding the same name again.
      // Replacing the hex digits makes lines from different runs compare equal.
      at += prefix.size();
      std::size_t end = at;
      while (end < line.size() && std::isxdigit(static_cast<unsigned char>(line[end]))) ++end;
      line.replace(at, end - at, "*");
    }
  }
  return lines;
}

// Numbering starts again at 0 and armed failures are dropped, but the hook stays.
void RecordingFileSystem::clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  calls_.clear();
  failIndex_.reset();
  failText_.reset();
}

// Fires once. A second call replaces the first, and an index that has already passed does not
// fire. An index beyond the calls made stays armed until clear().
void RecordingFileSystem::failCall(std::size_t index, int error) {
  std::lock_guard<std::mutex> guard(mutex_);
  failIndex_ = {index, error};
}

// The text is compared with the full line, before calls() shortens it, so a path in it must be
// written as recorded: "sync /tmp/x/a", not "sync a". It fires once, independently of failCall().
void RecordingFileSystem::failNext(const std::string& text, int error) {
  std::lock_guard<std::mutex> guard(mutex_);
  failText_ = {text, error};
}

// An empty function takes the hook away again.
void RecordingFileSystem::beforeCall(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> guard(mutex_);
  hook_ = std::move(hook);
}

// Must run before the base class call in every override, since throwing from here is what keeps a
// failed call from happening.
void RecordingFileSystem::enter(const std::string& line) {
  // A hook's own calls do not re-enter it; other threads' calls meanwhile still reach it (a
  // flag shared by all threads let a call slip past while another thread's hook ran).
  static thread_local bool inHook = false;
  // The hook is copied under the lock and run without it, because it may call this object again
  // and mutex_ cannot be locked twice by one thread.
  std::function<void(const std::string&)> hook;
  if (!inHook) {
    std::lock_guard<std::mutex> guard(mutex_);
    hook = hook_;
  }
  if (hook) {
    inHook = true;
    // Without the reset, a throwing hook would leave this thread's later calls running without it.
    // The exception goes on to the caller, and that call is neither recorded nor run.
    try {
      hook(line);
    } catch (...) {
      inHook = false;
      throw;
    }
    inHook = false;
  }
  int error = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // The line is not stored yet, so the size is this call's own index; calls made by the hook
    // were recorded before it and took the earlier ones. When both failures match, the index wins
    // and the text stays armed for a later call.
    if (failIndex_ && failIndex_->first == calls_.size()) {
      error = failIndex_->second;
      failIndex_.reset();
    } else if (failText_ && line.find(failText_->first) != std::string::npos) {
      error = failText_->second;
      failText_.reset();
    }
    calls_.push_back(line);
  }
  if (error != 0) throw drive::DriveError(error, "injected");
}

drive::UniqueFd RecordingFileSystem::open(int dir, const std::string& path, int flags,
                                          mode_t mode) {
  enter("open " + pathOf(dir, path));
  return FileSystem::open(dir, path, flags, mode);
}

drive::UniqueFd RecordingFileSystem::openBeneath(int dir, const std::string& path, int flags,
                                                 mode_t mode) {
  // Recorded as "open" like the plain call, so the record does not tell the two apart.
  enter("open " + pathOf(dir, path));
  return FileSystem::openBeneath(dir, path, flags, mode);
}

std::size_t RecordingFileSystem::read(int fd, std::uint8_t* buffer, std::size_t size) {
  enter("read " + pathOf(fd, ""));
  return FileSystem::read(fd, buffer, size);
}

std::size_t RecordingFileSystem::write(int fd, const std::uint8_t* data, std::size_t size) {
  // One line for each call, whatever its size; a caller that writes in several pieces leaves
  // several lines.
  enter("write " + pathOf(fd, ""));
  return FileSystem::write(fd, data, size);
}

void RecordingFileSystem::sync(int fd) {
  enter("sync " + pathOf(fd, ""));
  FileSystem::sync(fd);
}

drive::FileSystem::Status RecordingFileSystem::status(int dir, const std::string& path,
                                                      FinalLink finalLink) {
  enter("status " + pathOf(dir, path));
  return FileSystem::status(dir, path, finalLink);
}

void RecordingFileSystem::rename(int fromDir, const std::string& from, int toDir,
                                 const std::string& to, Replace replace) {
  // Both names are worked out before the move, so the line shows the old state.
  enter("rename " + pathOf(fromDir, from) + " -> " + pathOf(toDir, to));
  FileSystem::rename(fromDir, from, toDir, to, replace);
}

void RecordingFileSystem::link(int fromDir, const std::string& from, int toDir,
                               const std::string& to) {
  enter("link " + pathOf(fromDir, from) + " -> " + pathOf(toDir, to));
  FileSystem::link(fromDir, from, toDir, to);
}

void RecordingFileSystem::makeSymbolicLink(const std::string& target, int dir,
                                           const std::string& path) {
  // The target is recorded as given, since a link may hold a relative or missing path.
  enter("symlink " + pathOf(dir, path) + " -> " + target);
  FileSystem::makeSymbolicLink(target, dir, path);
}

std::string RecordingFileSystem::readSymbolicLink(int dir, const std::string& path) {
  enter("readlink " + pathOf(dir, path));
  return FileSystem::readSymbolicLink(dir, path);
}

void RecordingFileSystem::makeDirectory(int dir, const std::string& path, mode_t mode) {
  enter("mkdir " + pathOf(dir, path));
  FileSystem::makeDirectory(dir, path, mode);
}

void RecordingFileSystem::changeMode(int fd, mode_t mode) {
  char octal[8];
  // At least four octal digits, so 0644 reads "0644" and 0 reads "0000".
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
  enter("chmod " + pathOf(fd, "") + " " + octal);
  FileSystem::changeMode(fd, mode);
}

void RecordingFileSystem::changeMode(int dir, const std::string& path, mode_t mode) {
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
  enter("chmod " + pathOf(dir, path) + " " + octal);
  FileSystem::changeMode(dir, path, mode);
}

void RecordingFileSystem::truncate(int fd, std::uint64_t size) {
  enter("truncate " + pathOf(fd, "") + " " + std::to_string(size));
  FileSystem::truncate(fd, size);
}

void RecordingFileSystem::setTimes(int dir, const std::string& path, std::int64_t accessed,
                                   std::int64_t modified) {
  // The times themselves are left out of the line.
  enter("times " + pathOf(dir, path));
  FileSystem::setTimes(dir, path, accessed, modified);
}

std::size_t RecordingFileSystem::copyRange(int from, int to, std::size_t size) {
  enter("copy " + pathOf(from, "") + " -> " + pathOf(to, ""));
  return FileSystem::copyRange(from, to, size);
}

void RecordingFileSystem::remove(int dir, const std::string& path) {
  enter("remove " + pathOf(dir, path));
  FileSystem::remove(dir, path);
}

void RecordingFileSystem::removeDirectory(int dir, const std::string& path) {
  enter("rmdir " + pathOf(dir, path));
  FileSystem::removeDirectory(dir, path);
}

std::vector<drive::FileSystem::Entry> RecordingFileSystem::listEntries(int folder) {
  enter("list " + pathOf(folder, ""));
  return FileSystem::listEntries(folder);
}

void RecordingFileSystem::lockExclusive(int fd) {
  // Recorded before the lock is waited for, so a line here does not mean that the lock was
  // obtained.
  enter("lock " + pathOf(fd, ""));
  FileSystem::lockExclusive(fd);
}

std::uint64_t RecordingFileSystem::availableSpace(const std::string& path) {
  // There is no folder descriptor here, so a relative path is shown from the working directory.
  enter("space " + pathOf(AT_FDCWD, path));
  return FileSystem::availableSpace(path);
}

bool RecordingFileSystem::tryLockExclusive(int fd) {
  // The line is the same whether or not the lock is obtained; only the return value tells.
  enter("trylock " + pathOf(fd, ""));
  return FileSystem::tryLockExclusive(fd);
}

void RecordingFileSystem::punchHole(int fd, std::uint64_t offset, std::uint64_t length) {
  // Offset 4096 and length 8192 read "punch /tmp/x/a 4096+8192".
  enter("punch " + pathOf(fd, "") + " " + std::to_string(offset) + "+" + std::to_string(length));
  FileSystem::punchHole(fd, offset, length);
}

}  // namespace testing_support
