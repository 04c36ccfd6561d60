/*
 * Checks the list of dropped files kept in drops.json and what the store does with it: loading and
 * pruning, strict decoding, durable saving, following uploads and removing originals. Tests put
 * real files into a temporary drive folder and play the engine's part by setting extended
 * attributes on the copies. The store's poll turns those attributes into readings, and applying
 * the readings moves drops from uploading to uploaded or failed. Time passes only as a test
 * advances the loop, so timer steps are exact. Removal tests add an uploaded drop, ask for its
 * originals to go, and compare the answer with what is left on disk.
 */
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Brevanto/tray/DropStore.h"
#include "support/RecordingFileSystem.h"
#include "tests/tray/TrayFixture.h"

namespace {

using namespace brevanto::tray;
using namespace tray_test;
using State = DropRecord::State;
using nlohmann::json;

constexpr double kNow = 1'767'225'600;  // the loop's start: 2026-01-01 00:00:00 UTC

// The date is passed as JSON rather than a number, so a test can give seconds, an internet date or
// plain nonsense. Optional keys such as "changed" are left out and added by the tests that need
// them.
json recordJson(const std::string& id, const std::string& state, json date) {
  return json{{"bytes", 10},           {"date", std::move(date)}, {"demo", false},
              {"destinations", json::array()}, {"files", 1},  {"fromDrive", false},
              {"id", id},              {"label", "a"},          {"originals", json::array()},
              {"place", "Projects"},   {"state", state}};
}

// Sets the attribute on the path itself, without following a symbolic link, and replaces an
// earlier value because the flags are 0. A failed assertion here returns only from this helper,
// and the calling test goes on.
void setAttribute(const fs::path& path, const std::string& name, const std::string& value) {
  ASSERT_EQ(::lsetxattr(path.c_str(), ("user." + name).c_str(), value.data(), value.size(), 0), 0)
      << path;
}

class DropStoreTest : public TrayTest {
 protected:
  // The list lies beside the state directory, in its parent. Tests write it before they first call
  // store(), so that loading finds it.
  void writeDrops(const json& list) { writeFile(stateDir.parent_path() / "drops.json", list.dump()); }

  // Gives every destination an original at the same index, since the two lists are read as pairs.
  // The originals' path is a filler that these tests never read.
  DropRecord uploading(const std::string& id, std::vector<std::string> destinations) {
    DropRecord record;
    record.id = id;
    record.date = kNow;
    record.state = State::uploading;
    record.destinations = std::move(destinations);
    record.originals.resize(record.destinations.size(), "/nowhere");
    return record;
  }
};

// Covers each way a record can fare on loading: dropped for its age or for being a demo, kept as
// it is, or kept but turned to failed. Survivors keep the order they had in the file, which the
// indexes below rely on.
TEST_F(DropStoreTest, LoadingPrunesByAgeAndStateAndFailsWhatWasStillCopying) {
  json iso = recordJson("ISO", "uploading", "2025-12-31T09:15:00Z");
  json demo = recordJson("DEMO", "uploading", kNow);
  demo["demo"] = true;
  json changed = recordJson("CHANGED", "uploaded", kNow - 60);
  changed["changed"] = "2025-12-30T00:00:00+01:00";
  // Age is judged together with state: the uploading drop of 15 days ago goes while ISO, uploading
  // since the day before, stays. A kept drop goes after 2 days, a failed one is still there after
  // 23 hours, and a date 5 days ahead is no reason to prune.
  writeDrops(json::array({recordJson("OLD-UPLOADING", "uploading", kNow - 15 * 86400),
                          recordJson("OLD-KEPT", "kept", kNow - 2 * 86400),
                          recordJson("FAILED-23H", "failed", kNow - 23 * 3600),
                          recordJson("FUTURE", "freed", kNow + 5 * 86400),
                          recordJson("COPYING", "copying", kNow - 3600), demo, iso, changed}));

  const auto& records = store().records;
  std::vector<std::string> ids;
  for (const auto& record : records) ids.push_back(record.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"FAILED-23H", "FUTURE", "COPYING", "ISO", "CHANGED"}));
  EXPECT_EQ(records[2].state, State::failed);
  // Nothing can resume a copy that was cut off when the program closed, so loading gives the drop
  // a final state and a reason to show.
  EXPECT_EQ(records[2].problem, DropStore::kClosedWhileCopying);
  // An internet date is read one second late; an offset counts.
  EXPECT_EQ(records[3].date, kNow - 86400 + 9 * 3600 + 15 * 60 + 1);
  // Midnight on 30 December at +01:00 is 23:00 UTC on the 29th: two days and one hour before kNow,
  // then the added second.
  EXPECT_EQ(records[4].changed, kNow - 2 * 86400 - 3600 + 1);
  EXPECT_TRUE(store().timerRunning()) << "the uploading drop is followed again";
}

