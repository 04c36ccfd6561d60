// brevanto-admin: the only code the app runs as root, through pkexec and the polkit actions of
// com.orvane.drive.policy. It takes one operation and one app folder straight inside /opt,
// resolves it without following any link, and swaps the app and its stand-in there:
//
//   offload /opt/<App>            the app goes; an empty folder of the calling user's takes its
//                                 place, for the app to write the stand-in into
//   bring-back /opt/<App>         the app the user unpacked into <stand-in>/.brevanto-back/<App>
//   bring-back-system /opt/<App>  takes the stand-in's place; the -system form gives it to root
//
// Nothing else is accepted: no other operation, no second path, no hidden or nested name.
// Exit status: 0 done; 2 refused (nothing touched); 10 the stand-in's folder could not be made
// (the app is as it was); 11 the app could not be moved aside or out of the stand-in; 12 the app
// could not be moved into place (the stand-in is back); 13 the app's place is ready for the
// stand-in but what was moved aside could not be wholly removed.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The folder apps are offloaded from. Only the test build (a target of its own, never
// installed) takes it from its environment, so that tests need not touch /opt.
#ifdef BREVANTO_ADMIN_TEST_BUILD
std::string appsRoot() {
  const char* root = std::getenv("BREVANTO_ADMIN_ROOT");
  return root ? root : "";
}
#else
std::string appsRoot() { return "/opt"; }
#endif

constexpr const char* kBackFolder = ".brevanto-back";
// Deeper trees are refused rather than exhaust descriptors.
constexpr int kDeepest = 512;

int refuse(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  return 2;
}

int fail(int status, const std::string& what, int error) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), std::strerror(error));
  return status;
}

struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens `name` below `dirfd` without ever leaving it and without following any link.
int openBeneath(int dirfd, const char* name, int flags) {
  open_how how{};
  how.flags = static_cast<__u64>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  return static_cast<int>(::syscall(SYS_openat2, dirfd, name, &how, sizeof how));
}

