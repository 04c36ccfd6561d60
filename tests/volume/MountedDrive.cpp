/*
 * Builds a throwaway home holding a drive's config and key, then mounts and unmounts that drive by
 * running external commands. These go through runCommand, which hands on this process's
 * environment, so the constructor must have set it before a mount. mounted_ remembers that a mount
 * made here still needs undoing, while mountsAt asks the kernel what is really there. The
 * program's end is judged by the lock on the state directory, since a mount can be gone before its
 * program has finished.
 */
#include "tests/volume/MountedDrive.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "DriveCore/common/Uuid.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/config/DriveSecrets.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/platform/FileSecretStore.h"
#include "DriveCore/platform/Places.h"
#include "tests/support/LockHolder.h"

extern char** environ;

namespace volume_test {

CommandResult runCommand(const std::vector<std::string>& argv) {
  // timeout stops a hung command after 30 s and answers 124; a command it cannot find gives 127.
  // Status -1 is left only when timeout itself could not be spawned.
  std::vector<std::string> bounded = {"timeout", "30"};
  bounded.insert(bounded.end(), argv.begin(), argv.end());
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  std::vector<char*> args;
  for (const std::string& arg : bounded) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While this process held the write end too, the loop below would never see end of file. Reading
  // comes before waitpid, or a command with more output than the pipe holds would block until its
  // time ran out.
  close(fds[1]);
  CommandResult result;
  if (failed == 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) result.output.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  close(fds[0]);
  return result;
}

CommandResult runShell(const std::string& folder, const std::string& script) {
  // The folder travels as $0, so spaces or quotes in it need no escaping. With set -e a failed cd
  // ends the script before it works in the wrong folder.
  return runCommand({"sh", "-c", "set -e; cd \"$0\"; " + script, folder});
}

// prepareHome has to run before anything is written: a file system mounted at the data folder
// later would hide the config.
MountedDrive::MountedDrive(const std::function<void(const std::string&)>& prepareHome) {
  const std::string home = home_.path();
  if (prepareHome) prepareHome(home);
  // The program finds its secrets as the user's processes do: through the environment.
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("BREVANTO_SECRET_STORE", "file", 1);
  drive::Places places(home, home + "/data", home + "/cache", home + "/config");
  stateDir_ = places.stateDir().string();
  mountPoint_ = home + "/Drive";
  std::filesystem::create_directories(mountPoint_);
  const std::string driveID = drive::newUUIDString();
  drive::DriveConfig config(driveID, "Drive", drive::DriveConfig::Local{"store"}, 0, 1ull << 30);
  config.save(stateDir_);
  drive::DriveSecrets(drive::FileSecretStore(places.secretsFolder()), driveID)
      .setMasterKey(drive::MasterKey::generate());
}

MountedDrive::~MountedDrive() {
  if (mounted_) unmount();
  // Whatever a failed test left there (a stale mount of a killed program) goes too, so that
  // the temporary home can be removed.
  if (mountsAt(mountPoint_) > 0) runCommand({"fusermount3", "-u", "-z", mountPoint_});
}

int MountedDrive::mountsAt(const std::string& mountPoint) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  int count = 0;
  // Each mount has its own line, so two stacked mounts count 2. The spaces around the path keep
  // /tmp/a/Drive from matching /tmp/a/Drive2; the path itself must contain none, as the kernel
  // writes a space as \040.
  while (std::getline(mounts, line))
    if (line.find(" " + mountPoint + " ") != std::string::npos) ++count;
  return count;
}

std::string MountedDrive::programPath() {
  return std::string(BREVANTO_BINARY_DIR) + "/FileSystemExtension/mountelle";
}

bool MountedDrive::fuseAvailable(std::string* why) {
  const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *why = "/dev/fuse cannot be opened";
    return false;
  }
  close(fd);
  if (runCommand({"fusermount3", "-V"}).status != 0) {
    *why = "fusermount3 is missing";
    return false;
  }
  return true;
}

CommandResult MountedDrive::mount() {
  CommandResult result = runCommand({programPath(), stateDir_, mountPoint_});
  if (result.status == 0) mounted_ = true;
  return result;
}

// The paths reach sh as $0 and $@, outside the script text. exec keeps the limit and puts the
// program in the shell's place; if ulimit fails, the program is not started.
CommandResult MountedDrive::mountWithFileLimit(int files) {
  CommandResult result =
      runCommand({"sh", "-c", "ulimit -n " + std::to_string(files) + " && exec \"$0\" \"$@\"",
                  programPath(), stateDir_, mountPoint_});
  if (result.status == 0) mounted_ = true;
  return result;
}

bool MountedDrive::unmount() {
  // A failure says which half failed, so that a rare one under load can be told apart.
  CommandResult unmounted = runCommand({"fusermount3", "-u", mountPoint_});
  // Another program may look into the drive for a moment (a folder walk of a test beside
  // this one, under load): a drive still busy after a few seconds is a failure.
  for (int attempt = 0; unmounted.status != 0 && attempt < 25 &&
                        unmounted.output.find("busy") != std::string::npos;
       ++attempt) {
    // At most 25 waits, about 5 s in all, and only while the output says busy; another error ends
    // the loop at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    unmounted = runCommand({"fusermount3", "-u", mountPoint_});
  }
  const bool done = unmounted.status == 0;
  if (done)
    mounted_ = false;
  else
    std::fprintf(stderr, "fusermount3 -u ended with %d: %s\n", unmounted.status,
                 unmounted.output.c_str());
  const bool released = waitUntilReleased();
  if (!released) {
    const int pid = daemonPid();
    std::fprintf(stderr, "the file-system program (pid %d) still holds the drive\n", pid);
    // Where it waits, so that a rare hang under load can be found from one failed run.
    if (pid > 0) std::fprintf(stderr, "%s\n", testing_support::threadStacks(pid).c_str());
  }
  return released && done;
}

// A lazy unmount works even while open files still refer to the dead mount. Clearing mounted_
// keeps the destructor from trying a plain unmount afterwards.
void MountedDrive::dropDeadMount() {
  if (mountsAt(mountPoint_) > 0) runCommand({"fusermount3", "-u", "-z", mountPoint_});
  mounted_ = false;
}

int MountedDrive::daemonPid() const { return testing_support::lockHolder(stateDir_); }

bool MountedDrive::waitUntilReleased() const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = open(stateDir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Closing also gives up the lock this probe may just have taken, which would otherwise stand
    // in the way of the next mount.
    close(fd);
    if (free) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace volume_test
