// The extension's core against a real mount of the drive: the engine's own attributes become
// badges and menus, and keeping goes through the engine or, where the extension does not keep
// an item itself, to the app's URL.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "FinderExtension/Attributes.h"
#include "FinderExtension/Commands.h"
#include "FinderExtension/DriveVolumes.h"
#include "FinderExtension/FinderSync.h"
#include "FinderExtension/Menu.h"
#include "tests/finder/FinderTestKit.h"
#include "tests/finder/MountKit.h"

namespace {

using finder_test::FinderMountTest;
using finder_test::ManualClock;
using finder_test::OwnerQueue;
using glimmark::MenuItem;

// What the commands asked of their surroundings.
struct Recorded {
  std::vector<std::string> opened, updated, later;

  // The hooks capture `this`, so a Recorded has to stay where it is for as long as they may be
  // called.
  glimmark::CommandHooks hooks() {
    return {[this](const std::string& url) { opened.push_back(url); },
            [this](const std::string& path) { updated.push_back(path); },
            [this](const std::string& path) { later.push_back(path); }};
  }
};

// Answers and re-checks run on the test's own thread when owner.run() takes them from the queue,
// and the clock moves just by advance(), so each step can be checked before the next begins.
TEST_F(FinderMountTest, TheMountIsADriveAndItsItemsGetTheEnginesBadges) {
  EXPECT_TRUE(glimmark::isOnDrive(root + "/x", glimmark::driveVolumes()));
  EXPECT_TRUE(glimmark::isDriveRoot(root, glimmark::driveVolumes()));

  const std::string kept = write("kept.txt"), coming = write("coming.txt"),
                    plain = write("plain.txt");
  for (const auto& f : {kept, coming, plain}) waitStored(f);
  ASSERT_EQ(glimmark::setKeepAttribute(kept), 0);
  waitKept(kept);
  // Has to come after the wait on `kept`, which needs its chunks to get there, and before `coming`
  // is marked, which might otherwise be kept before anyone sees it "keeping".
  hideChunks();
  ASSERT_EQ(glimmark::setKeepAttribute(coming), 0);
  waitKept(coming, "keeping");

  // The clock, the queue and `seen` are declared before `sync`, so they are destroyed after it and
  // outlast the callbacks that refer to them.
  ManualClock clock;
  OwnerQueue owner;
  std::vector<std::pair<std::string, std::string>> seen;
  auto sync = glimmark::FinderSync::create(
      clock, owner.poster(),
      [&](const std::string& path, const std::string& badge) { seen.emplace_back(path, badge); });
  // Keyed by path, so the order in which the three answers arrive does not matter.
  std::map<std::string, std::string> badges;
  for (const auto& f : {kept, coming, plain})
    sync->requestBadge(f, [&, f](const std::string& badge) { badges[f] = badge; });
  ASSERT_TRUE(owner.run(3));
  EXPECT_EQ(badges,
            (std::map<std::string, std::string>{{kept, "kept"}, {coming, "keeping"}, {plain, ""}}));
  // The one watched item is `coming`; a kept item and one without a badge are not followed.
  EXPECT_EQ(sync->watching().size(), 1u);

  // Still coming down at the first re-check: watched on.
  clock.advance(std::chrono::seconds(3));
  sync->tick();
  ASSERT_TRUE(owner.run());
  EXPECT_EQ(sync->watching().rechecks(coming), 1);

  // Once the engine has it, the next re-check turns the badge and lets the item go.
  showChunks();
  waitKept(coming);
  clock.advance(std::chrono::seconds(3));
  sync->tick();
  ASSERT_TRUE(owner.run());
  // Both entries concern `coming`; the answers for the other two went to the callbacks given to
  // requestBadge alone.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{coming, "keeping"},
                                                                    {coming, "kept"}}));
  EXPECT_FALSE(sync->watching().contains(coming));

  // The command line prints the same badges.
  const auto printed =
      volume_test::runCommand({std::string(BREVANTO_BINARY_DIR) + "/FinderExtension/glimmark",
                               "badge", kept, coming, plain});
  EXPECT_EQ(printed.status, 0);
  // An empty badge is printed as "none", and the lines follow the order of the arguments; `coming`
  // is "kept" by now.
  EXPECT_EQ(printed.output, "kept\t" + kept + "\nkept\t" + coming + "\nnone\t" + plain + "\n");
}

