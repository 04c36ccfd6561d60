// The Storage tab over the drive manager of a real mount: an item kept on this computer shows
// as a kept row, and its "Stop Keeping" takes the keep attribute off the item in the drive.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/MountTable.h"
#include "Brevanto/manager/Processes.h"
#include "Brevanto/settings/SettingsModel.h"
#include "DriveCore/platform/Places.h"
#include "tests/volume/MountedDrive.h"

namespace {

namespace fs = std::filesystem;
using namespace brevanto;

// Adds nothing to its base fixture, which supplies `mount()` and `drive`; the name only groups the
// test.
class StorageMount : public volume_test::MountedDriveTest {};

// The result points into `page`, so the caller must keep that vector alive and unchanged while
// using the row. Null means no section holds a row with that id.
const settings::Row* findMountRow(const std::vector<settings::Section>& page,
                                  const std::string& id) {
  for (const auto& section : page)
    for (const auto& row : section.rows)
      if (row.id == id) return &row;
  return nullptr;
}

TEST_F(StorageMount, AKeptItemShowsAndStopKeepingTakesItsAttributeOff) {
  mount();
  // The manager's data, cache and config folders are set beside the mount point, under its parent,
  // instead of in the user's own home.
  const fs::path home = fs::path(drive->mountPoint()).parent_path();
  DriveManagerEnvironment environment(
      drive::Places(home, home / "data", home / "cache", home / "config"));
  environment.processes = std::make_shared<SystemProcesses>();
  environment.mounts = std::make_shared<ProcMountTable>();
  environment.print = [](const std::string&) {};
  DriveManager manager(std::move(environment));
  manager.refreshStatus();
  ASSERT_TRUE(manager.mounted());
  ASSERT_EQ(manager.mountPoint(), fs::path(drive->mountPoint()));

  const fs::path folder = manager.mountPoint() / "Photos";
  fs::create_directories(folder);
  std::ofstream(folder / "beach.jpg") << "sand and sea";
  ASSERT_EQ(manager.keep(folder, true), std::nullopt);

  settings::SettingsLinks links;
  // These links capture the manager and `message` by reference. Both are declared before the
  // model, so they are destroyed after it.
  links.storage.status = [&] { return manager.status(); };
  links.storage.keptItems = [&] { return manager.keptItems(); };
  links.storage.mounted = [&] { return manager.mounted(); };
  links.storage.mountPoint = [&] { return manager.mountPoint(); };
  links.storage.keep = [&](const fs::path& item, bool on) { return manager.keep(item, on); };
  std::optional<std::string> message;
  links.storage.setMessage = [&](std::optional<std::string> m) { message = std::move(m); };
  settings::SettingsModel model(links);

  // The engine lists what it keeps in its pins file; the manager reads it with each poll.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Keeping the folder does not list it at once, so this polls every 200 ms for up to 20 seconds.
  // A timeout also ends the loop, and the missing row then fails the test below.
  while (manager.keptItems().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    manager.refreshStatus();
  }
  auto page = model.page(settings::Tab::storage);
  const settings::Row* kept = findMountRow(page, "stop:Photos");
  ASSERT_TRUE(kept) << "no kept row";
  EXPECT_EQ(kept->label, "Photos");
  EXPECT_EQ(kept->buttonTitle, "Stop Keeping");
  EXPECT_TRUE(findMountRow(page, "choose")->enabled);
  char value[64];
  // getxattr returns the value's length, so above 0 means the attribute exists and is not empty.
  // Its content is not compared.
  ASSERT_GT(::getxattr(folder.c_str(), "user.com.orvane.drive.keep", value, sizeof value), 0);

  model.press("stop:Photos");
  EXPECT_EQ(message, std::nullopt);
  // Cleared so that ENODATA can only come from the call below. That code means the folder is still
  // there without the attribute, whereas a missing folder would give ENOENT.
  errno = 0;
  EXPECT_LT(::getxattr(folder.c_str(), "user.com.orvane.drive.keep", value, sizeof value), 0);
  EXPECT_EQ(errno, ENODATA);
}

}  // namespace
