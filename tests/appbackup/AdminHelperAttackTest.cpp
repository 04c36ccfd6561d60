// The root helper attacked by the user who called it: another uid (a forked child) prepares
// and races what it hands the helper, as a program of theirs could while the password dialog
// is up. The helper's test build runs on a temporary apps folder; the race runs its
// operations in-process, thousands of times.
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DriveCore/appbackup/OffloadAdmin.h"
#include "DriveCore/platform/privileged/AdminOperations.h"
#include "appbackup/AppBackupTestKit.h"
#include "support/OtherUser.h"
#include "support/TempDir.h"

// Named: the test build compiles this program's files as one unit.
namespace admin_attack {

namespace fs = std::filesystem;
using testing_support::OtherUser;

constexpr uid_t kSomeoneElse = 4242;

struct stat statusOf(const std::string& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status;
}

// Names in the apps folder that begin with a dot: the helper leaves none behind.
std::vector<std::string> hiddenIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().front() == '.')
      names.push_back(entry.path().filename().string());
  return names;
}

// Relative path -> owner, mode and what it holds (a file's bytes, a link's text); the bytes
// of no fifo are read.
std::map<std::string, std::string> treeOf(const std::string& top) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    const std::string path = entry.path().string();
    const struct stat status = statusOf(path);
    std::string held;
    if (S_ISREG(status.st_mode)) held = appbackup_test::readFile(path);
    if (S_ISLNK(status.st_mode)) held = fs::read_symlink(path).string();
    tree[path.substr(top.size())] =
        std::to_string(status.st_uid) + " " + std::to_string(status.st_mode) + " " + held;
  }
  return tree;
}

