// Earlier versions on a real mount, the drive in a fake bucket whose uploads can be held: a
// restore waits while the file as it is now is not stored, then replaces it, and the replaced
// file becomes an earlier version; paths through ".." or a link out of the drive are refused.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <deque>
#include <fstream>
#include <sstream>

#include "Brevanto/versions/VersionsModel.h"
#include "tests/volume/SlowStoreMount.h"

namespace brevanto {
namespace {

namespace fs = std::filesystem;
using volume_test::waitFor;

// Reads the drive's upload state of a file from its extended attribute. The value has no
// terminating zero, so the string is built from the returned length. A failed read, such as for a
// missing file or a value over 16 bytes, gives "-".
std::string storedValue(const std::string& path) {
  char value[16];
  const ssize_t read = ::getxattr(path.c_str(), "user.com.orvane.drive.stored", value, sizeof value);
  return read < 0 ? std::string("-") : std::string(value, static_cast<std::size_t>(read));
}

std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stored link is left unset, so the answer about the upload comes from the real mount and not
// from the test.
class VersionsOnAMount : public volume_test::SlowStoreMount {
 protected:
  // Background work at once, main-thread work from a queue drained by the test.
  VersionsModel::Links links() {
    VersionsModel::Links made;
    made.post = [this](VersionsModel::Task task) { posted.push_back(std::move(task)); };
    made.background = [](VersionsModel::Task task) { task(); };
    return made;
  }
  void drain() {
    while (!posted.empty()) {
      auto task = std::move(posted.front());
      posted.pop_front();
      task();
    }
  }
  // A fixture member, so it outlives the models made in the test bodies, whose links point back to
  // it.
  std::deque<VersionsModel::Task> posted;
};

TEST_F(VersionsOnAMount, RestoreWaitsUntilTheFileIsStored_ThenKeepsItAsAVersion) {
  mount();
  const std::string file = drive->mountPoint() + "/Projects/plan.txt";
  sh("mkdir Projects && printf 'first' > Projects/plan.txt");
  // The first text must be uploaded before it is removed and before the gate closes, or the later
  // steps would also be waiting for it.
  ASSERT_TRUE(waitFor(30, [&] { return storedValue(file) == "yes"; })) << storedValue(file);
  sh("rm Projects/plan.txt");
  // Closed before the second text is written, so its chunks cannot reach the bucket and the file
  // stays at "no" for as long as the test needs.
  s3.closePutGate(volume_test::kChunkPrefix);
  sh("printf 'second, longer' > Projects/plan.txt");
  EXPECT_EQ(storedValue(file), "no");

  ASSERT_EQ(VersionsModel::refusal(file, drive->mountPoint()), std::nullopt);
  // Both paths are resolved the same way, so a link somewhere above the mount point cannot make
  // file and drive disagree.
  auto model = VersionsModel::make(VersionsModel::resolvedPath(file),
                                   VersionsModel::resolvedPath(drive->mountPoint()), false, links());
  model->load(std::nullopt);
  drain();
  ASSERT_EQ(model->rows().size(), 2u);
  const VersionsModel::Row earlier = model->rows()[1];
  ASSERT_TRUE(earlier.version);
  EXPECT_EQ(earlier.size, 5u);
  model->choose(earlier);
  drain();
  model->restore();
  drain();
  EXPECT_EQ(model->problem(),
            "The file as it is now has not finished uploading, so it could not be kept as an "
            "earlier version. Try again when it has.");
  EXPECT_EQ(contents(file), "second, longer");

  s3.openPutGate();
  // Opening the gate only lets the upload go on; the restore may be tried again once the file
  // itself reports "yes".
  ASSERT_TRUE(waitFor(30, [&] { return storedValue(file) == "yes"; })) << storedValue(file);
  // A new batch folder is named by the second of the removal.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  model->restore();
  drain();
  EXPECT_EQ(model->problem(), std::nullopt);
  EXPECT_EQ(model->said(), "Restored. The file as it was is now an earlier version.");
  EXPECT_EQ(contents(file), "first");
  // Still two rows, but the texts have changed places: "first" left the trash and "second, longer"
  // went into it.
  ASSERT_EQ(model->rows().size(), 2u);
  EXPECT_EQ(model->rows()[0].id, "now");
  ASSERT_TRUE(model->rows()[1].version);
  EXPECT_EQ(contents(model->rows()[1].version->url), "second, longer");
}

TEST_F(VersionsOnAMount, PathsLeadingOutOfTheDriveAreRefused) {
  mount();
  testing_support::TempDir outside;
  std::ofstream(outside.file("secret.txt")) << "x";
  // One link leads to a file and one to a folder, so both a path ending in a link and a path
  // passing through one are tried.
  sh("mkdir Docs && printf 'a' > Docs/a.txt && ln -s " + outside.file("secret.txt") +
     " Docs/out.txt && ln -s " + outside.path() + " Docs/away");
  const std::string mountPoint = drive->mountPoint();
  const std::string name = fs::path(mountPoint).filename().string();
  // The message names the drive by its mount folder, which differs from run to run.
  const std::string refused = "Earlier versions are kept for files in " + name + ".";
  EXPECT_EQ(VersionsModel::refusal(mountPoint + "/Docs/a.txt", mountPoint), std::nullopt);
  // From Docs, two steps up reach the folder that holds the mount point. With a mount at /t/a/m
  // the path becomes /t/a/a, which is outside the drive.
  EXPECT_EQ(VersionsModel::refusal(mountPoint + "/Docs/../../" + fs::path(mountPoint).parent_path().filename().string(), mountPoint), refused);
  EXPECT_EQ(VersionsModel::refusal(mountPoint + "/../outside.txt", mountPoint), refused);
  EXPECT_EQ(VersionsModel::refusal(mountPoint + "/Docs/out.txt", mountPoint), refused);
  EXPECT_EQ(VersionsModel::refusal(mountPoint + "/Docs/away/secret.txt", mountPoint), refused);
  EXPECT_EQ(VersionsModel::refusal(mountPoint + "/Recently Deleted/x/a.txt", mountPoint),
            "This is in Recently Deleted. Drag it out to put it back.");
}

}  // namespace
}  // namespace brevanto
