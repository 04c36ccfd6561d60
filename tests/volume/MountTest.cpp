// The mounted drive as ordinary programs see it: coreutils, getfattr/setfattr and Python
// against a real FUSE mount of the built mountelle program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/config/DriveIdentity.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/engine/DriveStatus.h"
#include "DriveCore/platform/Places.h"
#include "support/EngineFixture.h"
#include "tests/volume/MountedDrive.h"
#include "tests/volume/SlowStoreMount.h"

namespace volume_test {
namespace {

// Python: await_recorded(catalog, name, size) waits (20 s at most) until the catalog file, as a
// kill would leave it, records a file of that name and size, and says whether it did.
constexpr const char* kAwaitRecorded = R"(
import sqlite3, time
def recorded(catalog, name, size):
    try:
        db = sqlite3.connect("file:" + catalog + "?mode=ro", uri=True)
        try:
            return db.execute("SELECT 1 FROM items WHERE name = ? AND size = ?",
                              (name, size)).fetchone() is not None
        finally:
            db.close()
    except sqlite3.Error:
        return False
def await_recorded(catalog, name, size):
    deadline = time.time() + 20
    while not recorded(catalog, name, size) and time.time() < deadline:
        time.sleep(0.01)
    return recorded(catalog, name, size)
)";
constexpr const char* kCatalog = "\"$0/../data/com.orvane.drive/drive/catalog.sqlite\"";

class MountTest : public MountedDriveTest {
 protected:
  std::optional<::drive::DriveStatus> status() const {
    std::ifstream file(drive->stateDir() + "/status.json");
    return ::drive::DriveStatus::decode(
        std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()));
  }
  // Whether the status lists every one of `names` among the recent files as uploaded, and
  // nothing as pending.
  bool uploaded(const std::vector<std::string>& names) const {
    const auto now = status();
    if (!now || now->pending != 0 || !now->uploading.empty()) return false;
    for (const std::string& name : names) {
      const auto& recent = now->recent.value_or(std::vector<::drive::RecentItem>{});
      if (std::none_of(recent.begin(), recent.end(), [&](const ::drive::RecentItem& item) {
            return item.path == name && item.uploaded;
          }))
        return false;
    }
    return true;
  }

  // The drive's store and key, as the mount program finds them.
  ::drive::DriveConfig::Opening parts() const {
    const std::string home = std::getenv("HOME");
    const ::drive::Places places(home, home + "/data", home + "/cache", home + "/config");
    const auto secrets =
        ::drive::DriveIdentity::secretStore(::drive::DriveIdentity::SecretBackend::file, places);
    return ::drive::DriveConfig::load(drive->stateDir()).openParts(drive->stateDir(), secrets);
  }
  // An engine on `stateDir` over the drive's store, stepped by hand.
  std::shared_ptr<::drive::Drive> openEngine(const std::string& stateDir) const {
    const auto opening = parts();
    ::drive::DriveOptions options;
    options.watchNetwork = false;
    ::drive::DriveEnvironment manual;
    manual.startWorker = false;
    return ::drive::Drive::open(stateDir, opening.store, opening.masterKey, options, manual);
  }
  // Another computer joining the drive: its catalog restored from the store alone.
  std::shared_ptr<::drive::Drive> openSecondMachine(testing_support::TempDir& home) const {
    const auto opening = parts();
    ::drive::Drive::restoreCatalog(home.file("drive"), *opening.store, opening.masterKey);
    return openEngine(home.file("drive"));
  }
};

