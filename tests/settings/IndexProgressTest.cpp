// "Read so far" and the pictures' caption of the settings window come from the app's content
// and picture indexes over a real mount: what a pass publishes reaches the window.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "Brevanto/app/SearchServices.h"
#include "Brevanto/manager/DriveUse.h"
#include "Brevanto/manager/LiveDrive.h"
#include "Brevanto/search/ContentIndex.h"
#include "Brevanto/search/PictureIndex.h"
#include "Brevanto/settings/SettingsModel.h"
#include "DriveCore/platform/Preferences.h"
#include "support/TempDir.h"
#include "tests/volume/MountedDrive.h"

namespace {

namespace fs = std::filesystem;
using namespace brevanto;

class IndexProgress : public volume_test::MountedDriveTest {};

// The drive as the app's drive manager answers for it: mounted at the test's mount.
struct MountedHere : LiveDrive {
  fs::path state, mount;
  bool hasDrive() const override { return true; }
  std::string volumeName() const override { return "Brevanto"; }
  fs::path mountPoint() const override { return mount; }
  bool mounted() const override { return true; }
  const fs::path& stateDir() const override { return state; }
  DriveUse& use() const override { return gate; }
  // Mutable because use() is const yet hands out a non-const reference.
  mutable DriveUse gate;
};

// Returns a pointer into `page`, so it is good only as long as that vector lives; null when no
// section has a row with that id.
const settings::Row* findRow(const std::vector<settings::Section>& page, const std::string& id) {
  for (const auto& section : page)
    for (const auto& row : section.rows)
      if (row.id == id) return &row;
  return nullptr;
}

TEST_F(IndexProgress, TheSettingsWindowShowsWhatTheIndexesPublished) {
  std::unique_ptr<QCoreApplication> app;
  int argc = 1;
  char name[] = "test_settings";
  char* argv[] = {name, nullptr};
  // Qt allows one application object per process, so one is made only if none exists yet.
  if (QCoreApplication::instance() == nullptr) app = std::make_unique<QCoreApplication>(argc, argv);
  mount();
  const fs::path top = drive->mountPoint();
  std::ofstream(top / "notes.txt") << "the garden needs water on tuesday";
  std::ofstream(top / "plan.txt") << "plant beans in april";
  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(Qt::darkGreen);
  ASSERT_TRUE(picture.save(QString::fromStdString((top / "field.png").string())));

  testing_support::TempDir prefs;
  drive::Preferences preferences(fs::path(prefs.path()) / "preferences.json");
  // Both switches are set before the services are built and started, so they are on from the first
  // pass.
  preferences.setBool("searchInsideFiles", true);
  preferences.setBool("aiPictures", true);
  MountedHere here;
  here.state = drive->stateDir();
  here.mount = drive->mountPoint();
  search::SearchServices services(preferences, here);
  int told = 0;
  services.progressChanged = [&] { ++told; };
  services.start();

  settings::SettingsLinks links;
  links.preferences = &preferences;
  // Asks for the progress at each call instead of copying it, which lets one model show 0 files
  // first and 2 later.
  links.general.inside = [&] {
    return std::pair<std::int64_t, std::int64_t>{services.progress().read,
                                                 services.progress().readWaiting};
  };
  links.suggestions.pictures = [&] {
    const auto& p = services.progress();
    return settings::SuggestionsTab::Pictures{p.picturesSeen, p.picturesWaiting, p.picturesCloudOnly};
  };
  settings::SettingsModel model(links);
  // The temporary page lasts until the end of this statement, long enough for the row pointer.
  EXPECT_EQ(findRow(model.page(settings::Tab::general), "readSoFar")->value, "0 files");

  // The engine lists the new files in its catalog as they close; passes read them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Waits for both text files and the picture; running out of time only ends the loop, and the
  // expectations below then fail.
  while ((services.progress().read < 2 || services.progress().picturesSeen < 1) &&
         std::chrono::steady_clock::now() < deadline) {
    services.content().runNow();
    services.pictures().runNow(true);
    // No event loop runs here, so queued events are handled only when the test asks.
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  QCoreApplication::processEvents();
  EXPECT_GT(told, 0);
  EXPECT_EQ(findRow(model.page(settings::Tab::general), "readSoFar")->value, "2 files");
  // Kept in a local because `pictures` points into it.
  const auto page = model.page(settings::Tab::suggestions);
  const settings::Row* pictures = findRow(page, "aiPictures");
  ASSERT_TRUE(pictures);
  ASSERT_TRUE(pictures->caption);
  EXPECT_NE(pictures->caption->find("1 pictures looked at"), std::string::npos) << *pictures->caption;
}

}  // namespace
