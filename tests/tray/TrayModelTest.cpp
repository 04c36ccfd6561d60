/*
 * Exercises the tray's stages, geometry, folder tiles and after-upload steps on a clock the test
 * moves by hand. Most tests put the model in a stage, either through a real stage change or by a
 * still pose, then advance the loop and read the stage, the note and the store's records. Leaving
 * the hidden stage takes effect only at the loop's next turn, while the changes between visible
 * stages tested here show at once, which is why some checks need a turn first. Timed steps are
 * checked just before and just after they are due.
 */
#include "Brevanto/tray/TrayModel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "Brevanto/tray/TrayPreferences.h"
#include "tests/tray/TrayFixture.h"

namespace {

using namespace brevanto::tray;
using namespace tray_test;
using Stage = TrayStage;
using Target = TrayModel::Target;
using Kind = Target::Kind;

class TrayModelTest : public TrayTest {
 protected:
  // Sets an explicit modification time in seconds, so the order of recent folders does not depend
  // on how fast the test runs. Creating an entry inside the folder afterwards would change that
  // time again.
  void makeFolder(const std::string& name, long modified) {
    const fs::path folder = driveFolder / name;
    fs::create_directories(folder);
    const struct timespec times[2] = {{modified, 0}, {modified, 0}};
    ::utimensat(AT_FDCWD, folder.c_str(), times, 0);
  }

  // Writes each tile as its id plus "*" when pinned and "?" when suggested, so one list comparison
  // covers order and both marks: a pinned B is "folder-B*".
  std::vector<std::string> ids() {
    std::vector<std::string> list;
    for (const auto& target : model().targets) list.push_back(target.id() + (target.pinned ? "*" : "") +
                                                              (target.suggested ? "?" : ""));
    return list;
  }