TEST_F(MountTest, TheNamespaceBehavesAsPosixProgramsExpect) {
  mount();
  // The mount is the drive's, with the options the system's tools read.
  std::ifstream mounts("/proc/self/mountinfo");
  std::string all((std::istreambuf_iterator<char>(mounts)), {});
  EXPECT_NE(all.find(drive->mountPoint() + " "), std::string::npos);
  EXPECT_NE(all.find("fuse.orvanefs orvanefs:"), std::string::npos) << all;

  sh("mkdir docs && : > docs/Note.TXT && mkdir docs/inner");
  // Case-insensitive, case-preserving lookups.
  EXPECT_EQ(sh("ls docs/note.txt && ls -d DOCS/INNER"), "docs/note.txt\nDOCS/INNER\n");
  EXPECT_EQ(sh("ls docs"), "Note.TXT\ninner\n");

  EXPECT_EQ(sh("ln -s ../docs/Note.TXT docs/link && readlink docs/link && stat -c %F docs/link"),
            "../docs/Note.TXT\nsymbolic link\n");

  // What the volume refuses, with the errno names Linux programs expect.
  const std::string errors = sh(R"(python3 - <<'EOF'
import ctypes, errno, os
def name(call):
    try:
        call()
        return "ok"
    except OSError as e:
        return errno.errorcode[e.errno]
libc = ctypes.CDLL(None, use_errno=True)
def noreplace(a, b):
    if libc.renameat2(-100, a.encode(), -100, b.encode(), 1) != 0:
        e = ctypes.get_errno()
        raise OSError(e, os.strerror(e))
print("rmdir-full", name(lambda: os.rmdir("docs")))
print("link", name(lambda: os.link("docs/Note.TXT", "docs/hard")))
print("fifo", name(lambda: os.mkfifo("docs/fifo")))
print("noreplace", name(lambda: noreplace("docs/inner", "docs/NOTE.txt")))
print("exists", name(lambda: os.mkdir("docs/INNER")))
print("unlink-dir", name(lambda: os.unlink("docs/inner")))
print("rmdir-file", name(lambda: os.rmdir("docs/Note.TXT")))
print("xattr-other", name(lambda: os.getxattr("docs/Note.TXT", "trusted.x")))
print("xattr-set-other", name(lambda: os.setxattr("docs/Note.TXT", "trusted.x", b"1")))
st = os.statvfs(".")
print("statfs", st.f_bsize, st.f_blocks, st.f_namemax)
EOF)");
  EXPECT_EQ(errors,
            // Python names errno 95 ENOTSUP (on Linux it is EOPNOTSUPP too).
            "rmdir-full ENOTEMPTY\nlink ENOTSUP\nfifo ENOTSUP\nnoreplace EEXIST\n"
            "exists EEXIST\nunlink-dir EISDIR\nrmdir-file ENOTDIR\nxattr-other ENODATA\n"
            "xattr-set-other ENOTSUP\nstatfs 4096 262144 255\n");

  sh("rm docs/link docs/Note.TXT && rmdir docs/inner docs");
  EXPECT_EQ(sh("ls docs 2>&1 || true"), "ls: cannot access 'docs': No such file or directory\n");
}

TEST_F(MountTest, RenamesMoveAndReplaceAsRenameTwoSays) {
  mount();
  sh("mkdir a b && : > a/one && : > a/two && : > b/three");
  // A change of case alone never reaches a FUSE volume: the kernel finds both names on one
  // inode and treats the rename as done, so only moves are checked here.
  sh("mv a/one b/One && mv a/two a/Deux");
  EXPECT_EQ(sh("ls a b"), "a:\nDeux\n\nb:\nOne\nthree\n");
  sh("mv b/three b/one");  // over an existing name, in another case
  EXPECT_EQ(sh("ls b"), "one\n");
  EXPECT_EQ(sh(R"(python3 - <<'EOF'
import errno, os
for call in (lambda: os.rename("a", "b"), lambda: os.rename("a/Deux", "b")):
    try:
        call()
    except OSError as e:
        print(errno.errorcode[e.errno])
EOF)"),
            "ENOTEMPTY\nEISDIR\n");
  sh("mv a c");
  EXPECT_EQ(sh("ls -d c/deux"), "c/deux\n");
}