TEST_F(FinderMountTest, TheMenuFollowsTheSelectionAndTheEnginesAttributes) {
  const std::string a = write("a.txt"), b = write("b.txt"), c = write("c.txt"),
                    hidden = write(".hidden");
  ASSERT_EQ(mkdir((root + "/kept folder").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root + "/other").c_str(), 0755), 0);
  const std::string inner = write("kept folder/inner.txt");
  // No wait for the engine here: the rows with `a` and `b` expect the same menu whether or not it
  // has finished with them.
  for (const auto& f : {a, b}) ASSERT_EQ(glimmark::setKeepAttribute(f), 0);
  ASSERT_EQ(glimmark::setKeepAttribute(root + "/kept folder"), 0);
  // The inner file is given no mark of its own; its row depends on the engine passing the folder's
  // keeping down to it, so the wait comes before any menu is asked for.
  waitKept(inner);

  const MenuItem keep{"Keep on This Computer", "keep", "folder-download-symbolic"};
  const MenuItem stop{"Stop Keeping on This Computer", "unkeep", "weather-overcast-symbolic"};
  // The empty command and the false at the end make this a line that informs and cannot be chosen.
  const MenuItem withFolder{"Kept on This Computer with Its Folder", "", "emblem-ok-symbolic",
                            false};
  const MenuItem shareWith{"Share with…", "share-with", "contact-new-symbolic"};
  const MenuItem versions{"Earlier Versions…", "versions", "document-open-recent-symbolic"};
  const MenuItem whats{"What\u2019s This?", "whats", "starred-symbolic"};
  const MenuItem suggest{"Suggest a Name…", "suggest-name", "starred-symbolic"};
  const MenuItem tidy{"Tidy This Folder…", "tidy", "starred-symbolic"};
  const MenuItem share{"Share…", "share", "insert-link-symbolic"};
  // The test does not create this folder: its rows turn on the path. One of them reaches it
  // through `other/..` with a trailing slash, so the path has to be normalized before comparing.
  // `Shared with Menu` begins with the same characters and must still get a menu, which a bare
  // prefix comparison would deny it.
  const std::string shared = root + "/Shared with Me";
  struct Case {
    const char* what;
    std::vector<std::string> selection;
    bool passwordLinks;
    std::vector<MenuItem> menu;
  } cases[] = {
      {"two of three marked", {a, b, c}, true, {keep}},
      {"all marked", {a, b}, true, {stop}},
      {"kept with its folder",
       {inner},
       true,
       {withFolder, shareWith, versions, whats, suggest, share}},
      {"hidden file", {hidden}, true, {keep}},
      {"the drive's root", {root}, true, {keep}},
      {"the drive's root, written otherwise", {root + "/other/.."}, true, {keep}},
      {"ordinary file", {c}, true, {keep, shareWith, versions, whats, suggest, share}},
      {"folder", {root + "/other"}, true, {keep, shareWith, suggest, tidy, share}},
      {"no password links", {c}, false, {keep, shareWith, versions, whats, suggest}},
      {"Shared with Me", {shared}, true, {}},
      {"inside Shared with Me among others", {c, shared + "/x/y"}, true, {}},
      {"Shared with Me, written otherwise", {root + "/other/../Shared with Me/"}, true, {}},
      {"not Shared with Me",
       {root + "/Shared with Menu"},
       true,
       {keep, shareWith, whats, suggest, share}},
  };
  const auto volumes = glimmark::driveVolumes();
  for (const Case& test : cases)
    EXPECT_EQ(glimmark::menuFor(glimmark::MenuKind::contextualMenuForItems, test.selection, volumes,
                                test.passwordLinks),
              test.menu)
        << test.what;
}

