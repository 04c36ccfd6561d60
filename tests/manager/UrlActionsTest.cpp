// The URL actions of the app's scheme: which URLs reach which owner, in what order, and keeping
// through the URL only what lies inside the mounted drive once links are resolved.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/MountTable.h"
#include "DriveCore/config/DriveConfig.h"
#include "support/TempDir.h"
#include "support/TestSecretStore.h"

namespace {

namespace fs = std::filesystem;
using brevanto::DriveManager;

class Mounted : public brevanto::MountTable {
 public:
  bool isDriveMounted(const fs::path& folder) override { return folder == at; }
  fs::path at;
};

class NoPrograms : public brevanto::Processes {
 public:
  brevanto::CommandResult run(const std::string&, const std::vector<std::string>&) override {
    return {1, "not here"};
  }
};

class UrlActions : public testing::Test {
 protected:
  UrlActions() {
    brevanto::DriveManagerEnvironment environment{drive::Places(fs::path(home.path()))};
    environment.secrets = std::make_shared<testing_support::TestSecretStore>();
    environment.processes = std::make_shared<NoPrograms>();
    environment.mounts = mounts;
    environment.print = [](const std::string&) {};
    manager = std::make_unique<DriveManager>(std::move(environment));
    manager->setUpDrive("Work", drive::DriveConfig::Local{"store"}, std::nullopt, std::nullopt);
    mounts->at = fs::path(home.path()) / "Work Drive";
    fs::create_directories(mounts->at / "Docs");
    std::ofstream(mounts->at / "Docs" / "a b.txt") << "a";
    manager->refreshStatus();
  }
  bool kept(const fs::path& file) {
    char value[4];
    return ::lgetxattr(file.c_str(), "user.com.orvane.drive.keep", value, sizeof value) == 1;
  }
  std::string url(const std::string& host, const fs::path& path) {
    std::string encoded;
    for (char c : path.string()) encoded += c == ' ' ? std::string("%20") : std::string(1, c);
    return "dodadoruder://" + host + "?path=" + encoded;
  }

  testing_support::TempDir home;
  std::shared_ptr<Mounted> mounts = std::make_shared<Mounted>();
  std::unique_ptr<DriveManager> manager;
};

TEST_F(UrlActions, EachActionReachesItsOwnerExactlyAsWritten) {
  std::vector<std::string> calls;
  DriveManager::UrlOwners owners;
  owners.showSettings = [&] { calls.push_back("settings"); };
  owners.showMainWindow = [&] { calls.push_back("main"); };
  owners.bringBack = [&](const std::string& app) { calls.push_back("bring-back " + app); };
  owners.versions = [&](const fs::path& path) { calls.push_back("versions " + path.string()); };
  owners.search = [&] { calls.push_back("search"); };
  owners.tray = [&] { calls.push_back("tray"); };
  owners.tidy = [&](const fs::path& path) { calls.push_back("tidy " + path.string()); };
  owners.later = [&](std::function<void()> task) {
    calls.push_back("later");
    task();
  };
  manager->setUrlOwners(owners);
  const fs::path file = mounts->at / "Docs" / "a b.txt";
  const std::vector<std::string> batch = {
      "dodadoruder://settings",
      "Dodadoruder://settings",                       // scheme in another case
      "dodadoruder://Settings",                       // host in another case
      "dodadoruder:settings",                         // no host
      "settings",                                     // no scheme
      "dodadoruder://bring-back",                     // its item missing
      "dodadoruder://bring-back?app=",                // no value
      "dodadoruder://bring-back?app=%2FA.app&app=B",  // the first counts, decoded
      "dodadoruder://bring-back?app=%zz",             // unreadable
      "dodadoruder://free-up-space",
      "dodadoruder://search",
      url("tidy", fs::path(home.path())),  // a sheet for a place outside the drive: none
      url("versions", file),
      url("tidy", file),
      url("tidy", file) + "%00/../../x",  // a NUL would cut the path short: refused
      url("versions", fs::path(home.path())),  // outside the drive: the window says so
      "dodadoruder://versions",                // no path
      "dodadoruder://tray",
      url("share", file),  // no owner given here: ignored
  };
  for (const std::string& one : batch) manager->handleURL(one);
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "settings", "bring-back /A.app", "main", "search",
                       "versions " + file.string(), "tidy " + fs::canonical(file).string(),
                       "versions " + fs::path(home.path()).string(), "tray"}));
}

TEST_F(UrlActions, KeepFollowsLinksInButNeverOut) {
  const fs::path file = mounts->at / "Docs" / "a b.txt";
  // A link outside the drive that leads into it: both sides are resolved, so it is kept.
  fs::create_symlink(mounts->at / "Docs", fs::path(home.path()) / "shortcut");
  manager->handleURL(url("keep", fs::path(home.path()) / "shortcut" / "a b.txt"));
  EXPECT_TRUE(kept(file));
  manager->handleURL(url("unkeep", file));
  EXPECT_FALSE(kept(file));

  // A link inside the drive that leads out of it: refused, and the file outside untouched.
  std::ofstream(fs::path(home.path()) / "secret.txt") << "s";
  fs::create_symlink(fs::path(home.path()) / "secret.txt", mounts->at / "Docs" / "out");
  manager->handleURL(url("keep", mounts->at / "Docs" / "out"));
  EXPECT_FALSE(kept(fs::path(home.path()) / "secret.txt"));
  EXPECT_EQ(manager->keep(mounts->at / "Docs" / "out", true), "That is not on the drive.");
  EXPECT_FALSE(kept(fs::path(home.path()) / "secret.txt"));

  // The drive's folder itself is no item; a path with ".." that leaves is refused.
  manager->handleURL(url("keep", mounts->at));
  EXPECT_FALSE(kept(mounts->at));
  manager->handleURL(url("keep", mounts->at / ".." / "secret.txt"));
  EXPECT_FALSE(kept(fs::path(home.path()) / "secret.txt"));
  manager->handleURL(url("keep", file) + "%00anything");
  EXPECT_FALSE(kept(file));

  // Unkeep of a file while the drive is not mounted leaves the refusal in the message.
  mounts->at.clear();
  manager->refreshStatus();
  manager->handleURL(url("unkeep", file));
  EXPECT_FALSE(manager->message());  // not mounted: nothing is inside the drive to act on
}

}  // namespace
