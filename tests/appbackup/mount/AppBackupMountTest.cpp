// App backups into a real mounted drive (a local folder store).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "DriveCore/appbackup/AppBackup.h"
#include "appbackup/AppBackupTestKit.h"
#include "tests/volume/MountedDrive.h"

namespace fs = std::filesystem;
using drive::AppBackup;
using drive::AppDataCandidate;
using drive::CancellationToken;
using namespace appbackup_test;

namespace {

// Files and links only: folders are made anew by a restore.
Snapshot filesOf(const Snapshot& whole) {
  // A snapshot maps each path to a text about it, and a folder's text starts with "folder ". rfind
  // with position 0 matches only at the start, so a file whose text merely contains the word is
  // kept.
  Snapshot files;
  for (const auto& [path, what] : whole)
    if (what.rfind("folder ", 0) != 0) files[path] = what;
  return files;
}

class AppBackupMountTest : public volume_test::MountedDriveTest {
 protected:
  void SetUp() override {
    MountedDriveTest::SetUp();
    // A skip in the base SetUp only leaves that function. Without this check the code below would
    // go on to mount a drive the test was told to do without.
    if (IsSkipped()) return;
    mount();
    // The home lies beside the mount point in the same test folder, not inside the drive, so the
    // backup does not pack its own archives.
    home = fs::path(drive->mountPoint()).parent_path().string();
    fs::create_directories(home + "/applications");
    writeFile(home + "/applications/org.example.Notes.desktop",
              "[Desktop Entry]\nType=Application\nName=Notes\n");
    // The X-Flatpak key ties this app to the data under .var/app, while Notes is found by its id
    // in the usual home folders.
    writeFile(home + "/applications/org.example.Paint.desktop",
              "[Desktop Entry]\nType=Application\nName=Paint\nX-Flatpak=org.example.Paint\n");
    writeFile(home + "/.config/org.example.Notes/notes.conf", "font=serif\n");
    writeFile(home + "/.local/share/org.example.Notes/notes/1.txt", "first");
    writeFile(home + "/.local/share/org.example.Notes/notes/2.bin", randomBytes(300'000, 1));
    // A relative link to a file of the same app, which the backup keeps. The absolute link after
    // it leads out of the app's data and is left out, as are the Caches folder and the lock file.
    fs::create_symlink("notes/1.txt", home + "/.local/share/org.example.Notes/pinned");
    fs::create_symlink("/etc/hostname", home + "/.local/share/org.example.Notes/host");
    writeFile(home + "/.local/share/org.example.Notes/Caches/c", "cache");
    writeFile(home + "/.local/share/org.example.Notes/db.lock", "1");
    writeFile(home + "/.var/app/org.example.Paint/config/paint.ini", "brush=3\n");
    writeFile(home + "/.var/app/org.example.Paint/data/canvas.png", randomBytes(50'000, 2));
  }
  drive::AppBackupOptions options() const {
    drive::AppBackupOptions made(home, drive->mountPoint(), "Desk", home + "/data/Before Restore");
    made.applications = {home + "/applications"};
    made.temporary = home + "/cache";
    return made;
  }
  std::string macFolder() const { return drive->mountPoint() + "/App Backup/Desk"; }
  // Each key is prefixed with its top folder, so equal relative paths in two folders do not
  // overwrite each other in the joined map.
  Snapshot appData() const {
    Snapshot all;
    for (const char* folder : {"/.config", "/.local/share/org.example.Notes", "/.var"})
      for (auto& [path, what] : filesOf(snapshot(home + folder)))
        all[folder + std::string("/") + path] = what;
    return all;
  }

  std::string home;
};

TEST_F(AppBackupMountTest, BacksUpTwoAppsAndRestoresThemOntoAnEmptiedHomeByteForByte) {
  CancellationToken cancel;
  AppBackup backup(options());
  const auto candidates = backup.candidates();
  ASSERT_EQ(candidates.size(), 2u);
  const auto made = backup.backUp(candidates, cancel);
  ASSERT_EQ(made.manifest.apps.size(), 2u);
  for (const char* id : {"org.example.Notes", "org.example.Paint"}) {
    // With -Z1 unzip prints one bare name a line, so each line can be checked for starting with
    // the app's id.
    const auto listing = commandOutput("unzip -Z1 '" + macFolder() + "/" + id + ".zip'");
    ASSERT_TRUE(listing) << id;
    std::istringstream lines(*listing);
    for (std::string line; std::getline(lines, line);)
      EXPECT_EQ(line.rfind(std::string(id) + "/", 0), 0u) << line;
  }
  const auto notes = *commandOutput("unzip -l '" + macFolder() + "/org.example.Notes.zip'");
  EXPECT_NE(notes.find("pinned"), std::string::npos) << notes;
  for (const char* leftOut : {"host", "Caches", "db.lock"})
    EXPECT_EQ(notes.find(leftOut), std::string::npos) << leftOut;

  // What a restore must bring back: everything but what the backup leaves out.
  fs::remove_all(home + "/.local/share/org.example.Notes/Caches");
  fs::remove(home + "/.local/share/org.example.Notes/db.lock");
  fs::remove(home + "/.local/share/org.example.Notes/host");
  // Taken after the left-out files are deleted, so it holds exactly what the archives can give
  // back and can be compared whole after the restore.
  const Snapshot before = appData();
  fs::remove_all(home + "/.config");
  fs::remove_all(home + "/.local/share/org.example.Notes");
  fs::remove_all(home + "/.var");
  writeFile(home + "/.config/org.example.Notes/notes.conf", "font=mono\n");  // a file to replace

  const auto manifests = backup.backups();
  ASSERT_EQ(manifests.size(), 1u);
  const auto result = backup.restore(manifests[0].apps, manifests[0], cancel);
  EXPECT_EQ(result.restored, (std::vector<std::string>{"org.example.Notes", "org.example.Paint"}));
  EXPECT_EQ(appData(), before);
  const auto kept = filesOf(snapshot(home + "/data/Before Restore"));
  // Only notes.conf existed when the restore began, so it is the one file that had to be set
  // aside. The folder level above the app's id is not fixed by the test, hence the search instead
  // of a full path.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(kept.begin()->first.find("/org.example.Notes/.config/org.example.Notes/notes.conf"),
            std::string::npos);
  EXPECT_NE(kept.begin()->second.find("font=mono"), std::string::npos);
}

TEST_F(AppBackupMountTest,
       AKillWhilePackingLeavesTheOldArchiveAndManifestWholeAndTheNextRunDropsThePartial) {
  CancellationToken cancel;
  const AppDataCandidate big{"big.app", "Big", "", {".local/share/big.app"}, 0, "", {}};
  writeFile(home + "/.local/share/big.app/small", "v1");
  AppBackup(options()).backUp({big}, cancel);
  const std::string archiveBefore = readFile(macFolder() + "/big.app.zip");
  const std::string manifestBefore = readFile(macFolder() + "/manifest.json");
  // 96 MiB of random bytes hardly compress, so packing takes long enough for the kill to land in
  // the middle.
  writeFile(home + "/.local/share/big.app/large", randomBytes(96u << 20, 9));

  const std::string partial = macFolder() + "/.big.app.zip.partial";
  const pid_t child = ::fork();
  // The child must leave through _exit: returning would run the rest of the test and the fixture's
  // teardown a second time, on the drive the parent still uses.
  if (child == 0) {
    try {
      CancellationToken never;
      AppBackup(options()).backUp({big}, never);
    } catch (const std::exception& failure) {
      // A failure in the child does not reach the parent's test result, so its text goes through a
      // file that the assertion below prints.
      writeFile(home + "/child-error", failure.what());
    }
    ::_exit(0);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Until the partial archive holds a megabyte (a missing file has no size yet).
  const auto partialSize = [&] {
    std::error_code error;
    const auto size = fs::file_size(partial, error);
    // On an error file_size returns the largest possible number, which would pass for a full
    // megabyte, so a missing file has to be turned into 0.
    return error ? 0 : size;
  };
  while (std::chrono::steady_clock::now() < until && partialSize() < (1u << 20))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Ended by a signal means the kill came while the backup was running. Had the child exited by
  // itself, the checks below would prove nothing about an interrupted one.
  ASSERT_TRUE(WIFSIGNALED(status))
      << "the backup ended before it was stopped: " << readFile(home + "/child-error");
  EXPECT_TRUE(fs::exists(partial));
  EXPECT_EQ(readFile(macFolder() + "/big.app.zip"), archiveBefore);
  EXPECT_EQ(readFile(macFolder() + "/manifest.json"), manifestBefore);
  // A new AppBackup reads the manifest from the drive, which shows that it still parses and was
  // not only left with the same bytes.
  EXPECT_EQ(AppBackup(options()).manifestHere()->apps.size(), 1u);

  // Without the large file the second run is quick, and "v2" makes its archive differ from the
  // first one.
  fs::remove(home + "/.local/share/big.app/large");
  writeFile(home + "/.local/share/big.app/small", "v2");
  AppBackup(options()).backUp({big}, cancel);
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_NE(readFile(macFolder() + "/big.app.zip"), archiveBefore);
  EXPECT_EQ(commandOutput("unzip -p '" + macFolder() +
                          "/big.app.zip' big.app/.local/share/big.app/small"),
            "v2");
}

}  // namespace
