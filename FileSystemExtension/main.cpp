// mountelle <state dir> <mount point>: mounts one drive as a FUSE file system.
//
// The process forks before any thread exists. The child loads the drive, mounts it and runs
// the file system until it is unmounted; it tells the parent over a pipe whether the mount
// succeeded, and the parent exits 0, or 1 with the reason on standard error. The child holds
// an exclusive flock on the state directory for the mount's life, so a second mount of the
// same drive fails at once.
#define FUSE_USE_VERSION 314
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "DriveCore/common/Errors.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/config/DriveIdentity.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/engine/DriveOptions.h"
#include "DriveCore/sqlite/SQLiteDB.h"
#include "FileSystemExtension/DriveEngineAdapter.h"
#include "FileSystemExtension/DriveVolume.h"
#include "FileSystemExtension/FuseVolume.h"
#include "FileSystemExtension/SharedTree.h"

extern char** environ;

namespace {

using mountelle::DriveVolume;
using mountelle::FuseVolume;

constexpr const char* kReady = "ready";

// A failure to report to the parent as the mount's reason.
struct MountFailure {
  std::string text;
};

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// A mount point whose FUSE program was killed answers ENOTCONN to every call; it is detached
// before mounting again.
void clearStaleMount(const std::string& mountPoint) {
  // Opening the folder always reaches the file system; a stat could be answered from the
  // kernel's cache for a moment after the program died.
  const int fd = open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return;
  }
  if (errno != ENOTCONN) return;
  syslog(LOG_INFO, "clearing a stale mount");
  if (geteuid() == 0) {
    umount2(mountPoint.c_str(), MNT_DETACH);
    return;
  }
  const char* argv[] = {"fusermount3", "-u", "-z", mountPoint.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "fusermount3", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

int lockStateDirectory(const std::string& stateDir) {
  const int fd = open(stateDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw drive::DriveError(errno, "cannot open the state directory");
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    if (error == EWOULDBLOCK)
      throw MountFailure{"This drive is already mounted: another mountelle holds " + stateDir};
    throw drive::DriveError(error, "cannot lock the state directory");
  }
  return fd;  // held until the process ends
}

// The child's whole life: returns its exit status. Writes one report to `reportFd` (kReady,
// or the reason) and closes it.
int runMount(const std::string& stateDir, const std::string& mountPoint, int reportFd) {
  // Reads pass 1 MiB chunks between threads many times a second. Left to its defaults, the
  // allocator maps each one fresh (or gives a thread's freed memory back to the system), and
  // every chunk then costs 256 page faults and as many zeroed pages before its first byte.
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // Each pool the allocator adds for a busy thread keeps its own free memory: with one for every
  // thread that ever uploaded, a copy of a million files left most of 250 MiB free in them.
  mallopt(M_ARENA_MAX, 2);
  // The catalog's statements allocate on every create and write, from many threads.
  drive::SQLiteDB::keepNoAllocationStatistics();
  std::shared_ptr<drive::Drive> engine;
  try {
    drive::DriveConfig config = drive::DriveConfig::load(stateDir);
    lockStateDirectory(stateDir);
    clearStaleMount(mountPoint);
    drive::DriveConfig::Opening parts = config.openParts(stateDir, drive::DriveIdentity::secrets());
    drive::DriveOptions options;
    if (config.cacheBudgetBytes != 0) options.cacheBudget = config.cacheBudgetBytes;
    if (config.quotaBytes != 0) options.quotaBytes = config.quotaBytes;
    options.enforceQuota = config.enforcesQuota();
    // Unmounting already gave pending uploads their 5 s; a put still blocked in the store
    // after that is not waited for again (it resumes at the next mount).
    drive::Drive::Environment environment;
    environment.shutdownBound = std::chrono::milliseconds(500);
    engine =
        drive::Drive::open(stateDir, parts.store, parts.masterKey, options, std::move(environment));
    syslog(LOG_INFO, "loaded drive %s", config.driveID.c_str());

    auto adapter = std::make_shared<mountelle::DriveEngineAdapter>(engine);
    DriveVolume volume(
        adapter,
        std::make_shared<mountelle::ListedSharedTree>(stateDir, mountelle::ListedSharedTree::cacheBudget),
        getuid(), getgid());
    FuseVolume glue(volume, [&] {
      volume.unmount();  // at most 5 s for pending uploads
      adapter->setOnRemoteChange({});
      engine->shutdown();
    });

    const std::string mountOptions =
        "subtype=" + std::string(drive::DriveIdentity::fileSystemName) +
        ",fsname=" + drive::DriveIdentity::fileSystemName + ":" + config.driveID +
        ",default_permissions";
    const char* argv[] = {"mountelle", "-o", mountOptions.c_str()};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
    fuse_session* session =
        fuse_session_new(&args, &FuseVolume::operations(), sizeof(fuse_lowlevel_ops), &glue);
    if (session == nullptr) throw MountFailure{"cannot start the file system"};
    if (fuse_set_signal_handlers(session) != 0) {
      fuse_session_destroy(session);
      throw MountFailure{"cannot install signal handlers"};
    }
    if (fuse_session_mount(session, mountPoint.c_str()) != 0) {
      fuse_remove_signal_handlers(session);
      fuse_session_destroy(session);
      throw MountFailure{"cannot mount at " + mountPoint};
    }
    glue.startNotices(session);
    adapter->setOnRemoteChange([&glue](const std::vector<mountelle::ItemID>& changed,
                                       const std::vector<mountelle::ItemID>& removed) {
      glue.remoteChanged(changed, removed);
    });
    syslog(LOG_INFO, "mount");
    writeAll(reportFd, kReady);
    close(reportFd);

    fuse_loop_config* loop = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(loop, 16);
    fuse_loop_cfg_set_idle_threads(loop, 4);
    fuse_session_loop_mt(session, loop);
    fuse_loop_cfg_destroy(loop);

    // Unmounted, or a signal ended the loop: flush, stop notices, shut the engine down, then
    // take the mount away (a signal leaves it in place until here).
    glue.stopNotices();
    glue.finish();
    fuse_remove_signal_handlers(session);
    fuse_session_unmount(session);
    fuse_session_destroy(session);
    syslog(LOG_INFO, "unload");
    return 0;
  } catch (const MountFailure& failure) {
    syslog(LOG_ERR, "load failed: %s", failure.text.c_str());
    writeAll(reportFd, failure.text);
  } catch (const std::exception& error) {
    syslog(LOG_ERR, "load failed: %s", error.what());
    writeAll(reportFd, std::string("load failed: ") + error.what());
  }
  if (engine) engine->shutdown();
  close(reportFd);
  return 1;
}

constexpr const char* kHelp =
    "Usage: mountelle STATE-DIR MOUNT-POINT\n"
    "Mounts a Brevanto drive through FUSE.\n"
    "\n"
    "Mounts the drive whose state directory is STATE-DIR at MOUNT-POINT and serves it until\n"
    "it is unmounted (fusermount3 -u MOUNT-POINT). The app starts it; a person may too. It\n"
    "ends once the drive is mounted, or with the reason on standard error when it is not.\n"
    "\n"
    "Options:\n"
    "  --help                      print this help and end\n"
    "  --version                   print the version and end\n"
    "\n"
    "Exit status:\n"
    "  0                           the drive is mounted\n"
    "  1                           it is not; standard error says why\n"
    "  2                           an option it does not take, or not two arguments\n"
    "\n"
    "Environment:\n"
    "  BREVANTO_SECRET_STORE       where the drive's keys are kept: secret-service (the\n"
    "                              default) or file (files under\n"
    "                              ~/.local/share/com.orvane.drive/secrets)\n"
    "  XDG_DATA_HOME               in place of ~/.local/share\n"
    "\n"
    "Files:\n"
    "  STATE-DIR/config.json       the drive's configuration, which the app wrote\n"
    "  STATE-DIR/settings.json     the upload speed and cache budget, read again when it\n"
    "                              changes\n"
    "  STATE-DIR/status.json       what the drive reports to the app\n"
    "  STATE-DIR/catalog.sqlite    the drive's catalog\n"
    "\n"
    "See also: Brevanto(1), fusermount3(1)\n";

// "--help" and "--version" answer at once; any other option, or a count of arguments other
// than two, is refused with 2. None when the mount goes on.
std::optional<int> answerArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (argument == "--version") {
      std::printf("mountelle %s\n", BREVANTO_VERSION);
      return 0;
    }
    if (argument.size() > 1 && argument[0] == '-') {
      std::fprintf(stderr, "mountelle: unknown option %s\nTry 'mountelle --help'.\n",
                   argument.c_str());
      return 2;
    }
  }
  if (argc != 3) {
    std::fputs("Usage: mountelle STATE-DIR MOUNT-POINT\nTry 'mountelle --help'.\n", stderr);
    return 2;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = answerArguments(argc, argv)) return *status;
  std::error_code error;
  const std::string stateDir = std::filesystem::absolute(argv[1], error).lexically_normal();
  const std::string mountPoint = std::filesystem::absolute(argv[2], error).lexically_normal();

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    std::perror("mountelle: pipe");
    return 1;
  }
  // Fork before anything starts a thread: the engine, libsecret and libfuse all do.
  const pid_t child = fork();
  if (child < 0) {
    std::perror("mountelle: fork");
    return 1;
  }
  if (child > 0) {
    close(fds[1]);
    const std::string report = readAll(fds[0]);
    close(fds[0]);
    if (report == kReady) return 0;
    int status = 0;
    waitpid(child, &status, 0);
    std::fprintf(stderr, "mountelle: %s\n",
                 report.empty() ? "the mount ended before it was ready" : report.c_str());
    return 1;
  }

  close(fds[0]);
  // The file system outlives the command that started it: leave its session and let go of
  // its terminal and pipes, so that a caller waiting for the command's output is not held.
  setsid();
  // Hold no folder busy: every path in use is absolute.
  if (chdir("/") != 0) return 1;
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) close(null);
  }
  openlog("com.orvane.drive.fs", LOG_PID, LOG_USER);
  // The usual soft limit of 1,024 descriptors is a shell's default, not this program's need:
  // copies, chunk caches and the store's connections all take descriptors. The hard limit is
  // what the system allows.
  struct rlimit files {};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &files) != 0) syslog(LOG_WARNING, "cannot raise the file limit");
  }
  const int status = runMount(stateDir, mountPoint, fds[1]);
  // The engine is shut down and its files closed; an upload thread it no longer waited for
  // may still sit in the store's client, which the process's static destructors must not
  // pull away from under it.
  std::_Exit(status);
}
