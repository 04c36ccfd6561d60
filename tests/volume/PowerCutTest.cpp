// Below the page cache: the drive's state folder on an ext4 of the test's own (an image on a
// loop device), cut with the file system's shutdown ioctl without a log flush right after each
// promise a careful program relies on, or the mount program killed there; then the disk is
// mounted again (its journal replayed), the drive too, and every promised change is there.
//
// BREVANTO_CUT_ROUNDS=N repeats each kind N times; BREVANTO_CUT_CONTROL=1 runs the same kinds
// on the ext4 itself first, as the yardstick of what the disk keeps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/types.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/sqlite/SQLiteDB.h"
#include "support/TempDir.h"
#include "tests/volume/MountedDrive.h"

namespace volume_test {
namespace {

namespace fs = std::filesystem;

// The file system's "going down" call (ext4 and xfs share it); without a log flush, what the
// journal has not committed is lost as in a power cut.
constexpr unsigned long kShutdown = _IOR('X', 125, __u32);
constexpr __u32 kWithoutLogFlush = 0x2;

void orThrow(bool ok, const std::string& what) {
  if (!ok) throw std::system_error(errno, std::generic_category(), what);
}

void run(const std::vector<std::string>& argv) {
  const CommandResult result = runCommand(argv);
  if (result.status != 0)
    throw std::runtime_error(argv.front() + " ended with " + std::to_string(result.status) + ": " +
                             result.output);
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void syncPath(const std::string& path, bool folder) {
  const int fd = ::open(path.c_str(), (folder ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
  orThrow(fd >= 0, "open " + path);
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  orThrow(synced, "fsync " + path);
}

void writeFile(const std::string& path, const std::string& text, bool dataOnly = false) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  orThrow(fd >= 0, "create " + path);
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const bool synced = written && (dataOnly ? ::fdatasync(fd) : ::fsync(fd)) == 0;
  ::close(fd);
  orThrow(synced, "write and sync " + path);
}

// What one kind of promise makes in its folder of the drive, and what must be there after.
// What `make` gives back stays open until the disk is gone, as a program cut off holds it.
using Held = std::shared_ptr<void>;
struct Promise {
  const char* name;
  std::function<Held(const std::string& folder)> make;
  std::function<void(const std::string& folder)> check;
  // Only for sync(2), which the kernel never passes to a FUSE program: what the catalog has
  // committed before the call is what it promises.
  bool waitsForTheCatalog = false;
};

// A database inside the drive, written as SQLite writes it: each commit promised durable.
Held inSqlite(const std::string& folder, const std::string& mode) {
  auto db = std::make_shared<::drive::SQLiteDB>(folder + "/notes.db");
  db->exec(mode + "CREATE TABLE notes (n INTEGER PRIMARY KEY, text TEXT);");
  for (int n = 1; n <= 3; ++n)
    db->exec("BEGIN; INSERT INTO notes (text) VALUES ('note " + std::to_string(n) + "'); COMMIT;");
  return db;
}

void sqliteKept(const std::string& folder) {
  ::drive::SQLiteDB db(folder + "/notes.db");
  auto text = [&](const std::string& sql) {
    auto rows =
        db.query(sql, {}, [](sqlite3_stmt* s) { return ::drive::SQLiteDB::columnText(s, 0); });
    return rows.empty() ? std::string() : rows.front();
  };
  EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(text("SELECT count(*) FROM notes"), "3");
  EXPECT_EQ(text("SELECT text FROM notes WHERE n = 3"), "note 3");
}

const std::vector<Promise>& promises() {
  static const std::vector<Promise> all = {
      {"a file's fsync",
       [](const std::string& f) -> Held {
         writeFile(f + "/file", "kept\n");
         return nullptr;
       },
       [](const std::string& f) { EXPECT_EQ(readAll(f + "/file"), "kept\n"); }},
      {"a file's fdatasync",
       [](const std::string& f) -> Held {
         writeFile(f + "/file", "kept\n", true);
         return nullptr;
       },
       [](const std::string& f) { EXPECT_EQ(readAll(f + "/file"), "kept\n"); }},
      {"a folder's fsync after mkdir",
       [](const std::string& f) -> Held {
         orThrow(::mkdir((f + "/made").c_str(), 0755) == 0, "mkdir");
         syncPath(f + "/made", true);
         syncPath(f, true);
         return nullptr;
       },
       [](const std::string& f) { EXPECT_TRUE(fs::is_directory(f + "/made")); }},
      {"a folder's fsync after symlink",
       [](const std::string& f) -> Held {
         orThrow(::symlink("somewhere", (f + "/link").c_str()) == 0, "symlink");
         syncPath(f, true);
         return nullptr;
       },
       [](const std::string& f) {
         std::error_code error;
         EXPECT_EQ(fs::read_symlink(f + "/link", error), "somewhere") << error.message();
       }},
      {"a folder's fsync after an empty create",
       [](const std::string& f) -> Held {
         const int fd = ::open((f + "/empty").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
         orThrow(fd >= 0, "create");
         ::close(fd);
         syncPath(f, true);
         return nullptr;
       },
       [](const std::string& f) {
         std::error_code error;
         EXPECT_EQ(fs::file_size(f + "/empty", error), 0u) << error.message();
       }},
      {"a folder's fsync after a rename over the target (the safe save)",
       [](const std::string& f) -> Held {
         writeFile(f + "/target", "old\n");
         writeFile(f + "/target.tmp", "new\n");
         syncPath(f, true);
         orThrow(::rename((f + "/target.tmp").c_str(), (f + "/target").c_str()) == 0, "rename");
         syncPath(f, true);
         return nullptr;
       },
       [](const std::string& f) {
         EXPECT_EQ(readAll(f + "/target"), "new\n");
         EXPECT_FALSE(fs::exists(f + "/target.tmp"));
       }},
      {"a folder's fsync after an unlink",
       [](const std::string& f) -> Held {
         writeFile(f + "/gone", "old\n");
         syncPath(f, true);
         orThrow(::unlink((f + "/gone").c_str()) == 0, "unlink");
         syncPath(f, true);
         return nullptr;
       },
       [](const std::string& f) { EXPECT_FALSE(fs::exists(f + "/gone")); }},
      {"sync",
       [](const std::string& f) -> Held {
         orThrow(::mkdir((f + "/made").c_str(), 0755) == 0, "mkdir");
         std::ofstream(f + "/made/file") << "kept\n";
         return nullptr;
       },
       [](const std::string& f) { EXPECT_EQ(readAll(f + "/made/file"), "kept\n"); }, true},
      {"SQLite in rollback-journal mode",
       [](const std::string& f) {
         return inSqlite(f, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA;");
       },
       sqliteKept},
      {"SQLite in WAL mode",
       [](const std::string& f) {
         return inSqlite(f, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
       },
       sqliteKept},
  };
  return all;
}

int fromEnvironment(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

// An ext4 of the test's own on a loop device, mounted at `at`.
class CutDisk {
 public:
  static bool available(std::string* why) {
    if (::geteuid() != 0) {
      *why = "a loop device needs root";
      return false;
    }
    if (::access("/dev/loop-control", W_OK) != 0) {
      *why = "no loop devices here";
      return false;
    }
    return true;
  }

  explicit CutDisk(std::string at) : at_(std::move(at)) {
    std::ofstream(image_.file("disk.img")).close();
    // Sparse: room past the engine's reserve of free space, and little written by the format.
    fs::resize_file(image_.file("disk.img"), 4ull << 30);
    const CommandResult attached =
        runCommand({"losetup", "--find", "--show", image_.file("disk.img")});
    if (attached.status != 0) throw std::runtime_error("losetup: " + attached.output);
    device_ = attached.output.substr(0, attached.output.find('\n'));
    run({"mkfs.ext4", "-q", "-F", "-N", "16384", "-J", "size=16", "-E",
         "lazy_itable_init=0,lazy_journal_init=0", device_});
    fs::create_directories(at_);
    mount();
  }
  ~CutDisk() {
    if (mounted_) runCommand({"umount", "-l", at_});
    if (!device_.empty()) runCommand({"losetup", "-d", device_});
  }

  // The power goes: nothing the journal has not committed reaches the disk.
  void cut() {
    const int fd = ::open(at_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    orThrow(fd >= 0, "open the disk");
    __u32 flags = kWithoutLogFlush;
    const bool down = ::ioctl(fd, kShutdown, &flags) == 0;
    ::close(fd);
    orThrow(down, "shut the disk down");
  }
  // Power back: the file system mounted again, its journal replayed.
  void remount() {
    // A killed program's last threads may still be closing its files.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    CommandResult result = runCommand({"umount", at_});
    while (result.status != 0 && result.output.find("busy") != std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      result = runCommand({"umount", at_});
    }
    if (result.status != 0) throw std::runtime_error("umount: " + result.output);
    mounted_ = false;
    mount();
  }

 private:
  void mount() {
    run({"mount", device_, at_});
    mounted_ = true;
  }

  testing_support::TempDir image_;
  std::string at_;
  std::string device_;
  bool mounted_ = false;
};

enum class End { cut, kill };

class PowerCutTest : public ::testing::TestWithParam<End> {
 protected:
  void SetUp() override {
    REQUIRE_FUSE_OR_SKIP();
    std::string why;
    if (!CutDisk::available(&why)) {
      const char* ci = std::getenv("CI");
      if (ci != nullptr && std::string(ci) == "true")
        FAIL() << "a loop device is needed in CI: " << why;
      GTEST_SKIP() << why;
    }
    // The drive's state folder (with its local store) lives on the disk that is cut.
    drive = std::make_unique<MountedDrive>(
        [this](const std::string& home) { disk = std::make_unique<CutDisk>(home + "/data"); });
  }
  void TearDown() override {
    if (drive) {
      if (const int pid = drive->daemonPid(); pid > 0) ::kill(pid, SIGKILL);
      drive->dropDeadMount();
    }
    disk.reset();
  }

  void mount() {
    const CommandResult result = drive->mount();
    ASSERT_EQ(result.status, 0) << result.output;
  }
  // Until the killed program is gone: its leader a zombie and no other thread left (who
  // reaps it is not ours to wait for).
  static void waitGone(int pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const std::string proc = "/proc/" + std::to_string(pid);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string line = readAll(proc + "/stat");
      const auto end = line.rfind(')');
      if (line.empty() || end == std::string::npos) return;
      std::error_code error;
      const auto threads =
          std::distance(fs::directory_iterator(proc + "/task", error), fs::directory_iterator());
      if (line.compare(end, 3, ") Z") == 0 && threads <= 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Until the catalog (read as the app reads it) holds `path` with `size` bytes committed.
  bool committed(const std::string& path, std::uint64_t size) {
    ::drive::Catalog reader(drive->stateDir() + "/catalog.sqlite",
                            ::drive::Catalog::Mode::readOnly);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      ::drive::ItemID at = ::drive::Catalog::rootID;
      std::optional<::drive::ItemRecord> found;
      for (const auto& part : fs::path(path)) {
        found = reader.lookup(at, part.string());
        if (!found) break;
        at = found->id;
      }
      if (found && found->size == size) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::unique_ptr<CutDisk> disk;
  std::unique_ptr<MountedDrive> drive;
};

TEST_P(PowerCutTest, EveryPromisedChangeIsThereAfterwards) {
  const int rounds = fromEnvironment("BREVANTO_CUT_ROUNDS", 1);
  const std::string plain = drive->stateDir() + "/../plain";
  if (GetParam() == End::cut && fromEnvironment("BREVANTO_CUT_CONTROL", 0) != 0) {
    int case_ = 0;
    for (int round = 0; round < rounds; ++round) {
      for (const Promise& promise : promises()) {
        SCOPED_TRACE(std::string("ext4 alone: ") + promise.name);
        const std::string folder = plain + "/" + std::to_string(++case_);
        fs::create_directories(folder);
        syncPath(folder, true);
        syncPath(plain, true);
        Held held = promise.make(folder);
        if (promise.waitsForTheCatalog) ::sync();
        disk->cut();
        held.reset();
        disk->remount();
        promise.check(folder);
      }
    }
  }

  mount();
  int case_ = 0;
  for (int round = 0; round < rounds; ++round) {
    for (const Promise& promise : promises()) {
      SCOPED_TRACE(promise.name);
      const std::string name = std::to_string(++case_);
      const std::string folder = drive->mountPoint() + "/" + name;
      // The kind's folder itself is made durable first: the promise is about what follows.
      ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
      syncPath(drive->mountPoint(), true);
      const int pid = drive->daemonPid();
      ASSERT_GT(pid, 0);
      // Then the end comes right after the promise returned, before anything the engine does
      // in its own time.
      Held held = promise.make(folder);
      if (promise.waitsForTheCatalog) {
        ASSERT_TRUE(committed(name + "/made/file", 5));
        ::sync();
      }
      if (GetParam() == End::cut) disk->cut();
      ::kill(pid, SIGKILL);
      waitGone(pid);
      held.reset();
      drive->dropDeadMount();
      if (GetParam() == End::cut) disk->remount();
      mount();
      promise.check(folder);
    }
  }
  EXPECT_TRUE(drive->unmount());
}

INSTANTIATE_TEST_SUITE_P(ByCutOrKill, PowerCutTest, ::testing::Values(End::cut, End::kill),
                         [](const auto& info) { return info.param == End::cut ? "Cut" : "Kill"; });

}  // namespace
}  // namespace volume_test
