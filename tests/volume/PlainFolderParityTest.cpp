// The mounted drive next to a plain folder: the same script run in both must print the same,
// and what it prints is also checked against what POSIX programs expect.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TempDir.h"
#include "tests/volume/MountedDrive.h"

namespace volume_test {
namespace {

// Uses a plain folder as the yardstick: a script that fails or prints something unexpected there
// points at the script or the host, while a difference between the two outputs points at the
// mount. Tests call mount() before inBoth, because sh() works inside the mount point.
class PlainFolderParityTest : public MountedDriveTest {
 protected:
  // Runs `script` in a fresh plain folder and in the mount; answers the mount's output.
  std::string inBoth(const std::string& script) {
    const std::string plainFolder = plain.file("folder");
    // Only the plain folder is emptied here. A second call within one test would still find the
    // first script's files on the mount, so its names must differ.
    std::filesystem::remove_all(plainFolder);
    std::filesystem::create_directories(plainFolder);
    const CommandResult inPlain = runShell(plainFolder, script);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(inPlain.status, 0) << inPlain.output;
    const std::string onMount = sh(script);
    EXPECT_EQ(onMount, inPlain.output) << "the mount differs from a plain folder";
    return onMount;
  }

  testing_support::TempDir plain;
};

TEST_F(PlainFolderParityTest, OpeningWithTruncationCutsTheOldContents) {
  mount();
  // The raw string and the quoted 'EOF' pass backslashes and dollar signs to Python untouched.
  // Each file starts with 100000 bytes, so a tail that was not cut would show in the length.
  const std::string out = inBoth(R"(python3 - <<'EOF'
import os, subprocess
def big(name):
    fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    os.write(fd, b"x" * 100000)
    os.close(fd)
def show(label, name):
    data = open(name, "rb").read()
    print(label, len(data), data[:12])

big("shell")
subprocess.run(["sh", "-c", "echo hi > shell"], check=True)
show("shell", "shell")

big("copied")
open("short", "wb").write(b"short")
subprocess.run(["cp", "short", "copied"], check=True)
show("cp", "copied")

big("python")
open("python", "w").write("hi")
show("python", "python")

big("append")
fd = os.open("append", os.O_WRONLY | os.O_TRUNC | os.O_APPEND)
os.write(fd, b"hi")
os.lseek(fd, 0, os.SEEK_SET)
os.write(fd, b"yo")
os.close(fd)
show("trunc-append", "append")

big("readonly")
os.close(os.open("readonly", os.O_RDONLY | os.O_TRUNC))
show("rdonly-trunc", "readonly")

# Another descriptor holds the file open and reads it while it is cut and written again.
big("held")
reader = open("held", "rb", buffering=0)
print("before", len(reader.read(10)))
fd = os.open("held", os.O_WRONLY | os.O_TRUNC)
print("after cut", reader.read(10), os.fstat(reader.fileno()).st_size)
os.write(fd, b"new")
os.close(fd)
reader.seek(0)
print("after write", reader.read(), os.fstat(reader.fileno()).st_size)
reader.close()
show("held", "held")
EOF)");
  // With O_APPEND the seek to 0 does not matter: "yo" lands after "hi", giving 4 bytes. The held
  // reader stands at offset 10 when the file shrinks to 0, so it reads nothing until it seeks
  // back.
  EXPECT_EQ(out,
            "shell 3 b'hi\\n'\n"
            "cp 5 b'short'\n"
            "python 2 b'hi'\n"
            "trunc-append 4 b'hiyo'\n"
            "rdonly-trunc 0 b''\n"
            "before 10\n"
            "after cut b'' 0\n"
            "after write b'new' 3\n"
            "held 3 b'new'\n");

  // The engine stored the cut files, not just the kernel's view of them.
  ASSERT_TRUE(drive->unmount());
  // unmount() has already waited for the old program to release the state directory, so a new one
  // can take it over.
  mount();
  EXPECT_EQ(sh("stat -c '%n %s' shell copied python append readonly held"),
            "shell 3\ncopied 5\npython 2\nappend 4\nreadonly 0\nheld 3\n");
}

TEST_F(PlainFolderParityTest, NamesLongerThan255BytesAreRefused) {
  mount();
  // The limit counts bytes, not characters, hence fills of 1 to 4 UTF-8 bytes. For "c" and a
  // 3-byte fill at 255, named() adds 84 fills to reach 253 bytes, then two "z"; at 256 it adds 85
  // fills and no "z".
  const std::string out = inBoth(R"(python3 - <<'EOF'
import errno, os
os.mkdir("names")  # away from what the drive keeps in its root
os.chdir("names")
def named(prefix, fill, length):
    name = prefix
    while len((name + fill).encode()) <= length:
        name += fill
    return name + "z" * (length - len(name.encode()))
def result(call):
    try:
        call()
        return "ok"
    except OSError as e:
        return errno.errorcode[e.errno]
def create(name):
    os.close(os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))
def rename(name):
    create("source")
    try:
        os.rename("source", name)
    finally:
        if os.path.exists("source"):
            os.unlink("source")
operations = {
    "create": create,
    "mkdir": os.mkdir,
    "symlink": lambda name: os.symlink("target", name),
    "rename": rename,
    "lookup": os.stat,
}
for fill in ("a", "\u00e9", "\u20ac", "\U0001F600"):
    for length in (255, 256):
        for prefix, (operation, call) in zip("cdsrl", operations.items()):
            name = named(prefix, fill, length)
            assert len(name.encode()) == length
            print(operation, len(fill.encode()), length, result(lambda: call(name)))
print(sorted(len(name.encode()) for name in os.listdir(".")))
EOF)");
  // Built apart from the plain folder's output, so an error common to both sides is noticed too.
  // The loops must keep the script's order: width, length, operation.
  std::string expected;
  for (int width : {1, 2, 3, 4}) {
    for (int length : {255, 256}) {
      for (const char* operation : {"create", "mkdir", "symlink", "rename", "lookup"}) {
        // Length is decided first, as even a lookup of 256 bytes is refused for its name. At 255
        // the lookup's own prefix "l" makes a name that nothing created, hence ENOENT.
        const std::string answer = length == 256          ? "ENAMETOOLONG"
                                   : std::string(operation) == "lookup" ? "ENOENT"
                                                                      : "ok";
        expected += std::string(operation) + " " + std::to_string(width) + " " +
                    std::to_string(length) + " " + answer + "\n";
      }
    }
  }
  // Each of the 4 widths leaves a file, a folder, a link and a renamed file of 255 bytes.
  expected += "[";
  // Written as Python prints a list. A "source" left by a refused rename would appear as 6, and a
  // refused name that was made after all as 256.
  for (int i = 0; i < 16; ++i) expected += std::string(i ? ", " : "") + "255";
  expected += "]\n";
  EXPECT_EQ(out, expected);
}

TEST_F(PlainFolderParityTest, AnOpenFileWhoseNameWentHasNoLinks) {
  mount();
  const std::string out = inBoth(R"(python3 - <<'EOF'
import os
fd = os.open("gone", os.O_WRONLY | os.O_CREAT, 0o644)
os.write(fd, b"abc")
print("named", os.fstat(fd).st_nlink)
os.unlink("gone")
print("removed", os.fstat(fd).st_nlink, os.fstat(fd).st_size)
os.close(fd)

old = open("old", "wb")
old.write(b"old")
old.flush()
open("new", "wb").write(b"new")
os.rename("new", "old")
print("replaced", os.fstat(old.fileno()).st_nlink, os.stat("old").st_nlink)
old.close()
EOF)");
  // An open descriptor outlives its name: the removed file has 0 links but keeps its 3 bytes.
  // After the rename, the old descriptor reports 0 links and the path, now the new file, reports
  // 1.
  EXPECT_EQ(out, "named 1\nremoved 0 3\nreplaced 0 1\n");
}

}  // namespace
}  // namespace volume_test