TEST_F(MountTest, AttributesAndExtendedAttributesReachTheCatalog) {
  mount();
  sh(": > f && chmod 640 f && touch -h -m -d '1960-06-01 12:00:00.25 UTC' f");
  EXPECT_EQ(sh("stat -c '%a %Y' f"), "640 -302443200\n");
  EXPECT_EQ(sh("python3 -c 'import os; print(os.stat(\"f\").st_mtime_ns)'"),
            "-302443199750000000\n");

  sh("setfattr -n user.colour -v red f && setfattr -n user.size -v 12 f");
  EXPECT_EQ(sh("getfattr --only-values -n user.colour f"), "red");
  EXPECT_EQ(sh("getfattr -d --absolute-names f | grep user. | sort"),
            "user.colour=\"red\"\nuser.size=\"12\"\n");
  sh("setfattr -x user.size f");
  EXPECT_EQ(sh(R"(python3 - <<'EOF'
import errno, os
def name(call):
    try:
        call()
        return "ok"
    except OSError as e:
        return errno.errorcode[e.errno]
print(name(lambda: os.getxattr("f", "user.size")))
print(name(lambda: os.setxattr("f", "user.colour", b"blue", os.XATTR_CREATE)))
print(name(lambda: os.setxattr("f", "user.shape", b"round", os.XATTR_REPLACE)))
print(name(lambda: os.removexattr("f", "user.shape")))
print(name(lambda: os.setxattr("f", "user.com.orvane.drive.stored", b"1")))
print(os.listxattr("f"))
EOF)"),
            "ENODATA\nEEXIST\nENODATA\nENODATA\nEPERM\n['user.colour']\n");
  // What was set is in the catalog: it survives a new mount.
  ASSERT_TRUE(drive->unmount());
  mount();
  EXPECT_EQ(sh("getfattr --only-values -n user.colour f; stat -c ' %a' f"), "red 640\n");
}

TEST_F(MountTest, ContentsBehaveAsPosixFilesDo) {
  mount();
  const std::string out = sh(R"(python3 - <<'EOF'
import os
with open("f", "wb") as f:
    f.write(b"0123456789")
    f.seek(20)
    f.write(b"end")                     # a hole is read back as zeros
with open("f", "r+b") as f:
    f.seek(2)
    f.write(b"AB")
print(open("f", "rb").read())
os.truncate("f", 4)
with open("f", "ab") as f:
    f.write(b"++")
print(open("f", "rb").read(), os.stat("f").st_size)

# Renamed over while open: the open file keeps what it had.
open("old", "wb").write(b"old")
reader = open("old", "rb")
open("new", "wb").write(b"new")
os.rename("new", "old")
print(reader.read(), open("old", "rb").read())
reader.close()

# Removed while open: still readable until closed.
open("gone", "wb").write(b"still here")
reader = open("gone", "rb")
os.unlink("gone")
print(reader.read(), os.path.exists("gone"))
reader.close()

# A large write arrives whole.
data = os.urandom(3 * 1024 * 1024 + 17)
open("big", "wb").write(data)
print(open("big", "rb").read() == data)
EOF)");
  EXPECT_EQ(out,
            "b'01AB456789\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00end'\n"
            "b'01AB++' 6\n"
            "b'old' b'new'\n"
            "b'still here' False\n"
            "True\n");
}

TEST_F(MountTest, WhatWasWrittenReadsBackAfterAnUnmountAndAMount) {
  mount();
  sh("python3 -c 'import os; open(\"doc.bin\", \"wb\").write(os.urandom(2500000))' && "
     "sha256sum doc.bin > ../doc.sum");
  ASSERT_TRUE(drive->unmount());
  mount();
  EXPECT_EQ(sh("sha256sum -c ../doc.sum"), "doc.bin: OK\n");
}