// decode() throws at the first record it can't accept instead of skipping it, and loading turns
// that into an empty list. Each bad record follows a good one, to show that the good one isn't
// rescued.
TEST_F(DropStoreTest, AnyBadRecordMakesTheWholeFileReadAsEmpty) {
  json noDemo = recordJson("B", "kept", kNow);
  noDemo.erase("demo");
  json fraction = recordJson("C", "kept", "2026-01-31T09:15:00.5Z");
  json signedBytes = recordJson("D", "kept", kNow);
  // Sizes are unsigned, so a negative number has to be refused rather than wrapped round to a huge
  // one.
  signedBytes["bytes"] = -1;
  for (const json& bad : {recordJson("A", "kept", "yesterday"), noDemo,
                          recordJson("E", "stored", kNow), fraction, signedBytes}) {
    EXPECT_THROW(DropStore::decode(json::array({recordJson("OK", "kept", kNow), bad}).dump()),
                 std::runtime_error)
        << bad.dump();
  }
  writeDrops(json::array({recordJson("OK", "kept", kNow), recordJson("A", "kept", "soon")}));
  EXPECT_TRUE(store().records.empty());
  EXPECT_FALSE(store().timerRunning());
}

// The demo is a copy of the real record apart from its id and flag, so only the flag can be what
// keeps it out of the file.
TEST_F(DropStoreTest, SavingLeavesDemosOutEscapesSlashesAndReadsBack) {
  DropRecord real;
  real.id = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  real.originals = {"/home/me/Report.pdf"};
  real.destinations = {"/home/me/Brevanto Drive/Report.pdf"};
  real.place = "Brevanto";
  real.label = "Report.pdf";
  // Larger than a signed 64-bit number can hold (about 9.2e18) but within the unsigned range, so a
  // detour through a signed type would show up.
  real.bytes = 18'000'000'000'000'000'000u;
  real.files = 1;
  // A quarter has an exact binary form, so the value can be compared for equality after the trip
  // through text.
  real.changed = 1'767'000'000.25;
  real.date = kNow;
  real.state = State::kept;
  DropRecord demo = real;
  demo.id = "DEMO";
  demo.demo = true;
  store().add(real);
  store().add(demo);

  const std::string text = readFile(stateDir.parent_path() / "drops.json");
  EXPECT_NE(text.find(R"("\/home\/me\/Report.pdf")"), std::string::npos) << text;
  EXPECT_EQ(text.find("DEMO"), std::string::npos);
  EXPECT_EQ(text.find("problem"), std::string::npos) << "none is left out";
  // Keys are written in alphabetical order; two neighbouring pairs stand for the rest.
  EXPECT_LT(text.find("\"bytes\""), text.find("\"changed\""));
  EXPECT_LT(text.find("\"place\""), text.find("\"state\""));
  EXPECT_EQ(DropStore::decode(text), std::vector<DropRecord>{real});
}

// drops.json is the only note of where dropped files went: a power cut may keep the old list
// or the new one, never an empty file, and no one else may read it.
TEST_F(DropStoreTest, TheListIsWrittenPrivatelyAndDurably) {
  // Declared before the store that is given its address, so it is destroyed after it.
  testing_support::RecordingFileSystem files;
  DropStoreLinks links;
  links.stateDir = [this] { return stateDir; };
  links.mounted = [] { return false; };
  links.mountPoint = [this] { return driveFolder; };
  links.files = &files;
  DropStore recorded(loop, links);
  DropRecord record;
  record.id = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  record.date = kNow;
  record.state = State::kept;
  recorded.add(record);

  std::vector<std::string> steps;
  for (const std::string& call : files.calls(stateDir.parent_path().string()))
    if (call.starts_with("sync ") || call.starts_with("rename ")) steps.push_back(call);
  // The order is what protects the list. Syncing the temporary file first means the new name never
  // points at unwritten contents, the rename swaps old for new in one step, and syncing the
  // directory makes the rename itself last.
  EXPECT_EQ(steps,
            (std::vector<std::string>{"sync .tmp-*", "rename .tmp-* -> drops.json", "sync ."}));
  struct stat status;
  ASSERT_EQ(::stat((stateDir.parent_path() / "drops.json").c_str(), &status), 0);
  // The mask drops the file type and keeps all permission bits, so any access for group or others
  // fails the test.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(DropStore::decode(readFile(stateDir.parent_path() / "drops.json")),
            std::vector<DropRecord>{record});
}

