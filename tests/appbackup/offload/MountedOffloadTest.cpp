// Offloading an app into a really mounted drive (a local folder store), and its menu entry
// bringing it back through the stand-in's script, xdg-open and the link's handler.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <thread>

#include "DriveCore/appbackup/Offloader.h"
#include "DriveCore/platform/CancellationToken.h"
#include "appbackup/AppBackupTestKit.h"
#include "appbackup/OffloadKit.h"
#include "tests/volume/MountedDrive.h"

using drive::AppOffloader;
using drive::OffloadedApp;
using space_test::exists;
using space_test::readFile;
using space_test::writeFile;

namespace {

// lgetxattr returns -1 when the attribute is missing or longer than 16 bytes, and both give an
// empty string. The value has no closing zero, so the returned length sets its end.
std::string storedAttribute(const std::string& file) {
  char value[16] = {};
  const ssize_t got = ::lgetxattr(file.c_str(), "user.com.orvane.drive.stored", value, sizeof value);
  return got > 0 ? std::string(value, static_cast<std::size_t>(got)) : "";
}

// "%2Fopt" becomes "/opt": the two digits are read as hex and skipped together with the sign. A
// percent sign with fewer than two characters after it is copied as it is; two characters that are
// no hex digits make stoi throw.
std::string percentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%' && at + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(at + 1, 2), nullptr, 16));
      at += 2;
    } else {
      out += text[at];
    }
  }
  return out;
}

class MountedOffload : public volume_test::MountedDriveTest {
 protected:
  void SetUp() override {
    MountedDriveTest::SetUp();
    if (IsSkipped()) return;
    mount();
    // The fixture app belongs to an ordinary user, as an app unpacked into /opt by hand does.
    app = folder.app("sketch", "Sketch Pad", "org.example.Sketch", appbackup_test::randomBytes(3'000'000, 7));
    space_test::writeScript(app + "/bin/run", "echo opened > '" + folder.root.file("opened") + "'");
    // The iterator does not return the folder it starts from, so the app's own folder needs the
    // separate call below. lchown changes a link itself and not its target.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(app)) ::lchown(entry.path().c_str(), 1000, 1000);
    ::lchown(app.c_str(), 1000, 1000);
  }
  drive::AppOffloadOptions options() const {
    auto made = folder.options();
    // The kit's options point elsewhere, so the archive has to be directed to the mounted drive.
    // The short poll interval keeps the wait for the upload brief.
    made.drive = drive->mountPoint();
    made.pollInterval = 0.1;
    return made;
  }

  offload_test::AppsFolder folder;
  std::string app;
};

// Runs `gio launch` of the app's menu entry with xdg-open's handler of the link scheme set to
// a script that writes the link it is given into `link`.
volume_test::CommandResult launchEntry(const offload_test::AppsFolder& folder, const std::string& link) {
  // Both folders are the test's own and also replace the system's data folders below, so the
  // handler installed here is the one found and not one from the machine.
  const std::string config = folder.root.file("xdg-config"), data = folder.root.file("xdg-data");
  writeFile(config + "/mimeapps.list", "[Default Applications]\nx-scheme-handler/dodadoruder=test-handler.desktop\n");
  // printf '%s' adds no line break, so the file holds the link exactly as it was passed.
  space_test::writeScript(folder.root.file("handler"), "printf '%s' \"$1\" > '" + link + "'");
  writeFile(data + "/applications/test-handler.desktop",
            "[Desktop Entry]\nType=Application\nName=Handler\nExec=" + folder.root.file("handler") +
                " %u\nMimeType=x-scheme-handler/dodadoruder;\n");
  return volume_test::runCommand({"env", "XDG_CONFIG_HOME=" + config, "XDG_DATA_HOME=" + data, "XDG_DATA_DIRS=" + data,
                                  "DISPLAY=:99", "XDG_CURRENT_DESKTOP=", "gio", "launch",
                                  folder.entries + "/org.example.Sketch.desktop"});
}

// Up to 300 rounds of 50 ms, 15 seconds in all, with one last look at the end. It is needed
// because a launched program runs on its own after gio has returned.
bool waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 300 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return done();
}