// A read at random inside a stored file hands the system the whole chunk it opened, so that the
// reads after it inside the chunk need the volume no more; a write, a cut and the system's own
// reads afterwards still see every byte as it now is.
TEST_F(MountTest, AChunkReadAtRandomServesTheReadsInsideItAndNeverHidesANewerWrite) {
  mount();
  sh("python3 -c 'import os; b = os.urandom(6 << 20); open(\"big.bin\", \"wb\").write(b); "
     "open(\"../big.copy\", \"wb\").write(b)'");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!uploaded({"big.bin"}) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(uploaded({"big.bin"}));
  ASSERT_TRUE(drive->unmount());  // the system's pages and the engine's memory start empty
  mount();
  const std::string out = sh(R"(python3 - <<'EOF'
import os, subprocess, time
def resident():
    out = subprocess.run(["fincore", "--bytes", "--raw", "--noheadings", "--output", "RES",
                          "big.bin"], capture_output=True, text=True).stdout.strip()
    return int(out or 0)
copy = bytearray(open("../big.copy", "rb").read())
f = os.open("big.bin", os.O_RDONLY)
chunk = 3 << 20
print("read", os.pread(f, 4096, chunk + 12345) == copy[chunk + 12345:chunk + 16441])
deadline = time.time() + 20
while resident() < (1 << 20) and time.time() < deadline:
    time.sleep(0.05)
print("whole chunk held", resident() >= (1 << 20))
same = all(os.pread(f, 4096, chunk + o) == copy[chunk + o:chunk + o + 4096]
           for o in range(0, 1 << 20, 65536 + 4096))
print("reads inside", same)
os.close(f)
f = os.open("big.bin", os.O_WRONLY)
os.pwrite(f, b"N" * 4096, chunk + 8192)
copy[chunk + 8192:chunk + 12288] = b"N" * 4096
os.close(f)
os.truncate("big.bin", chunk + 500000)
del copy[chunk + 500000:]
f = os.open("big.bin", os.O_RDONLY)
print("after write and cut", os.pread(f, 7 << 20, 0) == bytes(copy))
EOF)");
  EXPECT_EQ(out, "read True\nwhole chunk held True\nreads inside True\nafter write and cut True\n");
}

TEST_F(MountTest, WhatWasWrittenIsSealedInTheStore) {
  mount();
  const std::string marker = "plaintext-marker-7f3a9c";
  sh("python3 -c 'import sys; open(\"doc.txt\", \"w\").write(sys.argv[1] * 40000)' " + marker);
  // The engine uploads a file once it has been quiet for a while: wait for its pieces.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool stored = false;
  while (!stored && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::error_code error;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(drive->storeFolder() + "/c", error))
      if (entry.is_regular_file()) stored = true;
  }
  ASSERT_TRUE(stored) << "no piece reached the store";
  const CommandResult found = runCommand({"grep", "-rl", marker, drive->storeFolder()});
  EXPECT_EQ(found.status, 1) << "an object holds the plain text: " << found.output;
}

TEST_F(MountTest, AFileStillOpenByASecondWriterIsNotUploaded) {
  mount();
  // The first writer closes early; the file then stays quiet well past the time after which a
  // file nobody writes goes up. Only once the second writer closes may it go.
  const std::string out = sh(R"(python3 - "$0/../data/com.orvane.drive/drive/store/c" <<'EOF'
import os, sys, time
store = sys.argv[1]
def pieces():
    return sum(len(files) for _, _, files in os.walk(store))
first = open("shared.bin", "wb")
second = open("shared.bin", "r+b")
first.write(b"x" * 100000)
first.close()
time.sleep(4)
print("while open", pieces())
second.close()
deadline = time.time() + 20
while pieces() == 0 and time.time() < deadline:
    time.sleep(0.1)
print("after close", pieces() > 0)
EOF)");
  EXPECT_EQ(out, "while open 0\nafter close True\n");
}

// A new file's working copy is named while the answer to its create travels, before any write;
// one that nothing writes goes back among the spares once the file is closed.
TEST_F(MountTest, ANewFilesWorkingCopyIsReadiedAtItsCreateAndGivenBackUnwritten) {
  mount();
  auto becomes = [](const std::string& path, bool present) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::filesystem::exists(path) != present &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::filesystem::exists(path) == present;
  };
  const std::string file = drive->mountPoint() + "/new.txt";
  const int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  struct stat info {};
  ASSERT_EQ(::fstat(fd, &info), 0);
  const std::string copy = drive->stateDir() + "/staging/" + std::to_string(info.st_ino);
  EXPECT_TRUE(becomes(copy, true));
  ::close(fd);
  EXPECT_TRUE(becomes(copy, false));
  EXPECT_EQ(sh("stat -c %s new.txt; echo more >> new.txt; cat new.txt"), "0\nmore\n");
}