// The follower's sums over each drop's copies, as the engine answers its attributes.
TEST_F(DropStoreTest, APollSumsTheFiguresOfEveryCopy) {
  const fs::path a = driveFolder / "a", b = driveFolder / "b", c = driveFolder / "c";
  for (const auto& path : {a, b, c}) writeFile(path, "x");
  setAttribute(a, "com.orvane.drive.progress", "5/10");
  setAttribute(b, "com.orvane.drive.progress", "0/30");
  // A leading plus sign is accepted: this reads as 3 of 4. The copy also counts as done, because
  // that comes from the stored attribute and not from the figures.
  setAttribute(c, "com.orvane.drive.progress", "+3/4");
  setAttribute(c, "com.orvane.drive.stored", "yes");
  const fs::path odd1 = driveFolder / "odd1", odd2 = driveFolder / "odd2";
  writeFile(odd1, "x");
  writeFile(odd2, "x");
  // Neither this nor the next value is a plain pair of numbers, so both add nothing to the sums: 0
  // of 0, with a part of 0.
  setAttribute(odd1, "com.orvane.drive.progress", "1/2/3");
  setAttribute(odd2, "com.orvane.drive.progress", "abc/7");
  const fs::path full = driveFolder / "full";
  writeFile(full, "x");
  setAttribute(full, "com.orvane.drive.progress", "10/10");
  setAttribute(full, "com.orvane.drive.stored", "no");
  const fs::path stored = driveFolder / "stored";
  writeFile(stored, "x");
  setAttribute(stored, "com.orvane.drive.stored", "yes");
  // A dropped relative link whose target does not resolve is still the copy itself.
  const fs::path link = driveFolder / "link";
  fs::create_symlink("../elsewhere/target", link);

  struct Case {
    std::vector<std::string> copies;
    double part;
    bool done, missing;
    std::uint64_t sent, total;
  };
  // The part is total sent over total size, not the mean of the copies' parts: a and b give (5 +
  // 0) / (10 + 30) = 0.125, where a mean would give 0.25. Full sums without the stored mark aren't
  // done, a copy that is gone sets missing without holding back done, and a drop with no copies is
  // done at once.
  const std::vector<Case> cases = {
      {{a, b}, 0.125, false, false, 5, 40},
      {{c}, 0.75, true, false, 3, 4},
      {{odd1, odd2}, 0, false, false, 0, 0},
      {{full}, 1, false, false, 10, 10},
      {{stored, (driveFolder / "gone").string()}, 1, true, true, 0, 0},
      {{}, 1, true, false, 0, 0},
      {{link}, 0, false, false, 0, 0},
  };
  for (const auto& item : cases) {
    const auto readings = DropStore::poll({uploading("X", item.copies)});
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_EQ(readings[0], (DropReading{"X", item.part, item.done, item.missing, item.sent,
                                        item.total}))
        << ::testing::PrintToString(item.copies);
  }
}

// Follows three drops through the timer: one sent but not yet stored, one stored, and one with a
// copy that has gone.
TEST_F(DropStoreTest, ReadingsMoveDropsOnAndTheTimerStopsWithTheLastUpload) {
  const fs::path a = driveFolder / "a", b = driveFolder / "b", c = driveFolder / "c";
  for (const auto& path : {a, b, c}) writeFile(path, "x");
  setAttribute(a, "com.orvane.drive.progress", "10/10");
  setAttribute(a, "com.orvane.drive.stored", "no");
  setAttribute(c, "com.orvane.drive.stored", "yes");
  store().add(uploading("ALMOST", {a}));
  store().add(uploading("STORED", {c}));
  store().add(uploading("DELETED", {c, (driveFolder / "deleted").string()}));
  ASSERT_TRUE(store().timerRunning());

  mounted = false;
  loop.advance(1.3);
  EXPECT_FALSE(store().polling()) << "no poll while the drive is not mounted";
  mounted = true;
  loop.advance(1.2);
  // All bytes are sent but the copy isn't marked stored, so the shown progress is held just under
  // 1.
  EXPECT_EQ(store().progress["ALMOST"], 0.995);
  EXPECT_EQ(store().record("STORED")->state, State::uploaded);
  EXPECT_EQ(uploaded, std::vector<std::string>{"STORED"});
  EXPECT_EQ(store().record("DELETED")->state, State::failed);
  // A missing copy outweighs the stored one beside it: the drop fails and isn't reported as
  // uploaded.
  EXPECT_EQ(store().record("DELETED")->problem, DropStore::kRemovedBeforeUpload);
  EXPECT_TRUE(store().timerRunning());

  setAttribute(a, "com.orvane.drive.stored", "yes");
  loop.advance(1.2);
  EXPECT_EQ(store().record("ALMOST")->state, State::uploaded);
  EXPECT_FALSE(store().timerRunning());
  // This is a plain assignment to the record, so the timer has to be armed by a separate call.
  store().find("ALMOST")->state = State::uploading;
  store().armTimer();
  EXPECT_TRUE(store().timerRunning());
}

