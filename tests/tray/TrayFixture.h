// A tray on a plain folder that stands for the mounted drive, in a temporary home, with a
// run loop the test advances.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "Brevanto/tray/DropStore.h"
#include "Brevanto/tray/TrayModel.h"
#include "DriveCore/platform/Preferences.h"
#include "support/TempDir.h"
#include "tests/tray/ManualRunLoop.h"

namespace tray_test {

namespace fs = std::filesystem;

// Creates missing parent folders and replaces an existing file. Write errors are not reported.
inline void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A missing file reads as an empty string, so comparing with "" cannot tell the two apart.
inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Store and model are built lazily, and their links capture this fixture and read its fields on
// each call. A test may therefore change room, calm, mounted or driveFolder after they exist and
// the next call sees it.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stateDir = fs::path(home.path()) / "data/com.orvane.drive/drive";
    fs::create_directories(stateDir);
    // A derived fixture can set its own drive folder before calling this; only an empty path gets
    // the default.
    if (driveFolder.empty()) driveFolder = fs::path(home.path()) / "Brevanto Drive";
    fs::create_directories(driveFolder);
    outside = fs::path(home.path()) / "Desktop";
    fs::create_directories(outside);
  }

  // Made on first use, so a test can write drops.json or preferences first.
  brevanto::tray::DropStore& store() {
    if (!store_) {
      brevanto::tray::DropStoreLinks links;
      links.stateDir = [this] { return stateDir; };
      links.mounted = [this] { return mounted; };
      links.mountPoint = [this] { return driveFolder; };
      // Adds to the same counter as the model's link, so tests see the sum.
      links.refreshStatus = [this] { ++refreshes; };
      store_ = std::make_unique<brevanto::tray::DropStore>(loop, links);
      store_->onUploaded = [this](const brevanto::tray::DropRecord& record) {
        uploaded.push_back(record.id);
      };
    }
    return *store_;
  }

  brevanto::tray::TrayModel& model() {
    if (!model_) {
      brevanto::tray::TrayLinks links;
      links.mountPoint = [this] { return driveFolder; };
      links.reduceMotion = [this] { return calm; };
      links.gulp = [this] { ++gulps; };
      links.refreshStatus = [this] { ++refreshes; };
      links.roomLeft = [this] { return room; };
      // Each notice is kept as "name|bytes", so one string compares both.
      links.tellNotCopied = [this](const std::string& name, std::uint64_t bytes) {
        notices.push_back(name + "|" + std::to_string(bytes));
      };
      // Calling store() here makes the store exist before the model that is given it.
      model_ = std::make_unique<brevanto::tray::TrayModel>(loop, store(), preferences, links);
      model_->willAppear = [this] { ++appeared; };
      model_->didHide = [this] { ++hid; };
      model_->didCompact = [this] { ++compacted; };
    }
    return *model_;
  }

  // Declared first because the initializer of preferences uses its path.
  testing_support::TempDir home;
  fs::path stateDir;
  fs::path driveFolder;
  fs::path outside;
  ManualRunLoop loop;
  drive::Preferences preferences{fs::path(home.path()) / "config/preferences.json"};
  bool mounted = true;
  bool calm = false;
  // Empty means a drive without a limit.
  std::optional<std::uint64_t> room;
  int refreshes = 0, gulps = 0, appeared = 0, hid = 0, compacted = 0;
  std::vector<std::string> uploaded;
  std::vector<std::string> notices;

 private:
  // Members are destroyed in reverse order: the model goes first, then the store, and only then
  // the loop, preferences and counters that their links and hooks refer to.
  std::unique_ptr<brevanto::tray::DropStore> store_;
  std::unique_ptr<brevanto::tray::TrayModel> model_;
};

}  // namespace tray_test