TEST_F(MountTest, ALongListingReadsEveryPage) {
  mount();
  sh("mkdir many && cd many && i=0; while [ $i -lt 600 ]; do : > f$i; i=$((i+1)); done");
  // 600 entries plus "." and "..", listed with their attributes over several pages.
  EXPECT_EQ(sh("ls -la many | grep -c '^-rw'"), "600\n");
  EXPECT_EQ(sh("ls -a many | wc -l"), "602\n");
  EXPECT_EQ(sh("ls many | sort | uniq -d"), "");
  // Still there after an unmount and a new mount.
  ASSERT_TRUE(drive->unmount());
  mount();
  EXPECT_EQ(sh("ls many | wc -l"), "600\n");
}

TEST_F(MountTest, MountFailuresAreReportedWithTheirReason) {
  mount();
  CommandResult second = drive->mount();
  EXPECT_NE(second.status, 0);
  EXPECT_NE(second.output.find("This drive is already mounted"), std::string::npos)
      << second.output;
  ASSERT_TRUE(drive->unmount());

  CommandResult nowhere =
      runCommand({MountedDrive::programPath(), drive->stateDir(), drive->mountPoint() + "/none"});
  EXPECT_NE(nowhere.status, 0);
  EXPECT_EQ(nowhere.output, "mountelle: cannot mount at " + drive->mountPoint() + "/none\n");
  EXPECT_TRUE(drive->waitUntilReleased());

  std::filesystem::rename(drive->stateDir() + "/config.json", drive->stateDir() + "/saved.json");
  CommandResult missing = drive->mount();
  EXPECT_NE(missing.status, 0);
  EXPECT_EQ(missing.output.rfind("mountelle: load failed: DriveError(" + std::to_string(ENOENT), 0),
            0u)
      << missing.output;

  std::ofstream(drive->stateDir() + "/config.json") << "{\"version\": 1}";
  CommandResult bad = drive->mount();
  EXPECT_NE(bad.status, 0);
  EXPECT_EQ(bad.output.rfind("mountelle: load failed: ", 0), 0u) << bad.output;
  EXPECT_FALSE(drive->daemonPid()) << "a failed mount leaves no process behind";
}

TEST_F(MountTest, AKilledProgramRecoversAtTheNextMount) {
  mount();
  sh("mkdir kept && python3 -c 'import os; open(\"kept/doc\", \"wb\").write(os.urandom(300000))' "
     "&& sha256sum kept/doc > ../doc.sum");
  // Unsynced changes reach the catalog with the next group commit, a moment after the write:
  // only what it has recorded is promised to outlive a kill.
  ASSERT_EQ(sh(std::string("python3 - ") + kCatalog + " <<'EOF'\n" + kAwaitRecorded +
               "import sys\nprint(await_recorded(sys.argv[1], 'doc', 300000))\nEOF"),
            "True\n");
  const int pid = drive->daemonPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  ASSERT_TRUE(drive->waitUntilReleased());
  EXPECT_LT(open(drive->mountPoint().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), 0);
  EXPECT_EQ(errno, ENOTCONN);

  // The stale mount point is cleared (not mounted over), what was written is there, and its
  // upload goes ahead.
  mount();
  EXPECT_EQ(MountedDrive::mountsAt(drive->mountPoint()), 1);
  EXPECT_EQ(sh("sha256sum -c ../doc.sum"), "kept/doc: OK\n");
  const std::string uploaded = sh(R"(python3 - "$0/../data/com.orvane.drive/drive/store/c" <<'EOF'
import os, sys, time
deadline = time.time() + 20
while not any(files for _, _, files in os.walk(sys.argv[1])) and time.time() < deadline:
    time.sleep(0.1)
print(any(files for _, _, files in os.walk(sys.argv[1])))
EOF)");
  EXPECT_EQ(uploaded, "True\n");
}