TEST_F(DropStoreTest, AnUploadingDropGetsATimeLeftFromItsPace) {
  const fs::path a = driveFolder / "a";
  writeFile(a, "x");
  mounted = false;  // only the readings below, at known times
  store().add(uploading("PACED", {a}));
  // Feeds readings of 0, 200, 400 and 600 bytes at 0, 2, 4 and 6 seconds, a steady 100 bytes a
  // second. They go straight to apply(), so the timer's own polls can't add samples.
  for (int second = 0; second <= 6; second += 2) {
    setAttribute(a, "com.orvane.drive.progress", std::to_string(second * 100) + "/10000");
    store().apply(DropStore::poll({*store().record("PACED")}));
    loop.advance(2);
  }
  // 100 bytes a second with 9,400 to go.
  ASSERT_TRUE(store().left.count("PACED"));
  EXPECT_NEAR(store().left["PACED"], 94, 0.5);
}

class RemovalTest : public DropStoreTest {
 protected:
  // An original outside the drive and its stored copy inside it.
  std::pair<std::string, std::string> pair(const std::string& name, const std::string& content) {
    const fs::path original = outside / name, copy = driveFolder / name;
    writeFile(original, content);
    writeFile(copy, content);
    setAttribute(copy, "com.orvane.drive.stored", "yes");
    return {original.string(), copy.string()};
  }

  // Adds the drop, asks for the removal and turns the loop once, which is enough for answers that
  // come back later as well as those given at once. If no answer comes, the test fails here and
  // goes on with an empty one.
  std::pair<std::uint64_t, std::optional<std::string>> remove(const DropRecord& record) {
    store().add(record);
    std::optional<std::pair<std::uint64_t, std::optional<std::string>>> answer;
    store().removeOriginals(record.id, [&](std::uint64_t freed, std::optional<std::string> problem) {
      EXPECT_FALSE(answer) << "called once";
      answer.emplace(freed, problem);
    });
    loop.turn();
    EXPECT_TRUE(answer);
    return answer.value_or(std::make_pair(0, std::nullopt));
  }

  DropRecord uploadedDrop(const std::string& id,
                          const std::vector<std::pair<std::string, std::string>>& pairs) {
    DropRecord record;
    record.id = id;
    record.date = kNow;
    record.state = State::uploaded;
    for (const auto& [original, copy] : pairs) {
      record.originals.push_back(original);
      record.destinations.push_back(copy);
    }
    return record;
  }
};

