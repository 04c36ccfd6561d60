// Planning, copying, checking, tidying and finishing a move over in-memory stores.
#include <gtest/gtest.h>

#include <mutex>

#include "DriveCore/common/Errors.h"
#include "DriveCore/move/StoreMove.h"
#include "move/MoveTestUtil.h"
#include "support/MemoryStore.h"

namespace drive {
namespace {

using namespace move_test;
using testing_support::MemoryStore;
using Problem = StoreMove::Problem;

// Runs a move between two in-memory stores through its stages: plan sorts the objects by key and
// size, copy writes the chunks and then the head, check compares both sides, tidy deletes extra
// chunks and finish ends the move. The stages are tied together by the object move/started in the
// destination, whose content names the drive being moved. While it holds kDrive, chunks already
// there count as this move's own; with other content, or none, they block the move. Refusals
// arrive as thrown Problem values, which problemOf turns into return values to compare.
template <class F>
Problem problemOf(F&& call) {
  // Only Problem is caught. Another exception type, such as BlobError, passes through and fails
  // the calling test by itself.
  try {
    call();
  } catch (const Problem& problem) {
    return problem;
  }
  // A call that throws nothing is recorded as a failure here. The value returned next could equal
  // an expected noCatalog, so the comparison alone would not show it.
  ADD_FAILURE() << "no problem";
  return Problem::noCatalog();
}

// A drive key is exactly catalog/head, or c/, a non-empty name, a slash and a number that takes up
// the whole rest of the key. Every stage relies on this split to leave foreign objects alone.
TEST(StoreMoveKeys, OnlyTheHeadAndChunksAreTheDrives) {
  // The number may carry one sign and must fit a signed 64-bit integer; the last two keys are its
  // largest and smallest values.
  for (const char* key : {"catalog/head", "c/0a1b/7", "c/0a1b/-7", "c/0a1b/+7", "c/x/0",
                          "c/a/9223372036854775807", "c/a/-9223372036854775808"})
    EXPECT_TRUE(StoreMove::isDrives(key)) << key;
  // These are near misses: an empty name, a sign without digits, two signs, a trailing slash or
  // space, a capital C, and 9223372036854775808, one above the largest value.
  for (const char* key : {"c/0a1b/7/", "c//7", "c/0a1b/x", "c/0a1b/+", "c/0a1b/", "C/0a1b/7",
                          "c/a/+-1", "c/a/9223372036854775808", "c/a/1 ", "catalog/head2",
                          "move/started", "people/book", "c/abc"})
    EXPECT_FALSE(StoreMove::isDrives(key)) << key;
}

TEST(StoreMovePlan, IntoAnEmptyStoreCopiesEveryDriveObjectHeadLast) {
  MemoryStore from, to;
  // Put in out of order, so the sorted order expected below comes from the plan and not from the
  // order of insertion.
  from.put("c/b/0", Bytes(20));
  from.put("c/a/0", Bytes(10));
  from.put("catalog/head", Bytes(5));
  from.put("people/book", Bytes(3));
  const StoreMove::Plan plan = StoreMove::plan(from, to, kDrive, false);
  EXPECT_EQ(keysOf(plan.copy), (std::vector<std::string>{"c/a/0", "c/b/0", "catalog/head"}));
  EXPECT_EQ(plan.there, 0);
  EXPECT_EQ(plan.thereBytes, 0u);
  EXPECT_TRUE(plan.extra.empty());
  // Objects of the source that are not the drive's are listed as left and are not copied; their 3
  // bytes are missing from both totals below.
  EXPECT_EQ(keysOf(plan.left), std::vector<std::string>{"people/book"});
  // Nothing is at the destination yet, so the whole and the part still to copy are equal: 10 + 20
  // + 5 = 35.
  EXPECT_EQ(plan.allBytes(), 35u);
  EXPECT_EQ(plan.copyBytes(), 35u);

  // Chunks without a head are not a drive that can be moved, even with other objects allowed at
  // the destination.
  MemoryStore headless;
  headless.put("c/a/0", Bytes(1));
  const Problem noCatalog = problemOf([&] { StoreMove::plan(headless, to, kDrive, true); });
  EXPECT_EQ(noCatalog, Problem::noCatalog());
  EXPECT_STREQ(noCatalog.what(), "the storage to move from has no catalog");
}

// The number in notEmpty counts the objects that stand in the way. In "this move, a foreign
// object" it is 1: the marker and c/1/0 belong to the move and only n/x counts. Allowing others
// excuses foreign keys, but not a head or chunks that lie there without this drive's marker.
TEST(StoreMovePlan, RefusesADestinationThatHoldsSomethingElse) {
  MemoryStore from;
  layOutDrive(from, 3);
  const struct {
    const char* name;
    std::map<std::string, std::string> destination;
    bool othersAllowed;
    std::optional<std::int64_t> notEmpty;  // none: the plan succeeds
  } cases[] = {
      {"a foreign object", {{"notes/x", "1"}}, false, 1},
      {"a foreign object, others allowed", {{"notes/x", "1"}}, true, std::nullopt},
      {"another drive's head", {{"catalog/head", "h"}}, true, 1},
      {"this move, a foreign object",
       {{"move/started", kDrive}, {"c/1/0", "x"}, {"n/x", "1"}},
       false,
       1},
      {"this move, others allowed",
       {{"move/started", kDrive}, {"c/1/0", "x"}, {"n/x", "1"}},
       true,
       std::nullopt},
      // The marker says whose move it is: another drive's chunks are never taken as copied.
      {"another drive's move", {{"move/started", kOtherDrive}, {"c/1000/0", "x"}}, true, 2},
      {"a marker of unknown form", {{"move/started", "1"}, {"c/1000/0", "x"}}, true, 2},
  };
  for (const auto& c : cases) {
    MemoryStore to;
    for (const auto& [key, data] : c.destination) to.put(key, bytesOf(data));
    if (!c.notEmpty) {
      EXPECT_NO_THROW(StoreMove::plan(from, to, kDrive, c.othersAllowed)) << c.name;
      continue;
    }
    // In the last two cases the marker does not name kDrive, so it counts as an obstacle together
    // with the chunk, which makes 2.
    const Problem problem = problemOf([&] { StoreMove::plan(from, to, kDrive, c.othersAllowed); });
    EXPECT_EQ(problem, Problem::notEmpty(*c.notEmpty)) << c.name;
  }
  EXPECT_STREQ(Problem::notEmpty(1).what(),
               "the storage to move to already holds 1 objects that are not from this move");
}

// Whether an object is already there is decided by key and size alone, without comparing contents;
// check does that later.
TEST(StoreMovePlan, AcceptsWhatThisMoveAlreadyCopied) {
  MemoryStore from, to;
  from.put("c/a/0", Bytes(10));
  from.put("c/b/0", Bytes(20));
  from.put("catalog/head", Bytes(5));
  to.put("move/started", bytesOf(kDrive));
  to.put("c/a/0", Bytes(10));  // same size: there
  to.put("c/b/0", Bytes(19));  // resized: copied again
  to.put("c/z/0", Bytes(7));   // the source lacks it: extra
  // The head has the same size on both sides and is still planned for copying, because equal size
  // does not show that it is the current one. So there counts 1 object and 10 bytes, the chunk
  // c/a/0 alone.
  to.put("catalog/head", Bytes(5));
  const StoreMove::Plan plan = StoreMove::plan(from, to, kDrive, true);
  EXPECT_EQ(plan.there, 1);
  EXPECT_EQ(plan.thereBytes, 10u);
  EXPECT_EQ(keysOf(plan.copy), (std::vector<std::string>{"c/b/0", "catalog/head"}));
  EXPECT_EQ(keysOf(plan.extra), std::vector<std::string>{"c/z/0"});
}

TEST(StoreMoveCopy, CopiesTheChunksThenTheHeadWithProgress) {
  MemoryStore from, to;
  from.put("c/a/0", Bytes(10, 1));
  from.put("c/b/0", Bytes(20, 2));
  from.put("catalog/head", Bytes(5, 3));
  // Copies run in parallel, up to 6 at once here, so progress may be called from several threads
  // and the vector needs a lock.
  std::mutex lock;
  std::vector<std::pair<std::int64_t, std::uint64_t>> reports;
  const auto progress = [&](std::int64_t objects, std::uint64_t bytes) {
    std::lock_guard<std::mutex> guard(lock);
    reports.emplace_back(objects, bytes);
  };
  StoreMove::copy(StoreMove::plan(from, to, kDrive, false), from, to, kDrive, 6, nullptr, progress);
  ASSERT_EQ(reports.size(), 3u);
  // Figures are running totals, not single objects. The head is copied after both chunks, so the
  // last report has all 3 objects and 35 bytes.
  EXPECT_EQ(reports.back(), (std::pair<std::int64_t, std::uint64_t>{3, 35}));
  // The two chunks report independently, in either order, but each pair belongs together.
  EXPECT_TRUE(reports[0] == (std::pair<std::int64_t, std::uint64_t>{2, 30}) ||
              reports[1] == (std::pair<std::int64_t, std::uint64_t>{2, 30}));
  // copy leaves the marker in place; only finish removes it, so check and tidy can still run in
  // between.
  EXPECT_EQ(to.get("move/started"), bytesOf(kDrive));
  EXPECT_EQ(to.get("c/b/0"), Bytes(20, 2));
  EXPECT_EQ(to.get("catalog/head"), Bytes(5, 3));

  // Only the head left and the same there: nothing but the marker is written.
  move_test::FaultyStore counting(to);
  StoreMove::Plan headOnly = StoreMove::plan(from, counting, kDrive, false);
  EXPECT_EQ(keysOf(headOnly.copy), std::vector<std::string>{"catalog/head"});
  reports.clear();
  StoreMove::copy(headOnly, from, counting, kDrive, 6, nullptr, progress);
  EXPECT_EQ(counting.puts(), 0);
  // The unchanged head is still reported, as 1 object of 5 bytes, so progress reaches its end
  // although it was not put.
  EXPECT_EQ(reports, (std::vector<std::pair<std::int64_t, std::uint64_t>>{{1, 5}}));

  // A plan without the head (a caller's own) copies no head; the marker is written anyway.
  MemoryStore fresh;
  StoreMove::Plan chunks;
  chunks.copy = objectsOf({{"c/a/0", 10}});
  std::vector<std::string> written;
  StoreMove::copy(
      chunks, from, fresh, kDrive, 2,
      [&](const std::string& key, const Bytes&) { written.push_back(key); }, nullptr);
  EXPECT_EQ(written, std::vector<std::string>{"c/a/0"});
  EXPECT_EQ(fresh.snapshot().size(), 1u) << "the writer replaces put, the marker is put";
  EXPECT_TRUE(fresh.contains("move/started"));
}

// The plan is built by hand to get past the refusal in plan. copy has to look at the marker itself
// and throw before it writes the first chunk.
TEST(StoreMoveCopy, NeverWritesIntoAnotherDrivesMove) {
  MemoryStore from, to;
  layOutDrive(from, 2);
  to.put("move/started", bytesOf(kOtherDrive));
  StoreMove::Plan plan;
  plan.copy = objectsOf({{"c/1000/0", 100}});
  EXPECT_EQ(problemOf([&] { StoreMove::copy(plan, from, to, kDrive, 6, nullptr, nullptr); }),
            Problem::notThisMove());
  EXPECT_EQ(to.snapshot().size(), 1u);
  EXPECT_EQ(to.get("move/started"), bytesOf(kOtherDrive));
}

TEST(StoreMoveCopy, AFailureStopsNewCopiesAndTheNextPlanCopiesOnlyTheRest) {
  MemoryStore from, to;
  layOutDrive(from, 40);
  // The faulty store passes writes on to the store it wraps, so whatever succeeded before the
  // failure can be read from it afterwards.
  FaultyStore failing(to, 5);  // the 5th write fails
  EXPECT_THROW(StoreMove::copy(StoreMove::plan(from, failing, kDrive, true), from, failing, kDrive,
                               3, nullptr, nullptr),
               BlobError);
  // At most the writes already running when the 5th failed were started after it.
  EXPECT_LE(failing.puts(), 5 + 2);
  EXPECT_TRUE(to.contains("move/started"));
  // Since the head goes last, an interrupted copy leaves a destination without one.
  EXPECT_FALSE(to.contains("catalog/head"));
  // The marker is one of the objects in the snapshot and is taken off to get the number of chunks.
  const std::int64_t copied = static_cast<std::int64_t>(to.snapshot().size()) - 1;
  // The four writes before the failing one went through.
  EXPECT_GE(copied, 4);

  const StoreMove::Plan again = StoreMove::plan(from, to, kDrive, true);
  EXPECT_EQ(again.there, copied);
  // What remains is the missing chunks plus the head. With 4 chunks copied that is 40 - 4 + 1 =
  // 37.
  EXPECT_EQ(static_cast<std::int64_t>(again.copy.size()), 40 - copied + 1);
  FaultyStore counting(to);
  StoreMove::copy(again, from, counting, kDrive, 3, nullptr, nullptr);
  EXPECT_EQ(counting.puts(), 40 - copied + 1);
  // A sample of 1000 is larger than the drive, so all 40 chunks and the head are compared.
  EXPECT_EQ(StoreMove::check(from, to, 1000, {}).compared, 41);
}

// The third argument of check is how many objects to draw for a comparison of contents, the fourth
// the keys that are compared in any case.
TEST(StoreMoveCheck, ComparesKeysAndSizesFirstThenContents) {
  MemoryStore from, to;
  layOutDrive(from, 10);
  StoreMove::copy(StoreMove::plan(from, to, kDrive, false), from, to, kDrive, 4, nullptr, nullptr);
  to.put("notes/x", bytesOf("foreign"));  // foreign objects and the marker play no part

  StoreMove::Check check = StoreMove::check(from, to, 0, {});
  EXPECT_EQ(check.objects, 11);
  EXPECT_EQ(check.compared, 1) << "the head alone";
  check = StoreMove::check(from, to, 100, {});
  EXPECT_EQ(check.compared, check.objects);
  std::uint64_t driveBytes = 0;
  for (const auto& [key, data] : from.snapshot())
    if (StoreMove::isDrives(key)) driveBytes += data.size();
  EXPECT_EQ(check.bytes, driveBytes);
  // Two fixed keys and 3 drawn ones make 5. The head is compared anyway, so naming it adds
  // nothing.
  check = StoreMove::check(from, to, 3, {"catalog/head", "c/1000/0"});
  EXPECT_EQ(check.compared, 5) << "the always keys are compared once and not drawn again";

  // Same size, other bytes: caught only when compared.
  Bytes changed = to.get("c/1001/1");
  // Flipping one bit keeps the size, so the listings still agree.
  changed[0] ^= 1;
  to.tamper("c/1001/1", changed);
  // With a sample of 0 only the head is read, and the changed chunk goes unnoticed.
  EXPECT_NO_THROW(StoreMove::check(from, to, 0, {}));
  EXPECT_EQ(problemOf([&] { StoreMove::check(from, to, 100, {}); }), Problem::differs("c/1001/1"));
  EXPECT_THROW(StoreMove::check(from, to, 0, {"c/9/9"}), BlobError) << "not in the source";
  // Put right again, so that the next steps meet only the difference they make themselves.
  to.tamper("c/1001/1", from.get("c/1001/1"));

  // Missing and extra objects are reported from the listings, before any read.
  FaultyStore counted(to);
  to.remove("c/1002/2");
  EXPECT_EQ(problemOf([&] { StoreMove::check(from, counted, 100, {}); }),
            Problem::missing("c/1002/2"));
  EXPECT_EQ(counted.gets(), 0);
  to.put("c/1002/2", from.get("c/1002/2"));
  // Added in descending order: the problem below names c/8/1, the first by key.
  to.put("c/9/1", bytesOf("x"));
  to.put("c/8/1", bytesOf("x"));
  const Problem extra = problemOf([&] { StoreMove::check(from, to, 0, {}); });
  EXPECT_EQ(extra, Problem::differs("c/8/1"));
  EXPECT_STREQ(extra.what(), "c/8/1 is not the same in both");
  EXPECT_STREQ(Problem::missing("k").what(), "k is missing from the storage moved to");

  // Tidying with a fresh plan removes them, and the check passes.
  FaultyStore tidied(to);
  // The marker is still there from copy, so this plan accepts the destination; others must be
  // allowed because of notes/x.
  StoreMove::tidy(StoreMove::plan(from, to, kDrive, true), tidied, kDrive);
  // Both keys go in a single delete call.
  EXPECT_EQ(tidied.deletes(), (std::vector<std::vector<std::string>>{{"c/8/1", "c/9/1"}}));
  EXPECT_NO_THROW(StoreMove::check(from, to, 0, {}));
  EXPECT_TRUE(to.contains("notes/x"));
}

TEST(StoreMoveTidy, RemovesOnlyThisMovesExtraChunks) {
  MemoryStore to;
  to.put("move/started", bytesOf(kDrive));
  to.put("c/9/1", bytesOf("x"));
  FaultyStore counted(to);
  StoreMove::Plan plan;
  StoreMove::tidy(plan, counted, kDrive);
  EXPECT_TRUE(counted.deletes().empty()) << "nothing extra: no call";
  // tidy does not trust the list it is given: of these three only the chunk is deleted. The head
  // is spared although isDrives accepts its key.
  plan.extra = objectsOf({{"c/9/1", 1}, {"people/book", 1}, {"catalog/head", 1}});
  StoreMove::tidy(plan, counted, kDrive);
  EXPECT_EQ(counted.deletes(), (std::vector<std::vector<std::string>>{{"c/9/1"}}));

  // Another drive's move, or a finished one: nothing is removed.
  to.put("c/9/1", bytesOf("x"));
  to.put("move/started", bytesOf(kOtherDrive));
  EXPECT_EQ(problemOf([&] { StoreMove::tidy(plan, to, kDrive); }), Problem::notThisMove());
  EXPECT_EQ(problemOf([&] { StoreMove::finish(to, kDrive); }), Problem::notThisMove());
  // Without a marker tidy refuses just as it does for another drive, since nothing shows that the
  // chunks came from this move.
  to.remove("move/started");
  EXPECT_EQ(problemOf([&] { StoreMove::tidy(plan, to, kDrive); }), Problem::notThisMove());
  EXPECT_TRUE(to.contains("c/9/1"));
}

// finish may be repeated: a missing marker is accepted, while one of another drive is refused as
// the tidy test shows.
TEST(StoreMoveFinish, RemovesTheMarkerAndThenTheStoreIsNoLongerAMove) {
  MemoryStore from, to;
  layOutDrive(from, 2);
  StoreMove::copy(StoreMove::plan(from, to, kDrive, false), from, to, kDrive, 6, nullptr, nullptr);
  StoreMove::finish(to, kDrive);
  EXPECT_FALSE(to.contains("move/started"));
  StoreMove::finish(to, kDrive);  // again: nothing to remove
  // Only the kind is compared, as the number of objects does not matter here. Without the marker
  // the copied objects count as a drive of their own, and allowing others does not help.
  EXPECT_EQ(problemOf([&] { StoreMove::plan(from, to, kDrive, true); }).kind(),
            Problem::Kind::notEmpty);
}

}  // namespace
}  // namespace drive
