// What brevanto-admin does, for its main (AdminHelper.cpp, which holds the contract) and for
// its tests, which run it in-process thousands of times against a user racing it. Only those
// two include this; it links nothing of DriveCore: the less runs as root, the better.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace brevanto_admin {

inline constexpr const char* kBackFolder = ".brevanto-back";
// A walk holds a descriptor or two per level; deeper trees are refused before anything moves.
inline constexpr int kDeepest = 512;
// The one hidden name used in the apps folder: "." + app + this + pid + "-" + attempt.
inline constexpr const char* kWorkInfix = ".brevanto-work-";
// The longest app name whose work folder fits NAME_MAX with a pid of 7 digits (pid_max is at
// most 2^22) and an attempt of 2.
inline constexpr std::size_t kLongestName =
    NAME_MAX - (1 + std::char_traits<char>::length(kWorkInfix) + 7 + 1 + 2);

enum Status {
  kDone = 0,
  kRefused = 2,      // nothing touched
  kNoStandIn = 10,   // offload: the stand-in's folder could not be made; the app is as it was
  kNotMoved = 11,    // the app could not be moved aside, or out of the stand-in
  kNotInPlace = 12,  // the app could not be moved into place; the stand-in is still there
  kLeftOver = 13,    // done, but what was set aside could not be wholly removed
};

struct Outcome {
  int status = kDone;
  std::string text;  // what went wrong, empty when done
};

inline Outcome refused(std::string why) { return Outcome{kRefused, std::move(why)}; }