// The program killed a moment after a file was shortened without a sync (open with O_TRUNC
// and a shorter write; ftruncate), before the catalog's record of it reached the disk: after
// the next mount the file reads what was last written, uploads, and a second machine on the
// store sees the same. (An uploaded file rewritten so is in the engine's tests.)
TEST_F(MountTest, AKillRightAfterAnUnsyncedShrinkKeepsWhatWasLastWritten) {
  // Writes `name` in the mount, lets the catalog record it, shortens it by `shrink` (Python,
  // with `name` and the first bytes `first`), keeps the expected bytes in ../<name>.new and
  // kills the program right after the last call returned.
  auto shrinkAndKill = [&](const std::string& name, const std::string& shrink) {
    const int pid = drive->daemonPid();
    ASSERT_GT(pid, 0);
    const std::string killed = sh(R"(python3 - "$0/.." )" + std::to_string(pid) + " " + name +
                                  " " + kCatalog + R"( <<'EOF'
import os, signal, sys
out, pid, name, catalog = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
)" + kAwaitRecorded + R"(
first = os.urandom(300000)
with open(name, "wb") as f:
    f.write(first)
if not await_recorded(catalog, name, len(first)):
    sys.exit("the catalog never recorded the first version")
)" + shrink + R"(
os.kill(pid, signal.SIGKILL)
print("killed")
EOF)");
    ASSERT_EQ(killed, "killed\n");
    ASSERT_TRUE(drive->waitUntilReleased());
    mount();
  };
  mount();
  shrinkAndKill("rewritten.bin", R"(
new = os.urandom(1000)
open(out + "/" + name + ".new", "wb").write(new)
with open(name, "wb") as f:
    f.write(new))");
  if (HasFatalFailure()) return;
  shrinkAndKill("cut.bin", R"(
open(out + "/" + name + ".new", "wb").write(first[:100000])
fd = os.open(name, os.O_WRONLY)
os.ftruncate(fd, 100000)
os.close(fd))");
  if (HasFatalFailure()) return;

  EXPECT_EQ(sh("cmp rewritten.bin ../rewritten.bin.new && cmp cut.bin ../cut.bin.new && echo same"),
            "same\n");
  EXPECT_TRUE(waitFor(20, [&] {
    return uploaded({"rewritten.bin", "cut.bin"});
  })) << "the files did not upload after the remount";
  const auto after = status();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->lastError, std::nullopt);
  ASSERT_TRUE(drive->unmount());

  // The first machine publishes, and a second one restored from the store reads the same.
  {
    auto first = openEngine(drive->stateDir());
    first->snapshotNow();
    first->shutdown();
  }
  testing_support::TempDir other;
  auto second = openSecondMachine(other);
  for (const std::string name : {"rewritten.bin", "cut.bin"}) {
    SCOPED_TRACE(name);
    auto found = second->lookup(::drive::Catalog::rootID, name);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->state, ::drive::ItemState::clean);
    EXPECT_TRUE(::drive::stringOf(second->read(found->id, 0, 1 << 20)) ==
                testing_support::readText(drive->mountPoint() + "/../" + name + ".new"))
        << "the second machine reads other bytes";
  }
  second->shutdown();
}

// A person ejects to take the drive to another computer: what changed just before the eject
// is there, though the drive had not yet waited the quiet time it publishes after.
TEST_F(MountTest, AComputerOpenedRightAfterAnEjectHasTheChangesMadeJustBeforeIt) {
  mount();
  sh("mkdir -p notes/old && echo draft > notes/draft.txt && ln -s draft.txt notes/link && "
     "mv notes/old notes/archive && rm notes/draft.txt && echo final > notes/final.txt");
  ASSERT_TRUE(drive->unmount());
  const auto last = status();
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->unpublished) << "the eject left changes unpublished";

  testing_support::TempDir other;
  auto second = openSecondMachine(other);
  const auto notes = second->lookup(::drive::Catalog::rootID, "notes");
  ASSERT_TRUE(notes);
  for (const std::string name : {"archive", "link", "final.txt"})
    EXPECT_TRUE(second->lookup(notes->id, name)) << name;
  for (const std::string name : {"old", "draft.txt"})
    EXPECT_FALSE(second->lookup(notes->id, name)) << name;
  const auto final = second->lookup(notes->id, "final.txt");
  ASSERT_TRUE(final);
  EXPECT_EQ(::drive::stringOf(second->read(final->id, 0, 100)), "final\n");
  second->shutdown();
}

TEST_F(MountTest, SigtermUnmountsAndReleasesTheDrive) {
  mount();
  const int pid = drive->daemonPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_TRUE(drive->waitUntilReleased());
  EXPECT_EQ(MountedDrive::mountsAt(drive->mountPoint()), 0);
}

}  // namespace
}  // namespace volume_test