// Eight pairs, each with one trait that decides its fate. Five stay and are counted: the link, the
// original inside the drive, the folder with a "._" file, the differing copy and the one not
// stored. The original already gone isn't counted, and the empty folder is removed but frees
// nothing, which leaves the 5 bytes of good.txt.
TEST_F(RemovalTest, OnlyOriginalsProvenIdenticalAndUnchangedAreRemoved) {
  const auto good = pair("good.txt", "12345");
  const auto link = pair("link", "");
  fs::remove(link.first);
  fs::create_symlink(good.first, link.first);
  const auto inside = std::make_pair((driveFolder / "inside.txt").string(),
                                     (driveFolder / "inside copy.txt").string());
  writeFile(inside.first, "same");
  writeFile(inside.second, "same");
  setAttribute(inside.second, "com.orvane.drive.stored", "yes");
  const auto apple = pair("folder", "");
  fs::remove(apple.first);
  fs::remove(apple.second);
  writeFile(fs::path(apple.first) / "._resource", "r");
  writeFile(fs::path(apple.second) / "._resource", "r");
  // The attribute went with the file that pair() made, so the new folder needs its own; otherwise
  // it would be kept for not being stored.
  setAttribute(apple.second, "com.orvane.drive.stored", "yes");
  const auto differs = pair("differs.txt", "abc");
  writeFile(differs.second, "abcd");
  setAttribute(differs.second, "com.orvane.drive.stored", "yes");
  const auto notStored = pair("not stored.txt", "abc");
  setAttribute(notStored.second, "com.orvane.drive.stored", "no");
  const auto gone = pair("gone.txt", "abc");
  fs::remove(gone.first);
  const auto empty = pair("empty", "");
  fs::remove(empty.first);
  fs::remove(empty.second);
  fs::create_directory(empty.first);
  fs::create_directory(empty.second);
  setAttribute(empty.second, "com.orvane.drive.stored", "yes");

  const auto [freed, problem] =
      remove(uploadedDrop("MIXED", {good, link, inside, apple, differs, notStored, gone, empty}));
  EXPECT_EQ(freed, 5u);
  EXPECT_EQ(problem, "5 items were left on this computer because they changed after being "
                     "added, or could not be checked.");
  EXPECT_FALSE(fs::exists(good.first));
  EXPECT_FALSE(fs::exists(empty.first));
  // The link's target, good.txt, has just been removed, so a check that follows links would call
  // the link missing. symlink_status looks at the link itself.
  for (const auto& kept : {link.first, inside.first, apple.first, differs.first, notStored.first})
    EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;
  EXPECT_EQ(store().record("MIXED")->state, State::freed);
  EXPECT_EQ(refreshes, 1);
}

// The copy is identical and stored, so only the recorded change time, earlier than the file's own,
// keeps the original. With nothing removed the drop stays uploaded and still waits for a decision.
TEST_F(RemovalTest, AnOriginalChangedAfterTheDropStaysAndKeepsTheDropWaiting) {
  const auto changed = pair("changed.txt", "abc");
  DropRecord record = uploadedDrop("CHANGED", {changed});
  record.changed = static_cast<double>(fs::last_write_time(changed.first).time_since_epoch().count()) / 1e9 - 10;
  const auto [freed, problem] = remove(record);
  EXPECT_EQ(freed, 0u);
  EXPECT_EQ(problem, "1 item was left on this computer because it changed after being added, or "
                     "could not be checked.");
  EXPECT_TRUE(fs::exists(changed.first));
  EXPECT_EQ(store().record("CHANGED")->state, State::uploaded);
  ASSERT_EQ(store().waitingForDecision().size(), 1u);
}

TEST_F(RemovalTest, NothingToRemoveAndTheCasesThatAnswerAtOnce) {
  const auto gone = pair("gone.txt", "abc");
  fs::remove(gone.first);
  const auto [freed, problem] = remove(uploadedDrop("GONE", {gone}));
  EXPECT_EQ(freed, 0u);
  EXPECT_EQ(problem, std::nullopt);
  EXPECT_EQ(store().record("GONE")->state, State::freed);

  // A demo has no files behind it: the answer repeats the record's own size as the space freed.
  DropRecord demo = uploadedDrop("DEMO", {});
  demo.demo = true;
  demo.bytes = 2'100'000'000;
  EXPECT_EQ(remove(demo), std::make_pair(std::uint64_t{2'100'000'000}, std::optional<std::string>()));
  EXPECT_EQ(store().record("DEMO")->state, State::freed);

  const auto keep = pair("keep.txt", "abc");
  // The pair would pass every check on its files, so it is the drop's state that stops the removal
  // here, and the fromDrive flag in the next case.
  DropRecord early = uploadedDrop("EARLY", {keep});
  early.state = State::uploading;
  EXPECT_EQ(remove(early).first, 0u);
  EXPECT_TRUE(fs::exists(keep.first));
  DropRecord fromDrive = uploadedDrop("FROM-DRIVE", {keep});
  fromDrive.fromDrive = true;
  EXPECT_EQ(remove(fromDrive).first, 0u);
  EXPECT_TRUE(fs::exists(keep.first));

  // A copy, not a reference, so the comparison at the end can notice a change made by either call
  // with an unknown id.
  const auto before = store().records;
  store().keep("UNKNOWN");
  bool called = false;
  store().removeOriginals("UNKNOWN", [&](std::uint64_t freed, std::optional<std::string>) {
    called = true;
    EXPECT_EQ(freed, 0u);
  });
  // The loop hasn't been turned since the call, so the answer must have come before
  // removeOriginals() returned.
  EXPECT_TRUE(called);
  EXPECT_EQ(store().records, before);
}

}  // namespace