inline Outcome failed(int status, const std::string& what, int error) {
  return Outcome{status,
                 what + ": " + (error ? std::strerror(error) : "failed for no reason given")};
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Opens `name` below `dirfd` without ever leaving it, crossing a mount or following any link;
// with O_PATH a link itself is opened.
inline int openBeneath(int dirfd, const char* name, int flags) {
  open_how how{};
  how.flags = static_cast<__u64>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  return static_cast<int>(::syscall(SYS_openat2, dirfd, name, &how, sizeof how));
}

inline bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` of `dirfd` is, right now, the file `known` (a link is never followed).
inline bool isAt(int dirfd, const std::string& name, const struct stat& known) {
  struct stat now;
  return ::fstatat(dirfd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(now, known);
}

// The names in the folder open at `fd`, read from its start whatever was read before.
inline bool listNames(int fd, std::vector<std::string>& names) {
  names.clear();
  const int listingFd = ::dup(fd);
  DIR* listing = listingFd < 0 ? nullptr : ::fdopendir(listingFd);
  if (!listing) {
    const int error = errno;
    if (listingFd >= 0) ::close(listingFd);
    errno = error;
    return false;
  }
  // A duplicate shares the offset, which an earlier listing left at the end.
  ::rewinddir(listing);
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
  }
  const int error = errno;
  ::closedir(listing);
  errno = error;
  return error == 0;
}

// Whose rights the file-system calls of this thread run with. What the user made is read,
// listed and removed with the user's own rights (their ids and groups), so root never reads or
// removes for them anything they could not; root makes its own files. The supplementary groups
// are the process's: taken on when made, given back when it goes.
class Rights {
 public:
  Rights(uid_t user, const passwd* account) : user_(user) {
    const int saved = ::getgroups(0, nullptr);
    saved_.resize(saved > 0 ? static_cast<std::size_t>(saved) : 0);
    if (saved < 0 || ::getgroups(saved, saved_.data()) != saved) return;
    std::vector<gid_t> groups;
    if (account) {
      group_ = account->pw_gid;
      int count = 32;
      for (;;) {
        groups.resize(static_cast<std::size_t>(count));
        const int before = count;
        if (::getgrouplist(account->pw_name, account->pw_gid, groups.data(), &count) >= 0) break;
        if (count <= before) count = before * 2;
      }
      groups.resize(static_cast<std::size_t>(count));
    } else {
      group_ = kNoGroup;  // an id without an account: no group's rights at all
    }
    taken_ = ::setgroups(groups.size(), groups.data()) == 0;
  }
  ~Rights() {
    asRoot();
    if (taken_) ::setgroups(saved_.size(), saved_.data());
  }
  Rights(const Rights&) = delete;
  Rights& operator=(const Rights&) = delete;

  uid_t user() const { return user_; }
  bool ready() const { return taken_; }
  bool asUser() { return take(user_, group_); }
  bool asRoot() { return take(0, 0); }

 private:
  static constexpr gid_t kNoGroup = 65534;
  bool take(uid_t uid, gid_t gid) {
    if (!taken_) return false;
    ::setfsgid(gid);
    ::setfsuid(uid);
    // Neither call reports a failure; an invalid id answers the ids in force.
    const bool took = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == uid &&
                      static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == gid;
    if (!took) errno = EPERM;
    return took;
  }

  uid_t user_;
  gid_t group_ = kNoGroup;
  std::vector<gid_t> saved_;
  bool taken_ = false;
};

// The user's rights for one scope; root's again when it ends.
class AsUser {
 public:
  explicit AsUser(Rights& rights) : rights_(rights), took_(rights.asUser()) {}
  ~AsUser() { rights_.asRoot(); }
  AsUser(const AsUser&) = delete;
  AsUser& operator=(const AsUser&) = delete;
  bool took() const { return took_; }

 private:
  Rights& rights_;
  bool took_;
};

// Makes the folder open at `fd` root's alone (owner, mode 0700, no ACL): whoever made it can
// add nothing more to it, whatever descriptor of it they hold.
inline void freeze(int fd) {
  ::fchown(fd, 0, 0);
  ::fchmod(fd, 0700);
  ::fremovexattr(fd, "system.posix_acl_access");
  ::fremovexattr(fd, "system.posix_acl_default");
}

// Empties the folder open at `folder`, `depth` below `top`, taking apart no more than the user
// could (`user`; none: what root's own work holds, all root's to remove). A folder of the
// user's, or of root's outside the user's tree (root's own work), is made root's alone first,
// so a user who holds it open cannot keep adding to it to outlast the removal; root then
// removes what is in it, as its owner could have. Any other folder (one of someone else's, or
// of root's, that a folder the user could write to let them move in) is taken apart with the
// user's rights (`asUser`), as far as they reach. `usersTree`: the folder lies in the user's
// tree. A folder at the depth bound is moved up into `top` for a later pass instead of
// entered, so no depth makes a removal fail or run out of descriptors; an entry that turns
// from folder to file or link under the walk is taken again.
inline bool emptyFolder(int top, int folder, int depth, Rights* user, bool asUser,
                        bool usersTree, bool& movedUp, int& error) {
  struct stat status;
  if (::fstat(folder, &status) != 0) {
    error = errno;
    return false;
  }
  usersTree = usersTree || (user && status.st_uid == user->user());
  if (!asUser) {
    freeze(folder);
  } else if (status.st_uid == user->user() && (status.st_mode & S_IRWXU) != S_IRWXU) {
    // Made changeable first, as its owner could.
    ::fchmod(folder, (status.st_mode & 07777) | S_IRWXU);
  }
  std::vector<std::string> names;
  if (!listNames(folder, names)) {
    error = errno;
    return false;
  }
  bool whole = true;
  const auto failure = [&] {
    error = errno;
    whole = false;
  };
  for (const std::string& name : names) {
    for (int attempt = 0;; ++attempt) {
      const bool again = attempt < 8;
      if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) break;
      if (errno != EISDIR && errno != EPERM) {
        failure();
        break;
      }
      if (depth >= kDeepest) {
        const std::string up = ".brevanto-deep-" + std::to_string(::getpid()) + "-";
        bool moved = false;
        for (int n = 0; n < 1000 && !moved; ++n) {
          moved = ::renameat2(folder, name.c_str(), top, (up + std::to_string(n)).c_str(),
                              RENAME_NOREPLACE) == 0;
          if (!moved && errno != EEXIST) break;
        }
        if (!moved) failure();
        movedUp = movedUp || moved;
        break;
      }
      Fd inner(openBeneath(folder, name.c_str(), O_RDONLY | O_DIRECTORY));
      if (!inner && again && (errno == ELOOP || errno == ENOTDIR || errno == ENOENT)) continue;
      struct stat innerStatus;
      if (!inner || ::fstat(inner.get(), &innerStatus) != 0) {
        failure();
        break;
      }
      bool emptied;
      const uid_t owner = innerStatus.st_uid;
      if (!asUser && user && owner != user->user() && (owner != 0 || usersTree)) {
        // Not the user's to take apart: with their rights, below a top of its own.
        AsUser rights(*user);
        emptied = rights.took() &&
                  emptyFolder(inner.get(), inner.get(), 0, user, true, true, movedUp, error);
        if (!rights.took()) error = errno;
      } else {
        emptied =
            emptyFolder(top, inner.get(), depth + 1, user, asUser, usersTree, movedUp, error);
      }
      if (!emptied) {
        whole = false;
        break;
      }
      if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) break;
      if (again && (errno == ENOTEMPTY || errno == ENOTDIR)) continue;
      failure();
      break;
    }
  }
  return whole;
}

// `usersTree`: what `top` holds is the user's tree (so is what was moved up into it).
inline bool emptyTree(int top, Rights* user, bool usersTree, int& error) {
  // Each pass takes down at least kDeepest levels of what was moved up by the one before.
  for (int pass = 0; pass < 64; ++pass) {
    bool movedUp = false;
    if (!emptyFolder(top, top, 0, user, false, usersTree, movedUp, error)) return false;
    if (!movedUp) return true;
  }
  error = ELOOP;
  return false;
}

// The hidden folder beside the app in which the helper builds a copy and sets things aside:
// root's alone (0700, no ACL, so nothing below it inherits one), so what lies in it cannot be
// reached by path by anyone else. Removed with what it holds when it goes, unless kept; what
// the user put in it (a stand-in) goes no further than their rights reach (`user`, none when
// it holds root's work alone).
class WorkFolder {
 public:
  explicit WorkFolder(int rootFd, Rights* user = nullptr) : rootFd_(rootFd), user_(user) {}
  ~WorkFolder() {
    int ignored = 0;
    if (fd_) remove(ignored);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  bool make(const std::string& app) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      name_ = "." + app + kWorkInfix + std::to_string(::getpid()) + "-" + std::to_string(attempt);
      if (::mkdirat(rootFd_, name_.c_str(), 0700) == 0) break;
      if (errno != EEXIST) return false;
      name_.clear();
    }
    if (name_.empty()) {
      errno = EEXIST;
      return false;
    }
    fd_ = Fd(openBeneath(rootFd_, name_.c_str(), O_RDONLY | O_DIRECTORY));
    // An ACL the apps folder hands down would reach into it and everything made below it.
    if (!fd_ ||
        (::fremovexattr(fd_.get(), "system.posix_acl_default") != 0 && errno != ENODATA &&
         errno != EOPNOTSUPP) ||
        (::fremovexattr(fd_.get(), "system.posix_acl_access") != 0 && errno != ENODATA &&
         errno != EOPNOTSUPP) ||
        ::fchown(fd_.get(), 0, 0) != 0 || ::fchmod(fd_.get(), 0700) != 0) {
      const int error = errno;
      fd_.reset();
      ::unlinkat(rootFd_, name_.c_str(), AT_REMOVEDIR);
      errno = error;
      return false;
    }
    return true;
  }
  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }

  // What it holds from now on is the user's tree (the stand-in), not root's work.
  void holdsTheUsersTree() { usersTree_ = true; }
  // Removes it and what it holds; false with `error` when something stays.
  bool remove(int& error) {
    if (!fd_) return true;
    bool whole = emptyTree(fd_.get(), user_, usersTree_, error);
    fd_.reset();
    if (whole && ::unlinkat(rootFd_, name_.c_str(), AT_REMOVEDIR) != 0) {
      error = errno;
      whole = false;
    }
    return whole;
  }
  // Leaves it where it is, for a failure that must not lose what it holds.
  void keep() { fd_.reset(); }

 private:
  int rootFd_;
  Rights* user_;
  bool usersTree_ = false;
  Fd fd_;
  std::string name_;
};

// Refuses a tree that has folders more than kDeepest below its top.
inline Outcome checkDepth(int folder, int depth, const std::string& app) {
  std::vector<std::string> names;
  if (!listNames(folder, names)) return failed(kRefused, app, errno);
  for (const std::string& name : names) {
    struct stat status;
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(status.st_mode))
      continue;
    if (depth + 1 > kDeepest)
      return refused(app + " has folders nested more than " + std::to_string(kDeepest) + " deep");
    Fd inner(openBeneath(folder, name.c_str(), O_RDONLY | O_DIRECTORY));
    if (!inner) return failed(kRefused, app, errno);
    if (Outcome deeper = checkDepth(inner.get(), depth + 1, app); deeper.status != kDone)
      return deeper;
  }
  return {};
}

// Makes root's own copy of the user's tree: every folder, file and link made here by root,
// with modes of the 0755 and 0644 kind (the read and execute bits of the user's item, write for
// root only: no set-id bits, nothing writable by anyone else, never more open than the user's
// copy, so what the app kept from its group or others stays kept), no ACL or extended
// attribute; contents read through descriptors opened with the user's rights, each name its
// own file (hard links are not kept), links made anew from their text. Anything else, a tree
// deeper than kDeepest or an entry that changes under the walk refuses the whole.
class Copier {
 public:
  // `room`: bytes the copy may take of the disk it is made on.
  Copier(Rights& rights, std::string app, std::uint64_t room)
      : rights_(rights), app_(std::move(app)), room_(room) {}
  const Outcome& outcome() const { return outcome_; }

  // Copies what is in `from` (the user's) into `to` (ours); false with outcome() saying why.
  bool folder(int from, int to, int depth, const std::string& where) {
    std::vector<std::string> names;
    {
      AsUser user(rights_);
      if (!user.took() || !listNames(from, names)) return fail(where, errno);
    }
    for (const std::string& name : names) {
      const std::string path = where + "/" + name;
      struct stat status;
      Fd item;
      {
        AsUser user(rights_);
        if (!user.took()) return fail(path, errno);
        item = Fd(openBeneath(from, name.c_str(), O_PATH));
        if (!item || ::fstat(item.get(), &status) != 0) return fail(path, errno);
      }
      if (S_ISDIR(status.st_mode)) {
        if (depth + 1 > kDeepest)
          return refuse(app_ + " has folders nested more than " + std::to_string(kDeepest) +
                        " deep");
        Fd inner;
        {
          AsUser user(rights_);
          // "." of the folder already opened: no name to swap.
          inner = Fd(user.took() ? openBeneath(item.get(), ".", O_RDONLY | O_DIRECTORY) : -1);
          if (!inner) return fail(path, errno);
        }
        item.reset();  // two descriptors a level, not three
        if (::mkdirat(to, name.c_str(), 0700) != 0) return fail(path, errno);
        Fd made(openBeneath(to, name.c_str(), O_RDONLY | O_DIRECTORY));
        if (!made) return fail(path, errno);
        if (!folder(inner.get(), made.get(), depth + 1, path)) return false;
        if (!finish(made.get(), folderMode(status), status)) return fail(path, errno);
      } else if (S_ISREG(status.st_mode)) {
        if (!file(from, to, name, status, path)) return false;
      } else if (S_ISLNK(status.st_mode)) {
        char text[PATH_MAX];
        ssize_t length;
        {
          AsUser user(rights_);
          length = user.took() ? ::readlinkat(item.get(), "", text, sizeof text) : -1;
        }
        if (length < 0) return fail(path, errno);
        if (static_cast<std::size_t>(length) >= sizeof text) return fail(path, ENAMETOOLONG);
        const std::string target(text, static_cast<std::size_t>(length));
        const timespec times[2] = {status.st_atim, status.st_mtim};
        if (::symlinkat(target.c_str(), to, name.c_str()) != 0 ||
            ::fchownat(to, name.c_str(), 0, 0, AT_SYMLINK_NOFOLLOW) != 0 ||
            ::utimensat(to, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
          return fail(path, errno);
      } else {
        return refuse(path + " is not a file, a folder or a link");
      }
    }
    return true;
  }

  static mode_t folderMode(const struct stat& from) { return (from.st_mode & 0555) | 0700; }
  static mode_t fileMode(const struct stat& from) { return (from.st_mode & 0555) | 0200; }
  // Gives a folder or file made here its owner, mode and times, and nothing else.
  static bool finish(int fd, mode_t mode, const struct stat& from) {
    const timespec times[2] = {from.st_atim, from.st_mtim};
    return ::fchown(fd, 0, 0) == 0 && ::fchmod(fd, mode) == 0 && ::futimens(fd, times) == 0;
  }

 private:
  bool file(int from, int to, const std::string& name, const struct stat& seen,
            const std::string& path) {
    Fd source;
    struct stat status;
    {
      AsUser user(rights_);
      // Opened by name again, so it must prove to be the file just looked at; O_NONBLOCK in
      // case a fifo was put there meanwhile.
      source =
          Fd(user.took() ? openBeneath(from, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY) : -1);
      if (!source || ::fstat(source.get(), &status) != 0) return fail(path, errno);
    }
    if (!sameFile(status, seen) || !S_ISREG(status.st_mode))
      return refuse(path + " changed while it was being copied");
    // Only the file's data is copied, its holes left holes, and root's copy may take no more
    // of the disk than the user's did when it was opened (with a little for the file system's
    // own bookkeeping and a file kept within its inode): one that is filled in or grown under
    // the copy refuses the whole before root has written much, rather than have root fill the
    // disk. No more than the room left for users either: the copy never eats what the disk
    // keeps for root.
    const std::uint64_t took = static_cast<std::uint64_t>(status.st_blocks) * 512;
    const std::uint64_t allowed = took + took / 64 + kSlack;
    if (allowed > room_) return refuse("there is no room for " + path + " on its disk");
    room_ -= allowed;
    Fd made(::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!made) return fail(path, errno);
    // No more than its size when opened: a file that keeps growing cannot keep the copy going.
    const off_t size = status.st_size;
    bool cut = false;
    for (off_t at = 0; at < size;) {
      off_t data = ::lseek(source.get(), at, SEEK_DATA);
      if (data < 0 && errno == ENXIO) break;  // holes to the end
      off_t hole = data < 0 ? size : ::lseek(source.get(), data, SEEK_HOLE);
      if (data < 0) data = at;  // a file system that cannot tell: all data
      if (hole < 0) hole = size;
      hole = std::min(hole, size);
      if (data >= hole) break;
      // In pieces, each followed by a look at what the copy takes.
      const off_t piece = std::min<off_t>(hole - data, kPiece);
      const int copied = copyRange(source.get(), made.get(), data, piece);
      if (copied > 0) return fail(path, copied);
      struct stat madeStatus;
      if (::fstat(made.get(), &madeStatus) != 0) return fail(path, errno);
      if (static_cast<std::uint64_t>(madeStatus.st_blocks) * 512 > allowed)
        return refuse(path + " changed while it was being copied");
      if (copied < 0) {
        cut = true;  // it was cut short meanwhile
        break;
      }
      at = data + piece;
    }
    // The holes at its end.
    if (!cut && ::ftruncate(made.get(), size) != 0) return fail(path, errno);
    return finish(made.get(), fileMode(status), status) || fail(path, errno);
  }

  // Copies `length` bytes at `at` of `from` to the same place of `to`: 0 when done, -1 when
  // `from` ended first, else the error.
  static int copyRange(int from, int to, off_t at, off_t length) {
    bool plain = false;
    off_t in = at, out = at;
    while (length > 0) {
      ssize_t done;
      if (!plain) {
        done = ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(length), 0);
        if (done < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                         errno == EOPNOTSUPP || errno == EBADF)) {
          plain = true;
          continue;
        }
      } else {
        char buffer[65536];
        done = ::pread(from, buffer, static_cast<std::size_t>(std::min<off_t>(length, sizeof buffer)),
                       in);
        for (ssize_t written = 0; done > 0 && written < done;) {
          const ssize_t now = ::pwrite(to, buffer + written,
                                       static_cast<std::size_t>(done - written), out + written);
          if (now < 0 && errno != EINTR) return errno;
          if (now > 0) written += now;
        }
        if (done > 0) {
          in += done;
          out += done;
        }
      }
      if (done < 0 && errno == EINTR) continue;
      if (done < 0) return errno;
      if (done == 0) return -1;
      length -= done;
    }
    return 0;
  }

  bool fail(const std::string& what, int error) {
    outcome_ = failed(kNotMoved, what, error);
    return false;
  }
  bool refuse(std::string why) {
    outcome_ = refused(std::move(why));
    return false;
  }

  static constexpr std::uint64_t kSlack = 65'536;
  static constexpr off_t kPiece = 8 << 20;

  Rights& rights_;
  std::string app_;
  std::uint64_t room_;
  Outcome outcome_;
};

// offload: the app goes into the work folder, an empty folder of the user's takes its place.
inline Outcome offload(int rootFd, const std::string& app, uid_t user, gid_t group) {
  Fd place(openBeneath(rootFd, app.c_str(), O_RDONLY | O_DIRECTORY));
  struct stat placeStatus;
  if (!place || ::fstat(place.get(), &placeStatus) != 0)
    return refused(app + " is not an app folder");
  if (Outcome deep = checkDepth(place.get(), 0, app); deep.status != kDone) return deep;
  WorkFolder work(rootFd);
  if (!work.make(app)) return failed(kNotMoved, app, errno);
  if (::renameat2(rootFd, app.c_str(), work.fd(), app.c_str(), RENAME_NOREPLACE) != 0)
    return failed(kNotMoved, app, errno);
  if (!isAt(work.fd(), app, placeStatus)) {
    // Only root changes the apps folder, but what is removed must be what was looked at.
    if (::renameat2(work.fd(), app.c_str(), rootFd, app.c_str(), RENAME_NOREPLACE) != 0)
      work.keep();
    return refused(app + " changed while it was being moved");
  }
  if (::mkdirat(rootFd, app.c_str(), 0755) != 0 ||
      ::fchownat(rootFd, app.c_str(), user, group, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    ::unlinkat(rootFd, app.c_str(), AT_REMOVEDIR);
    if (::renameat2(work.fd(), app.c_str(), rootFd, app.c_str(), RENAME_NOREPLACE) != 0)
      work.keep();
    return failed(kNoStandIn, app, error);
  }
  int error = 0;
  if (!work.remove(error)) return failed(kLeftOver, app, error);
  return {};
}

// Puts what lies in the work folder under the app's name in the stand-in's place in one
// exchange, once the place is known to hold the stand-in still, and checks both afterwards.
inline bool exchangeIntoPlace(int rootFd, const std::string& app, const WorkFolder& work,
                              const struct stat& standIn, const struct stat& made) {
  if (!isAt(rootFd, app, standIn) || !isAt(work.fd(), app, made)) {
    errno = ESTALE;
    return false;
  }
  if (::renameat2(work.fd(), app.c_str(), rootFd, app.c_str(), RENAME_EXCHANGE) != 0) return false;
  if (isAt(rootFd, app, made) && isAt(work.fd(), app, standIn)) return true;
  ::renameat2(work.fd(), app.c_str(), rootFd, app.c_str(), RENAME_EXCHANGE);
  errno = ESTALE;
  return false;
}

// Gives what was taken out of the user's back folder back to them: to where it was, else
// into the stand-in under a name of its own. Only a link may instead be removed.
inline bool giveBack(const WorkFolder& work, const std::string& app, int backFd, int standInFd) {
  if (::renameat2(work.fd(), app.c_str(), backFd, app.c_str(), RENAME_NOREPLACE) == 0) return true;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = ".brevanto-returned-" + std::to_string(attempt);
    if (::renameat2(work.fd(), app.c_str(), standInFd, name.c_str(), RENAME_NOREPLACE) == 0)
      return true;
    if (errno != EEXIST) break;
  }
  struct stat status;
  return ::fstatat(work.fd(), app.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(status.st_mode) && ::unlinkat(work.fd(), app.c_str(), 0) == 0;
}

// bring-back and bring-back-system.
inline Outcome bringBack(int rootFd, const std::string& app, Rights& rights, bool system) {
  Fd standInFolder(openBeneath(rootFd, app.c_str(), O_RDONLY | O_DIRECTORY));
  struct stat standInStatus;
  if (!standInFolder || ::fstat(standInFolder.get(), &standInStatus) != 0 ||
      !S_ISDIR(standInStatus.st_mode) || standInStatus.st_uid != rights.user())
    return refused(app + " is not a stand-in of yours");
  if (!rights.ready()) return failed(kRefused, app, EPERM);

  // What the user unpacked, opened with their rights: it must be a folder of theirs.
  Fd back, unpacked;
  struct stat unpackedStatus;
  {
    AsUser user(rights);
    if (!user.took()) return failed(kRefused, app, errno);
    back = Fd(openBeneath(standInFolder.get(), kBackFolder, O_RDONLY | O_DIRECTORY));
    if (back) unpacked = Fd(openBeneath(back.get(), app.c_str(), O_RDONLY | O_DIRECTORY));
  }
  if (!unpacked || ::fstat(unpacked.get(), &unpackedStatus) != 0 ||
      !S_ISDIR(unpackedStatus.st_mode) || unpackedStatus.st_uid != rights.user())
    return refused(app + " has not been unpacked beside its stand-in");

  WorkFolder work(rootFd, &rights);
  if (!work.make(app)) return failed(kNotMoved, app, errno);
  struct stat madeStatus;
  if (system) {
    if (::mkdirat(work.fd(), app.c_str(), 0700) != 0) return failed(kNotMoved, app, errno);
    Fd made(openBeneath(work.fd(), app.c_str(), O_RDONLY | O_DIRECTORY));
    if (!made || ::fstat(made.get(), &madeStatus) != 0) return failed(kNotMoved, app, errno);
    // What the disk has left for users, not what it keeps for root.
    struct statvfs disk {};
    if (::fstatvfs(work.fd(), &disk) != 0) return failed(kNotMoved, app, errno);
    Copier copier(rights, app, static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize);
    if (!copier.folder(unpacked.get(), made.get(), 0, app)) return copier.outcome();
    if (!Copier::finish(made.get(), Copier::folderMode(unpackedStatus), unpackedStatus))
      return failed(kNotMoved, app, errno);
  } else {
    // The folder moves by its name in the user's folder, which they may swap at any moment:
    // what arrives in the work folder, where only root reaches it, must be what was opened.
    madeStatus = unpackedStatus;
    if (!isAt(back.get(), app, unpackedStatus))
      return refused(app + " changed while it was being brought back");
    if (::renameat2(back.get(), app.c_str(), work.fd(), app.c_str(), RENAME_NOREPLACE) != 0)
      return failed(kNotMoved, app, errno);
    if (!isAt(work.fd(), app, unpackedStatus)) {
      if (!giveBack(work, app, back.get(), standInFolder.get())) work.keep();
      return refused(app + " changed while it was being brought back");
    }
  }
  if (!exchangeIntoPlace(rootFd, app, work, standInStatus, madeStatus)) {
    const int error = errno;
    if (!system && !giveBack(work, app, back.get(), standInFolder.get())) work.keep();
    return failed(kNotInPlace, app, error);
  }

  // The stand-in, and in the -system form the user's copy inside it, goes with the work
  // folder: made root's alone folder by folder, so that nothing the user still holds open can
  // keep adding to it, and taken apart no further than the user could have.
  work.holdsTheUsersTree();
  int error = 0;
  if (!work.remove(error))
    return failed(kLeftOver,
                  app + " is back in place, but its stand-in could not be wholly removed", error);
  return {};
}

// Walks of kDeepest levels hold two descriptors a level, more than the usual soft limit.
inline void raiseDescriptorLimit() {
  constexpr rlim_t kNeeded = 4 * kDeepest + 64;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kNeeded) return;
  limit.rlim_cur = kNeeded;
  if (limit.rlim_max < kNeeded) limit.rlim_max = kNeeded;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// The helper as started: `arguments` without the program's name, `caller` the PKEXEC_UID
// pkexec set (nothing when not started by pkexec).
inline Outcome run(const std::string& root, const std::vector<std::string>& arguments,
                   const char* caller) {
  if (root.empty() || root.front() != '/') return refused("no apps folder");
  if (arguments.size() != 2)
    return refused("usage: brevanto-admin offload|bring-back|bring-back-system " + root + "/<app>");
  const std::string& operation = arguments[0];
  const std::string& path = arguments[1];
  const bool known =
      operation == "offload" || operation == "bring-back" || operation == "bring-back-system";
  if (!known) return refused("unknown operation");
  // One component straight inside the apps folder, not a hidden name like those used here.
  const std::string prefix = root + "/";
  if (path.compare(0, prefix.size(), prefix) != 0) return refused(path + " is not in " + root);
  const std::string app = path.substr(prefix.size());
  if (app.empty() || app.front() == '.' || app.find('/') != std::string::npos)
    return refused(path + " is not an app in " + root);
  if (app.size() > kLongestName)
    return refused(app + " has a name too long to be moved here (the longest is " +
                   std::to_string(kLongestName) + " bytes)");

  // pkexec names the user who asked; the stand-in's folder is given to that user.
  char* end = nullptr;
  const unsigned long uid = caller ? std::strtoul(caller, &end, 10) : 0;
  if (!caller || !*caller || *end || uid >= static_cast<unsigned long>(static_cast<uid_t>(-1)))
    return refused("not started by pkexec");
  raiseDescriptorLimit();
  Fd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd) return failed(kRefused, root, errno);
  const auto user = static_cast<uid_t>(uid);
  const passwd* account = ::getpwuid(user);
  if (operation == "offload")
    return offload(rootFd.get(), app, user, account ? account->pw_gid : static_cast<gid_t>(-1));
  Rights rights(user, account);
  return bringBack(rootFd.get(), app, rights, operation == "bring-back-system");
}

}  // namespace brevanto_admin