  // A record with no file behind it: the destination is never written. Tests that need another
  // state or real files change the record before adding it.
  DropRecord activeDrop(const std::string& id) {
    DropRecord record;
    record.id = id;
    record.state = DropRecord::State::uploading;
    record.destinations = {(driveFolder / "never").string()};
    return record;
  }
};

TEST_F(TrayModelTest, StageChangesCountGenerationsAndCancelOlderDelayedActions) {
  auto& tray = model();
  tray.setStage(Stage::hidden);
  EXPECT_EQ(tray.generation, 0) << "the same stage counts nothing";

  // Leaving hidden places the panel first and changes the stage at the queue's next turn;
  // of two such changes only the later one lands.
  tray.setStage(Stage::peek);
  tray.setStage(Stage::open);
  // Both requests announce the panel and both count as a generation, though only the second
  // changes the stage.
  EXPECT_EQ(appeared, 2);
  EXPECT_EQ(tray.stage, Stage::hidden);
  loop.turn();
  EXPECT_EQ(tray.stage, Stage::open);
  EXPECT_EQ(tray.generation, 2);

  int ran = 0;
  tray.after(1, [&] { ++ran; });
  tray.setStage(Stage::open);  // no change: the action survives
  loop.advance(1);
  EXPECT_EQ(ran, 1);
  // This action is due in 1 s, but the change to live comes first; the 5 s below pass its time
  // without running it.
  tray.after(1, [&] { ++ran; });
  tray.setStage(Stage::live);
  loop.advance(5);
  EXPECT_EQ(ran, 1) << "a later stage change drops the pending action";

  // Arriving in hidden orders the panel out 0.7 s later.
  tray.setStage(Stage::hidden);
  // 0.69 and then 0.71 s after the change bracket the 0.7 s delay.
  loop.advance(0.69);
  EXPECT_EQ(hid, 0);
  loop.advance(0.02);
  EXPECT_EQ(hid, 1);
}

TEST_F(TrayModelTest, TheShapeOfEachStage) {
  // The values are the bar's height, the centre and the resting width. A hidden tray is therefore
  // 190 wide from 340 - 95 = 245, and a dark peek adds 46 to the width and 6 to the height: 236
  // wide from 222, and 36 high.
  const TrayLayout layout{30, 340, 190};
  struct Case {
    Stage stage;
    bool dark;
    TrayFrame frame;
  };
  for (const auto& item : std::vector<Case>{
           {Stage::hidden, true, {245, 190, 30, 10}},
           {Stage::peek, true, {222, 236, 36, 16}},
           {Stage::peek, false, {242, 196, 33, 12}},
           {Stage::open, true, {60, 560, 172, 30}},
           {Stage::open, false, {60, 560, 172, 28}},
           {Stage::live, true, {175, 330, 76, 20}},
           {Stage::live, false, {180, 320, 76, 20}},
           {Stage::compact, true, {199, 282, 30, 12}},
           {Stage::compact, false, {245, 190, 30, 10}},
           {Stage::ask, true, {130, 420, 134, 24}},
       }) {
    EXPECT_EQ(layout.frame(item.stage, item.dark), item.frame) << stageName(item.stage) << item.dark;
  }
  // Near the right edge the live and ask shapes stay inside the canvas.
  EXPECT_EQ((TrayLayout{24, 600, 46}.frame(Stage::live, true)), (TrayFrame{290, 330, 70, 20}));
  EXPECT_EQ((TrayLayout{24, 600, 46}.frame(Stage::ask, false)), (TrayFrame{200, 420, 128, 24}));
}

TEST_F(TrayModelTest, TheHitTestCoversTheColumnsOfTheTiles) {
  auto& tray = model();
  tray.layout = TrayLayout{30, 340, 190};
  tray.pose(Stage::open, true, false, std::nullopt);
  struct Case {
    double x, y;
    std::optional<std::string> hovered;
  };
  // The first column takes x from 70 up to, but not including, 184, where Projects begins; the
  // last still answers at 610 but not at 611. Vertically 36 and 176 both count, and a tenth of a
  // point beyond either misses.
  for (const auto& item : std::vector<Case>{
           {79, 100, "drive-Brevanto"},
           {70, 100, "drive-Brevanto"},
           {69.9, 100, std::nullopt},
           {183.9, 100, "drive-Brevanto"},
           {184, 100, "folder-Projects"},
           {600, 100, "newFolder-New Folder"},
           {610, 100, "newFolder-New Folder"},
           {611, 100, std::nullopt},
           {300, 35.9, std::nullopt},
           {300, 36, "folder-Footage"},
           {300, 176, "folder-Footage"},
           {300, 176.1, std::nullopt},
       }) {
    tray.setPointer(TrayPoint{item.x, item.y});
    const auto hovered = tray.hoveredTarget();
    EXPECT_EQ(hovered ? std::optional<std::string>(hovered->id()) : std::nullopt, item.hovered)
        << item.x << "," << item.y;
  }
  tray.pose(Stage::peek, true, false, std::nullopt);
  // On the open tray this point lies in the first tile's column, so only the stage can make it
  // miss.
  tray.setPointer(TrayPoint{132, 100});
  EXPECT_FALSE(tray.hoveredTarget()) << "only the open tray has tiles to hit";
}

TEST_F(TrayModelTest, TargetsComeFromPinsAndRecentFoldersAsTheSettingSays) {
  makeFolder("Old", 1000);
  makeFolder("Newest", 5000);
  makeFolder("Middle", 3000);
  makeFolder("Also Middle", 2000);
  // These three are newer than every other folder, so they would lead the recent list if age alone
  // decided.
  makeFolder("Recently Deleted", 9000);
  makeFolder("Shared with Me", 9000);
  makeFolder(".hidden", 9000);
  writeFile(driveFolder / "file.txt", "x");
  // Vanished has no folder on the drive, which separates what is stored from what is shown.
  preferences.setStringList(kTrayPinnedKey, {"Old", "Vanished"});

  struct Case {
    std::string folders;
    std::vector<std::string> ids;
  };
  // Three folders fit. Old takes the first place as a pin and the two newest fill the rest,
  // leaving out Also Middle (2000). With "recent" the pin counts for nothing, and Old (1000) falls
  // behind the three newer ones.
  for (const auto& item : std::vector<Case>{
           {"pinnedAndRecent",
            {"drive-Brevanto", "folder-Old*", "folder-Newest", "folder-Middle", "newFolder-New Folder"}},
           {"pinned", {"drive-Brevanto", "folder-Old*", "newFolder-New Folder"}},
           {"recent",
            {"drive-Brevanto", "folder-Newest", "folder-Middle", "folder-Also Middle",
             "newFolder-New Folder"}},
       }) {
    preferences.setString(kTrayFoldersKey, item.folders);
    model().reloadTargets();
    EXPECT_EQ(ids(), item.ids) << item.folders;
  }
  EXPECT_EQ(trayPinned(preferences), (std::vector<std::string>{"Old", "Vanished"}))
      << "a vanished pin stays stored";

  preferences.setString(kTrayFoldersKey, "pinned");
  // A new pin goes to the front, ahead of Old.
  model().togglePin(Target{Kind::folder, "Middle", false, std::nullopt, false});
  EXPECT_EQ(ids(), (std::vector<std::string>{"drive-Brevanto", "folder-Middle*", "folder-Old*",
                                             "newFolder-New Folder"}));
  // Unpinning removes just this name; the vanished pin survives the rewrite of the list.
  model().togglePin(Target{Kind::folder, "Middle", true, std::nullopt, false});
  EXPECT_EQ(trayPinned(preferences), (std::vector<std::string>{"Old", "Vanished"}));

  // The model asks for the mount point anew on each reload, so it now finds no folder. The two
  // fixed tiles remain.
  driveFolder = driveFolder / "missing";
  model().reloadTargets();
  EXPECT_EQ(ids(), (std::vector<std::string>{"drive-Brevanto", "newFolder-New Folder"}));
}

TEST_F(TrayModelTest, ASuggestionMarksInsertsOrReplacesATile) {
  auto& tray = model();
  const Target drive{Kind::drive, "Brevanto", false, std::nullopt, false};
  const Target fresh{Kind::newFolder, "New Folder", false, std::nullopt, false};
  const auto folder = [](const std::string& name, bool pinned) {
    return Target{Kind::folder, name, pinned, std::nullopt, false};
  };
  struct Case {
    std::vector<Target> targets;
    std::string path;
    std::vector<std::string> ids;
  };
  // With three folders present, the suggestion replaces the last one that is not pinned: C in the
  // first case, A in the second. If all are pinned, the last gives way. With fewer than three it
  // is inserted before the new-folder tile, and a folder already shown is just marked.
  for (const auto& item : std::vector<Case>{
           {{drive, folder("A", false), folder("B", false), folder("C", false), fresh},
            "Work/Taxes",
            {"drive-Brevanto", "folder-A", "folder-B", "folder-Work/Taxes?", "newFolder-New Folder"}},
           {{drive, folder("A", false), folder("B", true), folder("C", true), fresh},
            "Work/Taxes",
            {"drive-Brevanto", "folder-Work/Taxes?", "folder-B*", "folder-C*", "newFolder-New Folder"}},
           {{drive, folder("A", true), folder("B", true), folder("C", true), fresh},
            "Work/Taxes",
            {"drive-Brevanto", "folder-A*", "folder-B*", "folder-Work/Taxes?", "newFolder-New Folder"}},
           {{drive, folder("A", false), folder("B", false), fresh},
            "Work/Taxes",
            {"drive-Brevanto", "folder-A", "folder-B", "folder-Work/Taxes?", "newFolder-New Folder"}},
           {{drive, folder("A", false), folder("B", false), folder("C", false), fresh},
            "B",
            {"drive-Brevanto", "folder-A", "folder-B?", "folder-C", "newFolder-New Folder"}},
           {{drive, folder("A", false), fresh},
            "Other",
            {"drive-Brevanto", "folder-A", "folder-Other?", "newFolder-New Folder"}},
       }) {
    tray.pose(Stage::open, true, false, std::nullopt);
    // Set after the pose, which brings sample tiles of its own.
    tray.targets = item.targets;
    tray.suggest(item.path);
    tray.suggest("Second");  // one suggestion per drag
    EXPECT_EQ(ids(), item.ids) << item.path;
  }
  tray.pose(Stage::open, true, false, 1);  // a tile under the pointer
  tray.suggest("Projects");
  tray.pose(Stage::live, true, false, std::nullopt);
  tray.suggest("Projects");
  for (const auto& target : tray.targets) EXPECT_FALSE(target.suggested) << target.id();
}

TEST_F(TrayModelTest, SettlingCompactsOnlyTheDarkTrayWithDropsRunning) {
  auto& tray = model();
  tray.setStage(Stage::open);
  // Without this turn the stage would still be hidden and settle() would have nothing to close.
  loop.turn();
  tray.settle();
  EXPECT_EQ(tray.stage, Stage::hidden) << "no drop runs";

  // From here on a drop is running, so only the look decides between hiding and compacting.
  store().add(activeDrop("RUNNING"));
  tray.setStage(Stage::open);
  loop.turn();
  tray.dark = false;
  tray.settle();
  EXPECT_EQ(tray.stage, Stage::hidden) << "the menu-bar look always hides";

  tray.dark = true;
  tray.setStage(Stage::open);
  loop.turn();
  tray.settle();
  EXPECT_EQ(tray.stage, Stage::compact);
  // Settling also picks the running drop as the one shown, and the peek below relies on that.
  EXPECT_EQ(tray.shown, "RUNNING");
  loop.advance(0.7);
  EXPECT_EQ(compacted, 1);

  // Resting on the compact tray peeks at the drop; leaving ends the peek.
  tray.peekLast();
  EXPECT_EQ(tray.stage, Stage::live);
  EXPECT_TRUE(tray.peeking);
  tray.endPeek();
  EXPECT_EQ(tray.stage, Stage::compact);
  EXPECT_FALSE(tray.peeking);
}

TEST_F(TrayModelTest, AFinishedUploadWaitsWhileTheTrayIsOpenForADrag) {
  auto& tray = model();
  DropRecord done = activeDrop("DONE");
  done.state = DropRecord::State::uploaded;
  store().add(done);
  preferences.setString(kTrayAfterUploadKey, "keep");
  tray.setStage(Stage::open);
  loop.turn();
  // Queues the finished drop by hand, as no upload runs in this test.
  tray.results.push_back("DONE");
  tray.showNextResult();
  EXPECT_EQ(tray.results.size(), 1u) << "kept while the tray is open";
  tray.settle();  // hidden: the result follows 0.7 s later
  loop.advance(0.69);
  EXPECT_EQ(tray.results.size(), 1u);
  loop.advance(0.02);
  EXPECT_TRUE(tray.results.empty());
  // The result leaves the hidden stage, so its change waits for one more turn.
  loop.turn();
  EXPECT_EQ(tray.stage, Stage::live);
  EXPECT_EQ(tray.shown, "DONE");
  // The chosen step runs 1.6 s after the result is shown and marks the drop kept; the tray then
  // stays another 1.2 s before it hides.
  loop.advance(1.6);
  EXPECT_EQ(store().record("DONE")->state, DropRecord::State::kept);
  loop.advance(1.2);
  EXPECT_EQ(tray.stage, Stage::hidden);
}

TEST_F(TrayModelTest, TheAfterUploadStepFollowsTheChoice) {
  struct Case {
    std::string choice;
    bool fromDrive;
    Stage stage;
    DropRecord::State state;
    double settlesAfter;
  };
  // An unknown choice falls back to asking. In the last case the item came from the drive itself,
  // so "remove" has no original to take: the drop is kept and the tray hides at once, which the 0
  // stands for.
  for (const auto& item : std::vector<Case>{
           {"ask", false, Stage::ask, DropRecord::State::uploaded, 18},
           {"unknown", false, Stage::ask, DropRecord::State::uploaded, 18},
           {"keep", false, Stage::live, DropRecord::State::kept, 1.2},
           {"remove", false, Stage::live, DropRecord::State::freed, 2.6},
           {"remove", true, Stage::hidden, DropRecord::State::kept, 0},
       }) {
    preferences.setString(kTrayAfterUploadKey, item.choice);
    // Appending 0 or 1 gives the two "remove" cases different ids, remove0 and remove1; the store
    // looks records up by id.
    DropRecord record = activeDrop(item.choice + std::to_string(item.fromDrive));
    record.state = DropRecord::State::uploaded;
    record.fromDrive = item.fromDrive;
    // With neither destinations nor originals, the removal frees no bytes, which gives the note
    // checked below.
    record.destinations.clear();
    store().add(record);
    auto& tray = model();
    tray.shown = record.id;
    tray.setStage(Stage::live);
    loop.turn();
    tray.afterUpload(record.id);
    loop.turn();
    EXPECT_EQ(tray.stage, item.stage) << item.choice;
    EXPECT_EQ(store().record(record.id)->state, item.state) << item.choice;
    if (item.choice == "remove" && !item.fromDrive) {
      EXPECT_EQ(tray.note, "Nothing to remove");
    }
    if (item.settlesAfter > 0) {
      // Checks 0.05 s before the tray is due to settle and again 0.05 s after.
      loop.advance(item.settlesAfter - 0.05);
      EXPECT_EQ(tray.stage, item.stage) << item.choice;
      loop.advance(0.1);
    }
    EXPECT_EQ(tray.stage, Stage::hidden) << item.choice;
    // Outlasts the 0.7 s in which a hidden tray orders its panel out, so that nothing of this case
    // runs into the next.
    loop.advance(1);
  }
}

// The buttons are hit where they are drawn, also when the tray stands on the bottom edge
// (tray coordinates then count up from it: the ask card's 24-point band is at y 0 to 24).
TEST_F(TrayModelTest, TheQuestionsButtonsAreWhereTheyAreDrawn) {
  auto& tray = model();
  tray.dark = false;
  tray.layout = TrayLayout{24, 400, 46};
  tray.stage = Stage::ask;  // the ask card: x 190 to 610, buttons 188 wide at y 82 to 112
  EXPECT_EQ(tray.askButtonAt({300, 97}), AskButton::keep);
  EXPECT_EQ(tray.askButtonAt({500, 97}), AskButton::remove);
  EXPECT_EQ(tray.askButtonAt({398, 97}), std::nullopt) << "between the two";
  EXPECT_EQ(tray.askButtonAt({300, 60}), std::nullopt) << "on the question";
  tray.layout.bottom = true;
  // The card is 24 + 104 = 128 high, and its buttons end 16 above its lower edge. Standing on the
  // bottom edge, the band lies below them, so the same row spans y 24 + 16 = 40 to 70. Both 55 and
  // 42 fall inside it, while 97 is now on the question.
  EXPECT_EQ(tray.askButtonAt({300, 55}), AskButton::keep);
  EXPECT_EQ(tray.askButtonAt({500, 42}), AskButton::remove);
  EXPECT_EQ(tray.askButtonAt({300, 97}), std::nullopt) << "on the question";
  // The canvas is 276 high and counts down from its top, so a point 55 above the bottom edge lies
  // at y 221.
  EXPECT_EQ(tray.layout.toCanvas({300, 55}).y, 276 - 55);
  tray.stage = Stage::live;
  EXPECT_EQ(tray.askButtonAt({300, 55}), std::nullopt);
}

// Each button answers the shown drop once; a drop answered in the tray panel meanwhile takes
// the question away (and is never marked kept after its originals went).
TEST_F(TrayModelTest, TheQuestionIsAnsweredOnceWhereverItIsAnswered) {
  auto& tray = model();
  tray.dark = false;
  // Passes store changes on to the model. Without this link an answer given directly through the
  // store would leave the question standing.
  store().onChange = [&] { tray.storeChanged(); };
  // Prepares a drop whose originals can really be removed: an original, a copy with the same 12
  // bytes, and the stored attribute on that copy. It goes to live first, since leaving hidden
  // needs a turn, and returns the original's path so that the test can see whether it survived.
  const auto asked = [&](const std::string& id) {
    DropRecord record = activeDrop(id);
    record.state = DropRecord::State::uploaded;
    const fs::path original = outside / (id + ".txt");
    writeFile(original, "twelve bytes");
    const fs::path copy = driveFolder / (id + ".txt");
    writeFile(copy, "twelve bytes");
    ::setxattr(copy.c_str(), "user.com.orvane.drive.stored", "yes", 3, 0);
    record.originals = {original.string()};
    record.destinations = {copy.string()};
    store().add(record);
    tray.shown = id;
    tray.setStage(Stage::live);
    loop.turn();
    tray.setStage(Stage::ask);
    return original;
  };

  const fs::path kept = asked("KEEP");
  tray.keepShown();
  EXPECT_EQ(store().record("KEEP")->state, DropRecord::State::kept);
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_EQ(tray.stage, Stage::hidden);
  loop.advance(1);

  // Remove: a second click while the checks run does nothing more.
  const fs::path removed = asked("REMOVE");
  // The outcome of the first call is still queued when the next two arrive. Neither may start
  // another removal or mark the drop kept.
  tray.removeShown();
  tray.removeShown();
  tray.keepShown();
  loop.turn();
  EXPECT_FALSE(fs::exists(removed));
  EXPECT_EQ(store().record("REMOVE")->state, DropRecord::State::freed);
  EXPECT_EQ(tray.stage, Stage::live);
  EXPECT_EQ(tray.note, "12 bytes freed on this computer");
  // Longer than the 2.6 s for which a removal's note stays.
  loop.advance(3);
  EXPECT_EQ(tray.stage, Stage::hidden);

  // Answered in the tray panel: the tray stops asking.
  asked("PANEL");
  store().keep("PANEL");
  EXPECT_EQ(tray.stage, Stage::hidden);
  loop.advance(1);
  const fs::path freedElsewhere = asked("FREED");
  // The outcome is ignored here; the tray has to learn of it through the store's change callback.
  store().removeOriginals("FREED", [](std::uint64_t, std::optional<std::string>) {});
  loop.turn();
  EXPECT_FALSE(fs::exists(freedElsewhere));
  EXPECT_EQ(tray.stage, Stage::hidden);
  tray.setStage(Stage::ask);
  // The freed drop is still the one shown, so a late keep reaches its record and must leave the
  // state alone.
  tray.keepShown();
  EXPECT_EQ(store().record("FREED")->state, DropRecord::State::freed);
}

TEST_F(TrayModelTest, TheDemoDropsOnFootageAndPlaysTheUploadOut) {
  auto& tray = model();
  tray.layout = TrayLayout{30, 340, 190};
  tray.playDemo();
  loop.turn();
  EXPECT_EQ(tray.stage, Stage::peek);
  tray.playDemo();  // one at a time
  // The count covers every repeating timer on the loop, so a second demo would raise it.
  EXPECT_EQ(loop.timersStarted(), 1);

  loop.advance(0.44);
  EXPECT_EQ(tray.stage, Stage::peek);
  loop.advance(0.03);
  EXPECT_EQ(tray.stage, Stage::open);
  // Subtracting the elapsed time turns absolute demo times into steps. The small extra lets a tick
  // due at 1.5 s run even if adding up the intervals has rounded it slightly late.
  loop.advance(1.5 - loop.elapsed() + 1e-6);
  EXPECT_NEAR(tray.pointer->x, 132, 0.01);
  EXPECT_NEAR(tray.pointer->y, 114, 0.01);

  loop.advance(4.39 - loop.elapsed());
  EXPECT_TRUE(store().records.empty()) << "not dropped before 4.4 s";
  // One more sixtieth of a second lets the first tick at or after 4.4 s run.
  loop.advance(4.4 - loop.elapsed() + 1.0 / 60);
  ASSERT_EQ(store().records.size(), 1u);
  const DropRecord record = store().records[0];
  EXPECT_EQ(record.label, "Reel_final.mov");
  EXPECT_TRUE(record.demo);
  EXPECT_EQ(tray.pulsing, "folder-Footage");
  EXPECT_EQ(gulps, 1);
  loop.advance(0.2);
  EXPECT_EQ(tray.stage, Stage::live);

  loop.advance(6.4 - loop.elapsed());
  // Progress is halfway at 6.4 s and complete at 7.8 s, both counted from the start of the demo.
  EXPECT_NEAR(store().progress[record.id], 0.5, 0.01);
  loop.advance(7.8 - loop.elapsed() + 1.0 / 60);
  EXPECT_EQ(store().progress[record.id], 1);
  EXPECT_EQ(store().record(record.id)->state, DropRecord::State::uploaded);
  EXPECT_FALSE(tray.demoTimer);

  // It asks, frees the demo's bytes at once after 3.2 s and notes them for 2.6 s.
  loop.advance(1.6);
  EXPECT_EQ(tray.stage, Stage::ask);
  loop.advance(3.2);
  // The amount comes from the demo itself, as no file of that size exists.
  EXPECT_EQ(tray.note, "2.1 GB freed on this computer");
  EXPECT_EQ(tray.stage, Stage::live);
  loop.advance(2.6);
  EXPECT_EQ(tray.stage, Stage::hidden);
  // Demo drops stay out of the saved list. The check also passes if no list was written, because a
  // missing file reads as empty.
  EXPECT_TRUE(readFile(stateDir.parent_path() / "drops.json").find("Reel") == std::string::npos);
}

TEST_F(TrayModelTest, APoseSetsTheStageStill) {
  auto& tray = model();
  // The last argument is a tile's index and puts the pointer on that tile; the earlier tests pass
  // nullopt for no pointer. The pose counts no generation, announces no panel and leaves nothing
  // queued, so it holds however far the clock moves.
  tray.pose(Stage::open, false, true, 2);
  EXPECT_EQ(tray.stage, Stage::open);
  EXPECT_EQ(tray.generation, 0);
  EXPECT_EQ(appeared, 0);
  EXPECT_EQ(tray.pointer, (TrayPoint{332, 114}));
  EXPECT_EQ(tray.lastPointer, (TrayPoint{332, 114}));
  EXPECT_TRUE(loop.idle());
}

TEST_F(TrayModelTest, TheColoursOfTheThreeLooks) {
  auto& tray = model();
  // The two flags give three looks: dark, light, and neither. The last pairs a pale ink with a
  // faint white for quiet areas, whereas the light look uses one dark colour at two strengths.
  tray.dark = false;
  tray.light = true;
  EXPECT_EQ(tray.ink(), (TrayColour{23, 22, 59, 1}));
  EXPECT_EQ(tray.quiet(), (TrayColour{23, 22, 59, 0.07}));
  tray.dark = true;  // dark wins over light
  EXPECT_EQ(tray.soft(), (TrayColour{255, 255, 255, 0.62}));
  EXPECT_EQ(tray.accent(), (TrayColour{142, 134, 255, 1}));
  tray.dark = false;
  tray.light = false;
  EXPECT_EQ(tray.ink(), (TrayColour{243, 242, 255, 1}));
  EXPECT_EQ(tray.quiet(), (TrayColour{255, 255, 255, 0.1}));
}

}  // namespace