TEST_F(FinderMountTest, KeepingSetsTheMarkWhereItMayAndLeavesTheRestToTheApp) {
  const std::string file = write("file.txt"), other = write("other.txt");
  ASSERT_EQ(mkdir((root + "/folder").c_str(), 0755), 0);
  const std::string folder = root + "/folder";
  waitStored(file);

  Recorded keepFile;
  glimmark::setKeeping(true, {file}, keepFile.hooks());
  EXPECT_TRUE(keepFile.opened.empty());
  EXPECT_EQ(keepFile.updated, std::vector<std::string>{file});
  EXPECT_EQ(attribute(glimmark::kKeepAttribute, file), "1");
  waitKept(file);

  Recorded keepFolder;
  glimmark::setKeeping(true, {folder}, keepFolder.hooks());
  // A folder is handed to the app instead of being marked here, so it is reported under `later` as
  // well as `updated`, and its mark is still absent when the call returns.
  EXPECT_EQ(keepFolder.opened, std::vector<std::string>{glimmark::appURL("keep", folder)});
  EXPECT_EQ(keepFolder.later, std::vector<std::string>{folder});
  EXPECT_EQ(keepFolder.updated, std::vector<std::string>{folder});
  // Read directly because attribute() turns a missing value into "", which would hide an attribute
  // that is set but empty.
  EXPECT_EQ(glimmark::readAttribute(glimmark::kKeepAttribute, folder), std::nullopt);

  // A sparse file of exactly 1 GiB goes to the app; one byte less is kept at once.
  const std::string big = root + "/big.bin";
  // Writing nothing creates the file, and truncate then gives it a length without any data. At
  // 1,073,741,824 bytes it reaches the limit and opens the URL; at the 1,073,741,823 set below it
  // is marked directly.
  ASSERT_EQ(truncate(write("big.bin", "").c_str(), glimmark::kKeepLimit), 0);
  Recorded keepBig;
  glimmark::setKeeping(true, {big}, keepBig.hooks());
  EXPECT_EQ(keepBig.opened, std::vector<std::string>{glimmark::appURL("keep", big)});
  EXPECT_EQ(glimmark::readAttribute(glimmark::kKeepAttribute, big), std::nullopt);
  ASSERT_EQ(truncate(big.c_str(), glimmark::kKeepLimit - 1), 0);
  Recorded keepSmaller;
  glimmark::setKeeping(true, {big}, keepSmaller.hooks());
  EXPECT_TRUE(keepSmaller.opened.empty());
  EXPECT_EQ(attribute(glimmark::kKeepAttribute, big), "1");
  ASSERT_EQ(unlink(big.c_str()), 0);  // before its gigabyte is uploaded

  // Stopping: a marked item loses its mark; an unmarked one opens nothing.
  Recorded unkeep;
  // `other` was never marked, yet that counts as done: it is listed in `updated` just like `file`.
  glimmark::setKeeping(false, {file, other}, unkeep.hooks());
  EXPECT_TRUE(unkeep.opened.empty());
  EXPECT_TRUE(unkeep.later.empty());
  EXPECT_EQ(unkeep.updated, (std::vector<std::string>{file, other}));
  EXPECT_EQ(glimmark::readAttribute(glimmark::kKeepAttribute, file), std::nullopt);
  // The mark is gone at once, but the engine's own attribute follows in its own time, hence the
  // wait; "" is what attribute() gives for a missing one.
  waitKept(file, "");

  // A removal that fails for another reason goes to the app.
  Recorded gone;
  // The file does not exist, so this failure differs from that of an absent mark, which the case
  // above accepts.
  glimmark::setKeeping(false, {root + "/missing.txt"}, gone.hooks());
  EXPECT_EQ(gone.opened,
            std::vector<std::string>{glimmark::appURL("unkeep", root + "/missing.txt")});
}

}  // namespace