TEST_F(MountedOffload, TheMenuEntryOfAnOffloadedAppBringsItBackWholeAndOpensIt) {
  const auto before = appbackup_test::snapshot(app);
  std::vector<std::string> phases;
  std::string storedAtCheck;
  drive::CancellationToken cancel;
  const OffloadedApp r = AppOffloader(options()).offload(
      app,
      [&](const std::string& phase) {
        phases.push_back(phase);
        if (phase == "Checking") storedAtCheck = storedAttribute(drive->mountPoint() + "/Apps/sketch.app.zip");
      },
      cancel);
  EXPECT_EQ(phases, (std::vector<std::string>{"Packing", "Uploading", "Checking"}));
  EXPECT_EQ(storedAtCheck, "yes");
  EXPECT_EQ(r.archive, drive->mountPoint() + "/Apps/sketch.app.zip");
  const auto listing = volume_test::runCommand({"unzip", "-l", r.archive});
  EXPECT_NE(listing.output.find("sketch/share/data.bin"), std::string::npos) << listing.output;

  // Started from its menu, the stand-in asks for the app back instead of running anything.
  const std::string link = folder.root.file("link");
  const auto launched = launchEntry(folder, link);
  ASSERT_EQ(launched.status, 0) << launched.output;
  ASSERT_TRUE(waitFor([&] { return exists(link); })) << "the handler was never called";
  EXPECT_FALSE(exists(folder.root.file("opened")));
  const std::string url = readFile(link);
  const std::string prefix = "dodadoruder://bring-back?app=";
  // An assertion that stops the test, because the lines below cut the prefix off and would pass a
  // meaningless path to bringBack.
  ASSERT_EQ(url.substr(0, prefix.size()), prefix);
  EXPECT_EQ(percentDecoded(url.substr(prefix.size())), app);

  EXPECT_EQ(AppOffloader(options()).bringBack(percentDecoded(url.substr(prefix.size())), nullptr, cancel), r);
  EXPECT_TRUE(appbackup_test::snapshot(app) == before) << "the app came back byte for byte";
  EXPECT_FALSE(exists(r.archive));
  // The same menu entry is started again. With the app back in place it must run the program
  // itself and no longer ask for a link.
  const auto reopened = launchEntry(folder, link);
  ASSERT_EQ(reopened.status, 0) << reopened.output;
  EXPECT_TRUE(waitFor([&] { return exists(folder.root.file("opened")); })) << "the real app runs again";
}

TEST_F(MountedOffload, AnOffloadKilledWhileWaitingForTheDriveLeavesTheAppWholeAndRunsAgain) {
  const auto before = appbackup_test::snapshot(app);
  const pid_t child = ::fork();
  if (child == 0) {
    auto made = options();
    // The archive never counts as stored, so the child stays in the wait until it is killed.
    made.isStored = [](const std::string&) { return false; };
    try {
      drive::CancellationToken cancel;
      AppOffloader(made).offload(app, nullptr, cancel);
    } catch (...) {
    }
    ::_exit(0);
  }
  const bool waiting = waitFor([&] { return exists(drive->mountPoint() + "/Apps/sketch.app.zip"); });
  // The archive shows up before the wait begins, so a pause of about three polls lets the child
  // get into it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(waiting && WIFSIGNALED(status)) << "the offload did not reach the wait";
  EXPECT_TRUE(appbackup_test::snapshot(app) == before);
  EXPECT_TRUE(AppOffloader(options()).offloaded().empty());

  drive::CancellationToken cancel;
  const OffloadedApp r = AppOffloader(options()).offload(app, nullptr, cancel);
  // The second run meets the leftover archive and must end with a single record, not one for each
  // attempt.
  EXPECT_EQ(AppOffloader(options()).offloaded(), std::vector<OffloadedApp>{r}) << "offloaded once";
  EXPECT_EQ(AppOffloader(options()).bringBack(app, nullptr, cancel), r);
  EXPECT_TRUE(appbackup_test::snapshot(app) == before);
}

}  // namespace