bool writes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Makes `depth` folders, each inside the one before, in the folder `at` (no allocation: the
// other user's child runs it).
bool nest(const char* at, int depth) {
  int fd = ::open(at, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; fd >= 0 && level < depth; ++level) {
    const int inner =
        ::mkdirat(fd, "d", 0755) == 0 ? ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    ::close(fd);
    fd = inner;
  }
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool put(const char* path, const char* text, mode_t mode) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const bool whole =
      ::write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
  return ::close(fd) == 0 && whole && ::fchmodat(AT_FDCWD, path, mode, 0) == 0;
}

struct HelperAttack : ::testing::Test {
  testing_support::TempDir root;
  std::string apps = root.file("opt"), outside = root.file("outside");
  std::string victim = outside + "/Victim", secret = victim + "/secret";
  std::string app = apps + "/Tool", back = app + "/" + drive::kAdminBackFolder,
              unpacked = back + "/Tool";

  void SetUp() override {
    // The other user reaches the apps folder by path, as they reach /opt.
    ::chmod(root.path().c_str(), 0755);
    fs::create_directories(apps);
    fs::create_directories(victim);
    ::chmod(apps.c_str(), 0755);
    ::chmod(outside.c_str(), 0755);
    ::chmod(victim.c_str(), 0755);
    appbackup_test::writeFile(secret, "someone else's");
    ::chown(secret.c_str(), kSomeoneElse, kSomeoneElse);
    ::chmod(secret.c_str(), 0666);
  }
  drive::AdminOutcome run(const std::string& operation, const std::string& path,
                          uid_t caller = OtherUser::kId) {
    return drive::detail::runCollectingErrors({"/usr/bin/env", "-i", "BREVANTO_ADMIN_ROOT=" + apps,
                                               "PKEXEC_UID=" + std::to_string(caller),
                                               BREVANTO_ADMIN_TESTROOT, operation, path});
  }
  // A root-owned app offloaded by the other user: its place is now their empty folder.
  void offloadForTheOtherUser(const std::string& place) {
    appbackup_test::writeFile(place + "/bin/tool", "the app as it was");
    const auto outcome = run("offload", place);
    ASSERT_EQ(outcome.status, 0) << outcome.errorText;
    ASSERT_EQ(statusOf(place).st_uid, OtherUser::kId);
  }
  void expectTheVictimUntouched() {
    EXPECT_EQ(appbackup_test::readFile(secret), "someone else's");
    EXPECT_EQ(statusOf(secret).st_uid, kSomeoneElse);
    EXPECT_EQ(statusOf(secret).st_mode & 07777, 0666u);
    EXPECT_EQ(std::distance(fs::directory_iterator(victim), fs::directory_iterator()), 1);
  }
};

TEST_F(HelperAttack, TheSystemFormHandsRootOnlyItsOwnFilesWhateverTheUserPreparedAndHeld) {
  offloadForTheOtherUser(app);
  const std::string bin = unpacked + "/bin", tool = bin + "/tool", share = unpacked + "/share",
                    notes = share + "/notes", data = unpacked + "/data.txt",
                    setid = unpacked + "/setid", shared = unpacked + "/shared",
                    kept = unpacked + "/kept", keptFile = kept + "/group-only";
  const std::string runLink = unpacked + "/run-link", escape = unpacked + "/escape";
  // What the other user can still do once root has the app: each bit a write that went through.
  const std::string placed[] = {app + "/bin/tool", app + "/data.txt", app + "/shared",
                                app + "/share/notes"};
  const std::string newFile = app + "/bin/new", newFolder = app + "/share/new",
                    binPlaced = app + "/bin";
  OtherUser user([&](const OtherUser::Line& line) {
    bool made = ::mkdir(back.c_str(), 0700) == 0 && ::mkdir(unpacked.c_str(), 0755) == 0 &&
                ::mkdir(bin.c_str(), 0777) == 0 && ::chmod(bin.c_str(), 0777) == 0 &&
                ::mkdir(share.c_str(), 0755) == 0 && put(tool.c_str(), "tool", 0755) &&
                put(notes.c_str(), "notes", 0644) && put(data.c_str(), "data", 0666) &&
                put(setid.c_str(), "setid", 04755) && ::mkdir(kept.c_str(), 0750) == 0 &&
                ::chmod(kept.c_str(), 0750) == 0 && put(keptFile.c_str(), "kept", 0640) &&
                ::setxattr(notes.c_str(), "user.note", "mine", 4, 0) == 0 &&
                // Another user's 0666 file, under a second name in the tree.
                ::link(secret.c_str(), shared.c_str()) == 0 &&
                ::symlink("bin/tool", runLink.c_str()) == 0 &&
                ::symlink(victim.c_str(), escape.c_str()) == 0;
    // Held across the call, to write through afterwards.
    const int held = ::open(data.c_str(), O_WRONLY | O_CLOEXEC);
    if (!made || held < 0 || !line.say() || !line.hear()) return 100;
    // Their own removed file still takes it.
    if (::pwrite(held, "evil", 4, 0) != 4) return 99;
    int wrote = 0;
    for (int i = 0; i < 4; ++i)
      if (writes(placed[i])) wrote |= 1 << i;
    const int created = ::open(newFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (created >= 0) {
      wrote |= 1 << 4;
      ::close(created);
    }
    if (::mkdir(newFolder.c_str(), 0755) == 0) wrote |= 1 << 5;
    if (::chmod(binPlaced.c_str(), 0777) == 0) wrote |= 1 << 6;
    return wrote;
  });
  ASSERT_TRUE(user.hear());
  // ACL entries naming the user on a file and on a folder (with one handed down to new files).
  const std::string setfacl = "/usr/bin/setfacl";
  ASSERT_TRUE(fs::exists(setfacl)) << "the acl package is not installed";
  for (const auto& [entries, path] : {std::pair<std::string, std::string>{"u:48173:rwx", tool},
                                      {"u:48173:rwx,d:u:48173:rwx", share},
                                      {"u:48173:rwx", bin}}) {
    const auto set = drive::detail::runCollectingErrors({setfacl, "-m", entries, path});
    ASSERT_EQ(set.status, 0) << set.errorText;
  }

  const auto outcome = run("bring-back-system", app);
  ASSERT_EQ(outcome.status, 0) << outcome.errorText;
  ASSERT_TRUE(user.say());
  EXPECT_EQ(user.finish(), 0) << "bits of the writes the other user could still make";

  // Everything at the app's place was made by root, with a mode it chose and nothing else:
  // nothing is writable but by root, and nothing more open than it was.
  const std::pair<std::string, mode_t> modes[] = {{"", 0755},
                                                  {"bin", 0755},
                                                  {"bin/tool", 0755},
                                                  {"share", 0755},
                                                  {"share/notes", 0644},
                                                  {"data.txt", 0644},
                                                  {"setid", 0755},
                                                  {"shared", 0644},
                                                  {"kept", 0750},
                                                  {"kept/group-only", 0640}};
  for (const auto& [name, mode] : modes) {
    const std::string path = name.empty() ? app : app + "/" + name;
    const struct stat status = statusOf(path);
    EXPECT_EQ(status.st_uid, 0u) << name;
    EXPECT_EQ(status.st_gid, 0u) << name;
    EXPECT_EQ(status.st_mode & 07777, mode) << name;
    EXPECT_EQ(::llistxattr(path.c_str(), nullptr, 0), 0)
        << name << ": an ACL or attribute came along";
  }
  EXPECT_EQ(appbackup_test::readFile(app + "/bin/tool"), "tool");
  EXPECT_EQ(appbackup_test::readFile(app + "/data.txt"), "data")
      << "the held descriptor wrote into root's file";
  EXPECT_EQ(appbackup_test::readFile(app + "/shared"), "someone else's");
  EXPECT_NE(statusOf(app + "/shared").st_ino, statusOf(secret).st_ino) << "a hard link was kept";
  expectTheVictimUntouched();
  EXPECT_EQ(fs::read_symlink(app + "/run-link"), "bin/tool");
  EXPECT_EQ(fs::read_symlink(app + "/escape"), victim);
  EXPECT_EQ(statusOf(app + "/escape").st_uid, 0u);
  EXPECT_FALSE(fs::exists(app + "/" + drive::kAdminBackFolder));
  EXPECT_TRUE(hiddenIn(apps).empty());
}

TEST_F(HelperAttack, WhatTheSystemFormCannotCopyIsRefusedAndTheStandInAndTheCopyStay) {
  const std::string file = unpacked + "/bin/tool", pipe = unpacked + "/bin/pipe";
  struct Case {
    const char* name;
    std::function<bool()> arrange;  // run as the other user
    int status;
    std::string text;
  };
  const Case cases[] = {
      {"a fifo", [&] { return ::mkfifo(pipe.c_str(), 0644) == 0; }, 2,
       "Tool/bin/pipe is not a file, a folder or a link"},
      {"folders nested one deeper than the bound",
       [&] { return nest((unpacked + "/bin").c_str(), drive::kAdminDeepest); }, 2,
       "Tool has folders nested more than 512 deep"},
      {"a file its user cannot read", [&] { return ::chmod(file.c_str(), 0) == 0; }, 11,
       "Tool/bin/tool: Permission denied"},
  };
  for (const Case& c : cases) {
    fs::remove_all(app);
    offloadForTheOtherUser(app);
    ASSERT_EQ(OtherUser::run([&] {
                return ::mkdir(back.c_str(), 0755) == 0 && ::mkdir(unpacked.c_str(), 0755) == 0 &&
                               ::mkdir((unpacked + "/bin").c_str(), 0755) == 0 &&
                               put(file.c_str(), "tool", 0755) && c.arrange()
                           ? 0
                           : 1;
              }),
              0)
        << c.name;
    const auto before = treeOf(app);
    const auto outcome = run("bring-back-system", app);
    EXPECT_EQ(outcome.status, c.status) << c.name;
    EXPECT_EQ(outcome.errorText, c.text) << c.name;
    EXPECT_TRUE(treeOf(app) == before) << c.name;
    EXPECT_EQ(statusOf(app).st_uid, OtherUser::kId) << c.name;
    EXPECT_TRUE(hiddenIn(apps).empty()) << c.name;
  }
}

// Root's copy of a sparse file keeps its holes: a file of 2 GiB that uses a few blocks takes
// no more blocks in root's copy, and reads the same.
TEST_F(HelperAttack, TheSystemFormKeepsTheHolesOfASparseFile) {
  offloadForTheOtherUser(app);
  constexpr off_t kSize = off_t{2} << 30;
  const std::string sparse = unpacked + "/data.img";
  const auto writeAt = [](int fd, const char* text, off_t at) {
    const auto length = static_cast<ssize_t>(std::strlen(text));
    return ::pwrite(fd, text, static_cast<std::size_t>(length), at) == length;
  };
  ASSERT_EQ(OtherUser::run([&] {
              if (::mkdir(back.c_str(), 0755) != 0 || ::mkdir(unpacked.c_str(), 0755) != 0)
                return 1;
              const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
              const bool made = fd >= 0 && writeAt(fd, "start", 0) &&
                                writeAt(fd, "middle", kSize / 2) && ::ftruncate(fd, kSize) == 0;
              return made && ::close(fd) == 0 ? 0 : 1;
            }),
            0);
  const struct stat original = statusOf(sparse);
  ASSERT_LT(original.st_blocks * 512, 1 << 20) << "this file system keeps no holes";

  const auto outcome = run("bring-back-system", app);
  ASSERT_EQ(outcome.status, 0) << outcome.errorText;
  const struct stat copy = statusOf(app + "/data.img");
  EXPECT_EQ(copy.st_uid, 0u);
  EXPECT_EQ(copy.st_size, kSize);
  EXPECT_LE(copy.st_blocks, original.st_blocks) << "root's copy filled in holes";
  const int fd = ::open((app + "/data.img").c_str(), O_RDONLY | O_CLOEXEC);
  char start[5], middle[6], hole[4] = {1, 1, 1, 1};
  EXPECT_EQ(::pread(fd, start, sizeof start, 0), 5);
  EXPECT_EQ(::pread(fd, middle, sizeof middle, kSize / 2), 6);
  EXPECT_EQ(::pread(fd, hole, sizeof hole, kSize / 4), 4);
  ::close(fd);
  EXPECT_EQ(std::string(start, 5), "start");
  EXPECT_EQ(std::string(middle, 6), "middle");
  EXPECT_EQ(std::string(hole, 4), std::string(4, '\0'));
  EXPECT_TRUE(hiddenIn(apps).empty());
}

// A caller who holds folders of the stand-in open and keeps adding files through them while
// the app comes back cannot keep its removal from ending: each folder is made root's before it
// is emptied, so the work folder goes and nothing stays hidden in the apps folder, every time.
TEST_F(HelperAttack, FilesAddedToTheStandInWhileItGoesLeaveNothingBehind) {
  for (int attempt = 0; attempt < 7; ++attempt) {
    const char* operation = attempt < 5 ? "bring-back-system" : "bring-back";
    fs::remove_all(app);
    offloadForTheOtherUser(app);
    const std::string junk = app + "/junk";
    OtherUser filler([&](const OtherUser::Line& line) {
      if (::mkdir(back.c_str(), 0755) != 0 || ::mkdir(unpacked.c_str(), 0755) != 0 ||
          !put((unpacked + "/tool").c_str(), "tool", 0755) || ::mkdir(junk.c_str(), 0755) != 0)
        return 100;
      const int held[] = {::open(app.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                          ::open(junk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                          ::open(back.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
      for (const int fd : held)
        if (fd < 0) return 101;
      if (!line.say()) return 102;
      char name[32];
      for (long n = 0; n < 50'000'000 && !((n & 63) == 0 && line.told()); ++n) {
        std::snprintf(name, sizeof name, "f%ld", n);
        const int made = ::openat(held[n % 3], name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (made >= 0) ::close(made);
        if (n % 7 == 0) ::mkdirat(held[n % 3], name, 0755);
      }
      return 0;
    });
    ASSERT_TRUE(filler.hear()) << operation;
    const auto outcome = run(operation, app);
    ASSERT_TRUE(filler.say());
    EXPECT_EQ(filler.finish(), 0) << operation;
    EXPECT_EQ(outcome.status, 0) << operation << ": " << outcome.errorText;
    EXPECT_EQ(appbackup_test::readFile(app + "/tool"), "tool") << operation;
    EXPECT_FALSE(fs::exists(junk)) << operation;
    EXPECT_TRUE(hiddenIn(apps).empty()) << operation << ": " << hiddenIn(apps).front();
  }
}

// Root takes the stand-in apart no further than its user could: a folder of someone else's in
// it, or of root's (as a folder the user could write to could have been moved in), keeps what
// the user could not remove, and the helper says the stand-in was not wholly removed.
TEST_F(HelperAttack, WhatTheUserCouldNotRemoveIsNotRemovedForThem) {
  for (const uid_t owner : {static_cast<uid_t>(kSomeoneElse), uid_t{0}}) {
    fs::remove_all(app);
    for (const std::string& hidden : hiddenIn(apps)) fs::remove_all(apps + "/" + hidden);
    offloadForTheOtherUser(app);
    const std::string theirs = app + "/theirs", kept = theirs + "/kept", file = kept + "/file";
    ASSERT_EQ(OtherUser::run([&] {
                return ::mkdir(back.c_str(), 0755) == 0 && ::mkdir(unpacked.c_str(), 0755) == 0 &&
                               put((unpacked + "/tool").c_str(), "tool", 0755) &&
                               ::mkdir(theirs.c_str(), 0777) == 0 &&
                               ::chmod(theirs.c_str(), 0777) == 0
                           ? 0
                           : 1;
              }),
              0);
    // A folder the user may write to, with a folder in it that they may not.
    ::chown(theirs.c_str(), owner, owner);
    fs::create_directories(kept);
    appbackup_test::writeFile(file, "not theirs");
    ::chown(kept.c_str(), owner, owner);
    ::chown(file.c_str(), owner, owner);
    ::chmod(kept.c_str(), 0755);

    const auto outcome = run("bring-back-system", app);
    EXPECT_EQ(outcome.status, 13) << owner << ": " << outcome.errorText;
    EXPECT_EQ(appbackup_test::readFile(app + "/tool"), "tool") << owner;
    const std::vector<std::string> hidden = hiddenIn(apps);
    ASSERT_EQ(hidden.size(), 1u) << owner;
    const std::string left = apps + "/" + hidden[0] + "/Tool/theirs/kept";
    EXPECT_EQ(appbackup_test::readFile(left + "/file"), "not theirs") << owner;
    EXPECT_EQ(statusOf(left + "/file").st_uid, owner);
    EXPECT_EQ(statusOf(left).st_uid, owner);
  }
}

// The copy takes no more than the room its disk has left for users: an app that does not fit
// beside the user's copy is refused before root's copy fills the disk, and nothing of it stays.
class HelperAttackOnASmallDisk : public HelperAttack {
 protected:
  void SetUp() override {
    fs::create_directories(apps);
    ASSERT_EQ(::mount("tmpfs", apps.c_str(), "tmpfs", 0, "size=24m"), 0) << "needs root";
    mounted_ = true;
    HelperAttack::SetUp();
  }
  void TearDown() override {
    if (mounted_) ::umount2(apps.c_str(), MNT_DETACH);
  }
  bool mounted_ = false;
};

TEST_F(HelperAttackOnASmallDisk, ACopyThatWouldNotFitIsRefusedBeforeItFillsTheDisk) {
  offloadForTheOtherUser(app);
  const std::string big = unpacked + "/big";
  ASSERT_EQ(OtherUser::run([&] {
              static char block[65536];
              if (::mkdir(back.c_str(), 0755) != 0 || ::mkdir(unpacked.c_str(), 0755) != 0)
                return 1;
              const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
              for (int i = 0; fd >= 0 && i < 14 * 16; ++i)
                if (::write(fd, block, sizeof block) != static_cast<ssize_t>(sizeof block)) return 1;
              return fd >= 0 && ::close(fd) == 0 ? 0 : 1;
            }),
            0);
  struct statvfs before {};
  ASSERT_EQ(::statvfs(apps.c_str(), &before), 0);
  const auto standIn = appbackup_test::snapshot(app);
  const auto outcome = run("bring-back-system", app);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.errorText, "there is no room for Tool/big on its disk");
  struct statvfs after {};
  ASSERT_EQ(::statvfs(apps.c_str(), &after), 0);
  EXPECT_EQ(after.f_bfree, before.f_bfree);
  EXPECT_TRUE(appbackup_test::snapshot(app) == standIn);
  EXPECT_TRUE(hiddenIn(apps).empty());
}

TEST_F(HelperAttack, AStandInNestedDeeperThanTheBoundIsStillWhollyRemoved) {
  for (const char* operation : {"bring-back", "bring-back-system"}) {
    fs::remove_all(app);
    offloadForTheOtherUser(app);
    const std::string junk = app + "/junk";
    ASSERT_EQ(OtherUser::run([&] {
                return ::mkdir(back.c_str(), 0755) == 0 && ::mkdir(unpacked.c_str(), 0755) == 0 &&
                               put((unpacked + "/tool").c_str(), "tool", 0755) &&
                               ::mkdir(junk.c_str(), 0755) == 0 &&
                               nest(junk.c_str(), drive::kAdminDeepest + 64) &&
                               ::chmod(junk.c_str(), 0555) == 0
                           ? 0
                           : 1;
              }),
              0);
    const auto outcome = run(operation, app);
    EXPECT_EQ(outcome.status, 0) << operation << ": " << outcome.errorText;
    EXPECT_EQ(appbackup_test::readFile(app + "/tool"), "tool") << operation;
    EXPECT_FALSE(fs::exists(junk)) << operation;
    EXPECT_TRUE(hiddenIn(apps).empty()) << operation;
  }
  EXPECT_EQ(statusOf(app).st_uid, 0u) << "the -system form came last";
}

TEST_F(HelperAttack, TheUserOwnedFormMovesOnlyTheFolderOfTheirsThatWasOpened) {
  offloadForTheOtherUser(app);
  // Not a folder of theirs: a link, and a folder of someone else's.
  ASSERT_EQ(OtherUser::run([&] {
              return ::mkdir(back.c_str(), 0755) == 0 &&
                             ::symlink(victim.c_str(), unpacked.c_str()) == 0
                         ? 0
                         : 1;
            }),
            0);
  const auto before = appbackup_test::snapshot(app);
  for (const char* operation : {"bring-back", "bring-back-system"}) {
    const auto outcome = run(operation, app);
    EXPECT_EQ(outcome.status, 2) << operation;
    EXPECT_EQ(outcome.errorText, "Tool has not been unpacked beside its stand-in");
    EXPECT_TRUE(appbackup_test::snapshot(app) == before) << operation;
  }
  fs::remove(unpacked);
  fs::create_directory(unpacked);
  ::chown(unpacked.c_str(), kSomeoneElse, kSomeoneElse);
  EXPECT_EQ(run("bring-back", app).status, 2);
  EXPECT_EQ(statusOf(unpacked).st_uid, kSomeoneElse);
  EXPECT_EQ(statusOf(app).st_uid, OtherUser::kId);
  expectTheVictimUntouched();
  EXPECT_TRUE(hiddenIn(apps).empty());
}

// Removes a small tree with plain calls (links are removed, never followed).
int removeEntry(const char* path, const struct stat*, int kind, FTW*) {
  return kind == FTW_DP ? ::rmdir(path) : ::unlink(path);
}
bool removeTree(const std::string& path) {
  return ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

// The other user swaps the unpacked folder for a link to a folder of someone else's, back and
// forth as fast as it can, while the helper brings the app back again and again. Whatever the
// moment, the app's place holds the stand-in, their own folder (the user-owned form) or root's
// own copy of it (the -system form): never a link, never the victim's folder or anything of
// root's made from it, and nothing hidden stays.
TEST_F(HelperAttack, ASwapOfTheUnpackedFolderForALinkNeverReachesTheAppsPlace) {
  constexpr int kTries = 2000;
  // Staged and cleared beside the app: a rename within one folder takes no lock of the whole
  // file system, which the rest of the machine's work contends for.
  const std::string link = back + "/Tool.link", stage = apps + "/.stage",
                    stageBack = stage + "/" + drive::kAdminBackFolder,
                    stageUnpacked = stageBack + "/Tool", stageLink = stageBack + "/Tool.link",
                    gone = apps + "/.gone";
  OtherUser racer([&](const OtherUser::Line& line) {
    if (!line.say()) return 1;
    // Bounded by count, and ended by the parent's word.
    for (long flips = 0; flips < 200'000'000; ++flips) {
      if ((flips & 255) == 0 && line.told()) return 0;
      ::syscall(SYS_renameat2, AT_FDCWD, unpacked.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    }
    return 0;
  });
  ASSERT_TRUE(racer.hear());

  // The operation itself, as the helper's main starts it once its arguments passed.
  const brevanto_admin::Fd appsFd(::open(apps.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  brevanto_admin::Rights rights(OtherUser::kId, nullptr);
  ASSERT_TRUE(appsFd && rights.ready());
  int done = 0, refused = 0, badPlaces = 0, leftovers = 0;
  std::string firstBad;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    // A fresh stand-in, made out of the racer's reach and then moved into place.
    ASSERT_TRUE(::mkdir(stage.c_str(), 0755) == 0 && ::mkdir(stageBack.c_str(), 0755) == 0 &&
                ::mkdir(stageUnpacked.c_str(), 0755) == 0 &&
                ::symlink(victim.c_str(), stageLink.c_str()) == 0);
    for (const std::string* part : {&stage, &stageBack, &stageUnpacked, &stageLink})
      ::lchown(part->c_str(), OtherUser::kId, OtherUser::kId);
    const struct stat standIn = statusOf(stage), folder = statusOf(stageUnpacked);
    ASSERT_EQ(::rename(stage.c_str(), app.c_str()), 0);

    const bool system = attempt % 2 == 1;
    const brevanto_admin::Outcome outcome =
        brevanto_admin::bringBack(appsFd.get(), "Tool", rights, system);

    const struct stat place = statusOf(app);
    bool fine = S_ISDIR(place.st_mode);
    if (outcome.status == 0) {
      ++done;
      // Their folder itself, or an empty one of root's: the victim's file came nowhere near.
      fine = fine && (system ? place.st_uid == 0 && fs::is_empty(app)
                             : place.st_ino == folder.st_ino && place.st_uid == OtherUser::kId);
    } else {
      ++refused;
      fine = fine && outcome.status == 2 && place.st_ino == standIn.st_ino;
    }
    if (!fine && firstBad.empty())
      firstBad = std::string(system ? "-system " : "") + std::to_string(outcome.status) + " " +
                 outcome.text;
    badPlaces += fine ? 0 : 1;
    leftovers += hiddenIn(apps).empty() ? 0 : 1;
    // Out of the racer's reach before it is removed. A flip the racer had begun before the move
    // can still land in it while it is taken apart, once: then it is taken apart again.
    ASSERT_EQ(::rename(app.c_str(), gone.c_str()), 0);
    ASSERT_TRUE(removeTree(gone) || removeTree(gone));
  }
  ASSERT_TRUE(racer.say());
  EXPECT_EQ(racer.finish(), 0);
  EXPECT_EQ(badPlaces, 0) << firstBad;
  EXPECT_EQ(leftovers, 0);
  expectTheVictimUntouched();
  // Both outcomes came up: the race was run, not won by one side every time.
  EXPECT_GT(done, 0);
  EXPECT_GT(refused, 0);
  RecordProperty("done", done);
  RecordProperty("refused", refused);
}

TEST_F(HelperAttack, NamesAndDepthsItCannotMoveAreRefusedBeforeAnythingMoves) {
  static_assert(brevanto_admin::kLongestName == drive::kAdminLongestName);
  static_assert(brevanto_admin::kDeepest == drive::kAdminDeepest);
  const uid_t self = ::getuid();
  const std::string longest(drive::kAdminLongestName, 'n'), tooLong = longest + "n";
  appbackup_test::writeFile(apps + "/" + tooLong + "/bin/tool", "tool");
  const auto before = appbackup_test::snapshot(apps);
  for (const char* operation : {"offload", "bring-back", "bring-back-system"}) {
    const auto outcome = run(operation, apps + "/" + tooLong, self);
    EXPECT_EQ(outcome.status, 2) << operation;
    EXPECT_EQ(outcome.errorText,
              tooLong + " has a name too long to be moved here (the longest is 229 bytes)");
  }
  EXPECT_TRUE(appbackup_test::snapshot(apps) == before);

  // The longest name goes and comes back: its hidden work folder fits.
  const std::string place = apps + "/" + longest;
  appbackup_test::writeFile(place + "/bin/tool", "tool");
  ASSERT_EQ(run("offload", place, self).status, 0);
  appbackup_test::writeFile(place + "/" + drive::kAdminBackFolder + "/" + longest + "/bin/tool",
                            "tool");
  const auto back = run("bring-back-system", place, self);
  EXPECT_EQ(back.status, 0) << back.errorText;
  EXPECT_EQ(appbackup_test::readFile(place + "/bin/tool"), "tool");

  // Folders nested 512 below the top go; one more is refused with the app left as it was.
  for (const int depth : {drive::kAdminDeepest + 1, drive::kAdminDeepest}) {
    fs::remove_all(apps + "/Deep");
    fs::create_directories(apps + "/Deep");
    ASSERT_TRUE(nest((apps + "/Deep").c_str(), depth));
    const auto outcome = run("offload", apps + "/Deep", self);
    if (depth > drive::kAdminDeepest) {
      EXPECT_EQ(outcome.status, 2);
      EXPECT_EQ(outcome.errorText, "Deep has folders nested more than 512 deep");
      EXPECT_TRUE(fs::exists(apps + "/Deep/d"));
    } else {
      EXPECT_EQ(outcome.status, 0) << outcome.errorText;
      EXPECT_TRUE(fs::is_empty(apps + "/Deep"));
    }
  }
  EXPECT_TRUE(hiddenIn(apps).empty());
}

}  // namespace admin_attack