// Removes the tree `name` of `dirfd`; links are removed, never followed.
bool removeTree(int dirfd, const char* name, int depth = 0) {
  if (::unlinkat(dirfd, name, 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR && errno != EPERM) return false;
  if (depth > kDeepest) return false;
  const int fd = openBeneath(dirfd, name, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    ::close(fd);
    return false;
  }
  bool whole = true;
  while (dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    whole = removeTree(::dirfd(listing), entry->d_name, depth + 1) && whole;
  }
  ::closedir(listing);
  return whole && ::unlinkat(dirfd, name, AT_REMOVEDIR) == 0;
}

// Gives the folder open at `fd` and everything below it to root, the folder before what it
// holds: once a folder is root's its entries can no longer be swapped under the walk.
bool giveToRoot(int fd, int depth = 0) {
  if (depth > kDeepest || ::fchown(fd, 0, 0) != 0) return false;
  const int listingFd = ::dup(fd);
  DIR* listing = listingFd < 0 ? nullptr : ::fdopendir(listingFd);
  if (!listing) {
    if (listingFd >= 0) ::close(listingFd);
    return false;
  }
  bool whole = true;
  while (dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat status;
    if (::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      whole = false;
      continue;
    }
    if (S_ISDIR(status.st_mode)) {
      Fd inner(openBeneath(fd, entry->d_name, O_RDONLY | O_DIRECTORY));
      whole = inner.fd >= 0 && giveToRoot(inner.fd, depth + 1) && whole;
    } else {
      // The kernel drops set-id bits of a file whose owner changes.
      whole = ::fchownat(fd, entry->d_name, 0, 0, AT_SYMLINK_NOFOLLOW) == 0 && whole;
    }
  }
  ::closedir(listing);
  return whole;
}

// A hidden name beside the app, free at the moment of the rename that takes it.
bool renameHidden(int rootFd, int fromFd, const char* from, const std::string& app,
                  const char* what, std::string& hidden) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    hidden = "." + app + ".brevanto-" + what + "-" + std::to_string(::getpid()) + "-" +
             std::to_string(attempt);
    if (::renameat2(fromFd, from, rootFd, hidden.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

int offload(int rootFd, const std::string& app, uid_t user, gid_t group) {
  Fd place(openBeneath(rootFd, app.c_str(), O_PATH | O_DIRECTORY));
  if (place.fd < 0) return refuse(app + " is not an app folder");
  std::string gone;
  if (!renameHidden(rootFd, rootFd, app.c_str(), app, "gone", gone)) return fail(11, app, errno);
  if (::mkdirat(rootFd, app.c_str(), 0755) != 0 ||
      ::fchownat(rootFd, app.c_str(), user, group, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    ::unlinkat(rootFd, app.c_str(), AT_REMOVEDIR);
    ::renameat2(rootFd, gone.c_str(), rootFd, app.c_str(), RENAME_NOREPLACE);
    return fail(10, app, error);
  }
  if (!removeTree(rootFd, gone.c_str())) return fail(13, app, errno);
  return 0;
}

int bringBack(int rootFd, const std::string& app, uid_t user, bool system) {
  Fd standIn(openBeneath(rootFd, app.c_str(), O_RDONLY | O_DIRECTORY));
  struct stat status;
  if (standIn.fd < 0 || ::fstat(standIn.fd, &status) != 0 || status.st_uid != user)
    return refuse(app + " is not a stand-in of yours");
  Fd back(openBeneath(standIn.fd, kBackFolder, O_RDONLY | O_DIRECTORY));
  if (back.fd < 0 || ::fstatat(back.fd, app.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(status.st_mode))
    return refuse(app + " has not been unpacked beside its stand-in");

  // Out of the user's folder first: from here on only root can change what the walk sees.
  std::string unpacked, aside;
  if (!renameHidden(rootFd, back.fd, app.c_str(), app, "back", unpacked))
    return fail(11, app, errno);
  if (system) {
    Fd tree(openBeneath(rootFd, unpacked.c_str(), O_RDONLY | O_DIRECTORY));
    if (tree.fd < 0 || !giveToRoot(tree.fd)) {
      const int error = errno;
      removeTree(rootFd, unpacked.c_str());
      return fail(11, app, error);
    }
  }
  if (!renameHidden(rootFd, rootFd, app.c_str(), app, "aside", aside)) {
    const int error = errno;
    removeTree(rootFd, unpacked.c_str());
    return fail(12, app, error);
  }
  if (::renameat2(rootFd, unpacked.c_str(), rootFd, app.c_str(), RENAME_NOREPLACE) != 0) {
    const int error = errno;
    ::renameat2(rootFd, aside.c_str(), rootFd, app.c_str(), RENAME_NOREPLACE);
    removeTree(rootFd, unpacked.c_str());
    return fail(12, app, error);
  }
  removeTree(rootFd, aside.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string root = appsRoot();
  if (root.empty() || root.front() != '/') return refuse("no apps folder");
  if (argc != 3)
    return refuse("usage: brevanto-admin offload|bring-back|bring-back-system " + root + "/<app>");
  const std::string operation = argv[1], path = argv[2];
  const bool known =
      operation == "offload" || operation == "bring-back" || operation == "bring-back-system";
  if (!known) return refuse("unknown operation");
  // One component straight inside the apps folder, not one of the hidden names used here.
  const std::string prefix = root + "/";
  if (path.compare(0, prefix.size(), prefix) != 0) return refuse(path + " is not in " + root);
  const std::string app = path.substr(prefix.size());
  if (app.empty() || app.front() == '.' || app.find('/') != std::string::npos)
    return refuse(path + " is not an app in " + root);

  // pkexec names the user who asked; the stand-in's folder is given to that user.
  const char* caller = std::getenv("PKEXEC_UID");
  char* end = nullptr;
  const unsigned long uid = caller ? std::strtoul(caller, &end, 10) : 0;
  if (!caller || !*caller || *end) return refuse("not started by pkexec");
  Fd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (rootFd.fd < 0) return fail(2, root, errno);
  const auto user = static_cast<uid_t>(uid);
  if (operation == "offload") {
    const passwd* account = ::getpwuid(user);
    return offload(rootFd.fd, app, user, account ? account->pw_gid : static_cast<gid_t>(-1));
  }
  return bringBack(rootFd.fd, app, user, operation == "bring-back-system");
}
