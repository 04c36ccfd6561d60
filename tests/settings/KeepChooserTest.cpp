// "Choose…" of the Storage tab: the chooser walks the drive from its top, marks files and
// folders in any folders, never leaves the drive, and the model keeps what it chose.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Brevanto/settings/KeepChooser.h"
#include "Brevanto/settings/SettingsModel.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using brevanto::settings::KeepChooser;
using Entry = KeepChooser::Entry;

// A drive's top with folders, files, a hidden file and links that lead out of it.
struct Drive {
  Drive() {
    top = fs::path(dir.path()) / "Drive";
    outside = fs::path(dir.path()) / "Elsewhere";
    fs::create_directories(top / "Photos" / "Lisbon");
    fs::create_directories(top / "taxes");
    fs::create_directories(outside);
    std::ofstream(top / "Photos" / "beach.jpg") << "sand";
    std::ofstream(top / "notes.txt") << "n";
    std::ofstream(top / "Budget.ods") << "b";
    std::ofstream(top / ".hidden") << "h";
    std::ofstream(outside / "secret.txt") << "s";
    fs::create_directory_symlink(outside, top / "Out");
    fs::create_symlink(outside / "secret.txt", top / "secret link.txt");
  }
  testing_support::TempDir dir;
  fs::path top, outside;
};

TEST(KeepChooser, ListsFoldersThenFilesAndNeverLeavesTheDrive) {
  Drive drive;
  KeepChooser chooser(drive.top);
  EXPECT_EQ(chooser.entries(), (std::vector<Entry>{{"Photos", true}, {"taxes", true},
                                                   {"Budget.ods", false}, {"notes.txt", false}}));
  EXPECT_EQ(chooser.trail(), (std::vector<std::string>{"Drive"}));

  // Only folders it listed open: not a file, not a link, not a way up or out.
  for (const char* name : {"notes.txt", "Out", "..", ".", "../Elsewhere", "Photos/Lisbon", ""}) {
    chooser.open(name);
    EXPECT_TRUE(chooser.folder().empty()) << name;
  }
  chooser.up();
  EXPECT_TRUE(chooser.folder().empty());
  EXPECT_EQ(chooser.entries().size(), 4u);

  chooser.open("Photos");
  EXPECT_EQ(chooser.folder(), fs::path("Photos"));
  EXPECT_EQ(chooser.trail(), (std::vector<std::string>{"Drive", "Photos"}));
  EXPECT_EQ(chooser.entries(), (std::vector<Entry>{{"Lisbon", true}, {"beach.jpg", false}}));
  chooser.up();
  EXPECT_TRUE(chooser.folder().empty());

  // A folder that goes away between listing and opening says so and lists nothing.
  fs::remove_all(drive.top / "taxes");
  chooser.open("taxes");
  EXPECT_TRUE(chooser.entries().empty());
  ASSERT_TRUE(chooser.problem());
  EXPECT_EQ(chooser.problem()->rfind("This folder cannot be read: ", 0), 0u);
  chooser.up();
  EXPECT_FALSE(chooser.problem());
}

TEST(KeepChooser, MarksFilesAndFoldersInAnyFoldersInTheirOrder) {
  Drive drive;
  KeepChooser chooser(drive.top);
  chooser.toggle("notes.txt");
  chooser.toggle("secret link.txt");  // not listed: not marked
  chooser.open("Photos");
  chooser.toggle("Lisbon");
  chooser.toggle("beach.jpg");
  chooser.toggle("beach.jpg");  // a second click unmarks
  EXPECT_TRUE(chooser.marked("Lisbon"));
  EXPECT_FALSE(chooser.marked("beach.jpg"));
  chooser.up();
  chooser.toggle("Photos");
  EXPECT_TRUE(chooser.marked("notes.txt"));
  EXPECT_EQ(chooser.chosen(), (std::vector<fs::path>{drive.top / "notes.txt",
                                                     drive.top / "Photos" / "Lisbon",
                                                     drive.top / "Photos"}));
}

TEST(KeepChooser, TheStorageTabKeepsWhatWasChosenOnlyWhenMounted) {
  Drive drive;
  bool mounted = false;
  std::vector<std::vector<fs::path>> kept;
  brevanto::settings::SettingsLinks links;
  links.storage.mounted = [&] { return mounted; };
  links.storage.mountPoint = [&] { return drive.top; };
  links.storage.keepChosen = [&](std::vector<fs::path> items) { kept.push_back(std::move(items)); };
  brevanto::settings::SettingsModel model(links);

  model.press("choose");
  EXPECT_FALSE(model.storage().chooser());
  mounted = true;
  model.press("choose");
  ASSERT_TRUE(model.storage().chooser());
  model.act("toggle", "Budget.ods");
  model.act("open", "Photos");
  model.act("toggle", "Lisbon");
  model.act("cancel");
  EXPECT_FALSE(model.storage().chooser());
  EXPECT_TRUE(kept.empty());

  // A fresh chooser starts at the top with nothing marked.
  model.press("choose");
  ASSERT_TRUE(model.storage().chooser());
  EXPECT_TRUE(model.storage().chooser()->folder().empty());
  EXPECT_EQ(model.storage().chooser()->count(), 0u);
  model.act("open", "Photos");
  model.act("toggle", "beach.jpg");
  model.act("up");
  model.act("toggle", "taxes");
  model.act("keep");
  EXPECT_FALSE(model.storage().chooser());
  EXPECT_EQ(kept, (std::vector<std::vector<fs::path>>{
                      {drive.top / "Photos" / "beach.jpg", drive.top / "taxes"}}));
}

}  // namespace
