/*
 * Checks the volume layer without a kernel: time conversion, page cache fills, the table of held
 * ids, and DriveVolume itself over a FakeEngine and a small shared tree. Volume tests call the
 * volume as the system would, then compare results, error codes, log lines and the calls the
 * engine recorded, which takeCalls hands over and empties. An entry in the engine's failures makes
 * the named call throw. The page fill tests work against a sender on another thread and meet it
 * through one mutex and condition variable. Item 2 is the root folder in the volume tests.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "FileSystemExtension/DriveVolume.h"
#include "FileSystemExtension/HeldItems.h"
#include "tests/volume/FakeEngine.h"

namespace volume_test {
namespace {

using mountelle::DriveVolume;
using mountelle::SharedTree;
using Policy = DriveVolume::XattrPolicy;

// The shared folder has this id and its single file the next one, which is how tests name the file
// without a lookup.
constexpr std::uint64_t kShared = SharedTree::rootID;

// Something shared with the user: the folder, one file in it.
class FakeSharedTree final : public SharedTree {
 public:
  bool empty = false;
  bool isEmpty() override { return empty; }
  // The size of 5 matches the text that read serves, and 7'000'000'000 nanoseconds is what the
  // tests later see as second 7. The folder's parent is 2, so it hangs in the user's root.
  Node node(std::uint64_t id) override {
    if (id == kShared) return {kShared, 2, folderName, true, 0, 5};
    if (id == kShared + 1) return {kShared + 1, kShared, "notes.txt", false, 5, 7'000'000'000};
    throw DriveError::notFound();
  }
  std::vector<Node> children(std::uint64_t id) override {
    if (id != kShared) throw DriveError(ENOTDIR);
    return {node(kShared + 1)};
  }
  // The match here is exact, unlike names in the user's own folders, which are found whatever
  // their case.
  std::optional<Node> lookup(std::uint64_t parent, std::string_view name) override {
    if (parent == kShared && name == "notes.txt") return node(kShared + 1);
    return std::nullopt;
  }
  // Offset 1 with length 3 gives "ell". A length past the end is cut short by substr, but an
  // offset above 5 makes it throw std::out_of_range, so tests have to start within the text.
  Bytes read(std::uint64_t, std::int64_t offset, std::int64_t length) override {
    return drive::bytesOf(std::string("hello").substr(offset, length));
  }
};

class VolumeTest : public ::testing::Test {
 protected:
  VolumeTest()
      : engine(std::make_shared<FakeEngine>()),
        shared(std::make_shared<FakeSharedTree>()),
        volume(engine, shared, 1000, 1000,
               [this](int priority, const std::string& line) { logged.push_back(line); }) {
    // Nothing is shared at first, so root listings hold only what a test adds; the shared folder's
    // test turns this off itself.
    shared->empty = true;
  }

  // Returns the code of the DriveError that body throws, or 0 if it throws nothing, in which case
  // message stays as it was. An exception of another type passes through and fails the test.
  int errorOf(const std::function<void()>& body, std::string* message = nullptr) {
    try {
      body();
    } catch (const DriveError& error) {
      if (message) *message = error.message();
      return error.code();
    }
    return 0;
  }

  // Order matters here: the volume's constructor takes engine and shared, and its log callback
  // writes to logged, so all three are declared before it. They are then built first and destroyed
  // last.
  std::shared_ptr<FakeEngine> engine;
  std::shared_ptr<FakeSharedTree> shared;
  std::vector<std::string> logged;
  DriveVolume volume;
};

// Seconds round towards minus infinity so that the rest stays within 0 to 999'999'999. For
// -1'500'000'000 that is second -2 plus 500'000'000, not second -1 with a negative rest. Each
// value must also convert back to itself, INT64_MIN included.
TEST(VolumeTimes, NanosecondsBecomeValidTimespecsRoundedDown) {
  struct Case {
    std::int64_t nanoseconds;
    time_t seconds;
    long rest;
  } cases[] = {
      {0, 0, 0},
      {-1, -1, 999'999'999},
      {-1'500'000'000, -2, 500'000'000},
      {1'500'000'000, 1, 500'000'000},
      {INT64_MIN, -9'223'372'037, 145'224'192},
  };
  for (const Case& c : cases) {
    const timespec t = mountelle::timespecOf(c.nanoseconds);
    EXPECT_EQ(t.tv_sec, c.seconds) << c.nanoseconds;
    EXPECT_EQ(t.tv_nsec, c.rest) << c.nanoseconds;
    EXPECT_EQ(mountelle::nanosecondsOf(t), c.nanoseconds);
  }
  // This is 9.3e18 nanoseconds, more than the 9.22e18 or so that fit in 64 signed bits, so the
  // result is empty instead of wrapping.
  EXPECT_FALSE(mountelle::nanosecondsOf({9'300'000'000, 0}));  // after 2262
  // A full billion nanoseconds belongs in the seconds, so such a timespec is refused, not carried
  // over.
  EXPECT_FALSE(mountelle::nanosecondsOf({0, 1'000'000'000}));
}

// The table against a plain map through growth, deletions inside probe runs and shrinking:
// ids come in runs (as the catalog hands them out) and at random, 0 among them.
// Fills of the system's page cache: sent when nothing changed the file since its read began and
// nobody writes it, never over bytes that a write, a cut or another machine changed.
class PageFillTest : public ::testing::Test {
 protected:
  using PageFill = mountelle::PageFill;
  // What the sender was given, without the bytes; entries stand in the order in which the sends
  // finished.
  struct Sent {
    ItemID id;
    std::uint64_t offset;
    std::size_t size;
  };
  // Installs a sender that a test can stop halfway. It must run on a thread other than the test's,
  // since a test sets holding, offers a fill and goes on while the callback is still blocked.
  void SetUp() override {
    fill.start([this](ItemID id, std::uint64_t offset, const std::uint8_t*, std::size_t size) {
      std::unique_lock<std::mutex> held(mutex);
      ++sending;
      // Wakes a test that waits for a send to begin, as await does with whileSending.
      changed.notify_all();
      // The wait gives up the mutex, so the test can take it to clear holding. Recording comes
      // after it, so a held fill counts as being sent but not yet as sent.
      changed.wait(held, [&] { return !holding; });
      sent.push_back({id, offset, size});
      --sending;
      changed.notify_all();
    });
  }
  // Eight bytes are enough, as the tests look only at file, stamp and offset. The stamp is passed
  // in so that a test can take it before a change and offer it afterwards.
  PageFill::Offer offer(ItemID id, std::uint64_t stamp, std::uint64_t offset = 0) {
    return {id, stamp, offset, std::make_shared<const Bytes>(Bytes(8, 1)), 8};
  }
  // Waits (bounded) until `count` fills went out, or one is being sent with `whileSending`.
  bool await(std::size_t count, bool whileSending = false) {
    std::unique_lock<std::mutex> held(mutex);
    return changed.wait_for(held, std::chrono::seconds(10), [&] {
      // Asking for sending to be 0 as well keeps a test from counting while another fill is
      // halfway through the callback.
      return whileSending ? sending > 0 : sent.size() >= count && sending == 0;
    });
  }
  // Takes the mutex itself, which is not recursive, so a caller must not hold it already.
  std::size_t sentCount() {
    std::lock_guard<std::mutex> held(mutex);
    return sent.size();
  }

  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by mutex like sending and sent. After clearing it a test has to notify changed, or the
  // sender sleeps on.
  bool holding = false;
  int sending = 0;
  std::vector<Sent> sent;
  PageFill fill;  // last: stopped before the rest goes
};

// Each case takes a stamp for file 7, lets something happen, then offers a fill with that old
// stamp. Whether it went out is told from the number of sends, with a second file's fill as the
// marker.
TEST_F(PageFillTest, AFillGoesOutOnlyForTheFileAsItsReadSawIt) {
  struct Case {
    const char* what;
    std::function<void(PageFill&)> between;  // between the read's stamp and its offer
    bool sent;
  };
  const Case cases[] = {
      {"nothing changed", [](PageFill&) {}, true},
      {"a cut or another machine's change", [](PageFill& f) { f.changing(7); }, false},
      {"an open for writing", [](PageFill& f) { f.openedForWriting(7); }, false},
      {"a writer came and went",
       [](PageFill& f) {
         f.openedForWriting(7);
         f.closedForWriting(7);
       },
       false},
      {"another file changed", [](PageFill& f) { f.changing(8); }, true},
  };
  const ItemID id = 7;
  // Shifting by 20 gives each case its own mebibyte: the first case uses offset 1048576, the
  // second 2097152.
  std::uint64_t chunk = 0;  // each case's own, so that no fill of an earlier one is in its way
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = sentCount();
    const std::uint64_t stamp = fill.stamp(id);
    c.between(fill);
    fill.offer(offer(id, stamp, ++chunk << 20));
    // Once this fill has gone out, the one offered before it has been either sent or dropped, so
    // no sleep is needed to show that something did not happen. Its stamp is taken after the
    // case's change, so even changing(8) leaves it valid.
    fill.offer(offer(id + 1, fill.stamp(id + 1), chunk << 20));  // another file, behind it
    // The marker always counts for one and the case's own fill for one more if it may go.
    const std::size_t expected = before + 1 + (c.sent ? 1 : 0);
    ASSERT_TRUE(await(expected));
    EXPECT_EQ(sentCount(), expected);
    fill.closedForWriting(7);  // undoes an open of the case, if any
  }
  // While a writer has it open, a read's fill never goes, whatever its stamp.
  fill.openedForWriting(9);
  const std::size_t before = sentCount();
  // The stamp is taken after the open and so is current; only the writer still being there can
  // hold this fill back. File 10 is the marker behind it.
  fill.offer(offer(9, fill.stamp(9)));
  fill.offer(offer(10, fill.stamp(10)));
  ASSERT_TRUE(await(before + 1));
  std::lock_guard<std::mutex> held(mutex);
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_EQ(sent.back().id, 10u);
}

TEST_F(PageFillTest, AChangeWaitsForTheFillBeingSentAndDropsThoseQueued) {
  {
    std::lock_guard<std::mutex> held(mutex);
    // Set before the first offer, so that the very first send stops in the callback.
    holding = true;
  }
  fill.offer(offer(3, fill.stamp(3), 0));
  // Without this wait the first fill might still be queued when the writer comes, and would be
  // dropped instead of waited for.
  ASSERT_TRUE(await(0, true));
  // Another chunk of the same file, which stays queued behind the held one and must be gone once
  // the open returns.
  fill.offer(offer(3, fill.stamp(3), 1 << 20));
  fill.offer(offer(3, fill.stamp(3), 0));  // the one being sent: not queued twice
  std::size_t sentWhenOpened = 0;
  std::thread writer([&] {
    // Has to block until the held fill is through: otherwise old bytes could reach the page cache
    // after the writer had begun.
    fill.openedForWriting(3);
    sentWhenOpened = sentCount();
  });
  // Time enough for an open that does not wait to be done before the fill is let go.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard<std::mutex> held(mutex);
    holding = false;
  }
  changed.notify_all();
  // The join also makes it sound to read sentWhenOpened here, which the writer thread set without
  // a lock.
  writer.join();
  EXPECT_EQ(sentWhenOpened, 1u) << "the open went ahead of the fill being sent";
  // File 4 is offered last, so a surviving fill of file 3 would have gone before it and made three
  // sends instead of two.
  fill.offer(offer(4, fill.stamp(4)));
  ASSERT_TRUE(await(2));
  std::lock_guard<std::mutex> held(mutex);
  ASSERT_EQ(sent.size(), 2u) << "the queued fill of the file being opened went out";
  EXPECT_EQ(sent[0].id, 3u);
  EXPECT_EQ(sent[1].id, 4u);
}

// Covers two limits of the queue, one entry for each chunk and kQueued entries in all, and then
// that a chunk already sent is not remembered as done.
TEST_F(PageFillTest, FillsOfOneChunkWaitingGoOnceAndAgainWhenTheSystemAsksAgain) {
  {
    std::lock_guard<std::mutex> held(mutex);
    holding = true;
  }
  fill.offer(offer(5, fill.stamp(5), 0));
  // File 5 now occupies the sender and no longer the queue, so every later offer has to queue.
  ASSERT_TRUE(await(0, true));
  // Three offers of one chunk take up a single place in the queue.
  for (int i = 0; i < 3; ++i) fill.offer(offer(6, fill.stamp(6), 1 << 20));
  // With file 6 in one place, kQueued - 1 of these fit and the others are dropped without blocking
  // the caller.
  for (std::size_t i = 0; i < 2 * PageFill::kQueued; ++i) {
    fill.offer(offer(100 + i, fill.stamp(100 + i)));  // past the bound: dropped
  }
  {
    std::lock_guard<std::mutex> held(mutex);
    holding = false;
  }
  changed.notify_all();
  // One held fill plus a full queue. The exact count on the next line shows that no dropped or
  // repeated offer went out as well.
  ASSERT_TRUE(await(1 + PageFill::kQueued));
  EXPECT_EQ(sentCount(), 1 + PageFill::kQueued);
  // A read of a chunk filled before: the system let it go, so it goes again.
  fill.offer(offer(6, fill.stamp(6), 1 << 20));
  ASSERT_TRUE(await(2 + PageFill::kQueued));
}

// Every change to the table is repeated on a std::map and the two are compared after each phase:
// fill, partial and full drops, then refilling the shrunken table.
TEST(HeldItems, CountsMatchAMapThroughGrowthAndShrinking) {
  mountelle::HeldItems table;
  std::map<std::uint64_t, std::uint64_t> expected;
  // The fixed seed yields the same ids on each run, so a failure can be repeated.
  std::mt19937_64 random(7);
  // Both ends of the range are here because a table may be tempted to use such an id as its mark
  // for an empty slot.
  std::vector<std::uint64_t> ids = {0, 1, 2, ~0ull, SharedTree::rootID};
  for (std::uint64_t id = 1000; id < 21000; ++id) ids.push_back(id);
  for (int i = 0; i < 5000; ++i) ids.push_back(random());
  // An ASSERT leaves only this lambda, not the test; the failure is recorded and the later phases
  // still run.
  auto check = [&] {
    ASSERT_EQ(table.size(), expected.size());
    for (std::uint64_t id : ids) {
      const auto found = expected.find(id);
      ASSERT_EQ(table.count(id), found == expected.end() ? 0 : found->second) << id;
    }
  };
  for (std::uint64_t id : ids) {
    // Gives counts of 1 to 3, so that a single drop removes some entries and only lowers others:
    // id 1002 is added once, 1000 twice and 1001 three times.
    const int times = 1 + static_cast<int>(id % 3);
    for (int k = 0; k < times; ++k) table.add(id);
    expected[id] += times;
  }
  check();
  const std::size_t grown = table.capacity();
  EXPECT_LE(grown, ids.size() * 2) << "at most two slots of 16 bytes an item";
  // Partial forgets keep the entry; full ones remove it; unknown ids change nothing.
  for (std::size_t i = 0; i < ids.size(); i += 2) {
    const std::uint64_t id = ids[i];
    // The result says whether the entry is gone. The expectation reads the map before the next
    // line lowers it, so a count of 1 is the case that must report true.
    EXPECT_EQ(table.drop(id, 1), expected[id] == 1);
    if (--expected[id] == 0) expected.erase(id);
  }
  EXPECT_FALSE(table.drop(424242424242ull, 1));
  check();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Every tenth place is left alone, so at most 2501 of the 25005 ids remain, enough of a drop
    // to make the table shrink below a quarter.
    if (i % 10 == 0) continue;
    const auto found = expected.find(ids[i]);
    if (found == expected.end()) continue;
    // Asking for five more than are held must end at zero and not wrap around to a huge count.
    EXPECT_TRUE(table.drop(ids[i], found->second + 5)) << "more than held forgets it all";
    expected.erase(found);
  }
  check();
  EXPECT_LT(table.capacity(), grown / 4) << "what the kernel let go of is given back";
  // The comma makes both adds part of the loop, so the map keeps step while the table grows a
  // second time.
  for (std::uint64_t id : ids) table.add(id), ++expected[id];
  check();
}

// Blocks are 4096 bytes and use is rounded up: 10 bytes take 1 of the 262144 blocks in a quota of
// 1 << 30. If use exceeds the quota, the total rises to the use and free stays 0, so the unsigned
// subtraction cannot wrap.
TEST_F(VolumeTest, StatisticsNeverGoBelowZero) {
  struct Case {
    std::uint64_t quota, used, items;
    // Free files are 2147483647 less the items, so 1000 items leave 2147482647, and three billion
    // leave 0.
    std::uint64_t total, usedBlocks, free, freeFiles;
  } cases[] = {
      {1ull << 30, 10, 1000, 262144, 1, 262143, 2147482647},
      {4096, 8192, 0, 2, 2, 0, 2147483647},
      {4096, 8193, 0, 3, 3, 0, 2147483647},                     // a partial block above the quota
      {1ull << 30, 0, 3'000'000'000ull, 262144, 0, 262144, 0},  // more items than 2^31 - 1
  };
  for (const Case& c : cases) {
    engine->quota = c.quota;
    engine->sums = {c.used, c.items};
    const DriveVolume::Statistics s = volume.statistics();
    EXPECT_EQ(s.totalBlocks, c.total) << c.used;
    EXPECT_EQ(s.usedBlocks, c.usedBlocks) << c.used;
    EXPECT_EQ(s.freeBlocks, c.free) << c.used;
    EXPECT_EQ(s.availableBlocks, c.free) << c.used;
    EXPECT_EQ(s.freeFiles, c.freeFiles) << c.items;
    EXPECT_EQ(s.typeName, "orvanefs");
  }
}

// Two writers and a reader share the file. The reader's close must not count against the writers,
// so the engine keeps its mark until the second writing release.
TEST_F(VolumeTest, TheEngineHearsClosedOnlyWhenTheLastWriterLeaves) {
  const ItemID id = engine->add(2, "a.txt").id;
  volume.open(id, true);
  volume.open(id, true);
  volume.open(id, false);
  volume.release(id, false);
  volume.release(id, true);
  EXPECT_TRUE(engine->writingFlag.count(id)) << "a writer still has the file open";
  EXPECT_TRUE(engine->takeCalls().empty());
  volume.release(id, true);
  EXPECT_FALSE(engine->writingFlag.count(id));
  // One call for two writers: the first writing release was silent.
  EXPECT_EQ(engine->takeCalls(), std::vector<std::string>{"closed " + std::to_string(id)});
  volume.release(id, true);  // an unmatched close tells nobody
  EXPECT_TRUE(engine->takeCalls().empty());
}

// The writer is counted by open but the truncation may still fail, so the count and the engine's
// mark must both be taken back. No release follows an open that failed.
TEST_F(VolumeTest, AnOpenThatCannotTruncateFailsWithoutLeavingAWriter) {
  const ItemID id = engine->add(2, "a.txt").id;
  engine->failures.emplace("setAttributes", DriveError(ENOSPC, "full"));
  EXPECT_EQ(errorOf([&] { volume.open(id, true, true); }), ENOSPC);
  EXPECT_EQ(volume.writers(id), 0);
  EXPECT_FALSE(engine->writingFlag.count(id)) << "the failed open would hold the upload back";
  // Truncating is a change even when the file is opened for reading only, so the shared file
  // refuses it.
  EXPECT_EQ(errorOf([&] { volume.open(kShared + 1, false, true); }), EPERM);
}

// The order at stake is open against the engine's closed call. If the volume dropped its lock
// between counting the last writer out and telling the engine, the new mark could be set first and
// then cleared.
TEST_F(VolumeTest, AnOpenThatComesWhileTheLastCloseIsOnItsWayKeepsTheMark) {
  const ItemID id = engine->add(2, "a.txt").id;
  volume.open(id, true);
  // While the last writer's close is on its way to the engine, a new writer opens the file
  // on another thread. Its mark must not be wiped by the close that came before it.
  std::future<void> newWriter;
  // The hook runs inside release, just before the engine handles the close.
  engine->beforeClosed = [&] {
    // The future lives outside the hook because the destructor of one from std::async waits for
    // its task; inside, that could block the very close the task waits for.
    newWriter = std::async(std::launch::async, [&] { volume.open(id, true); });
    // A bounded wait, since waiting for the end would deadlock when the open needs the close to
    // finish first.
    newWriter.wait_for(std::chrono::milliseconds(100));  // it may have to wait for the close
  };
  volume.release(id, true);
  newWriter.wait();
  EXPECT_EQ(volume.writers(id), 1);
  EXPECT_TRUE(engine->isWriting(id));
}

// Names outside "user." read as absent with ENODATA but are refused with EOPNOTSUPP when written.
// The bare prefix with nothing after it counts as absent too.
TEST_F(VolumeTest, ExtendedAttributesLiveInTheUserNamespace) {
  const ItemID id = engine->add(2, "a.txt").id;
  volume.setxattr(id, "user.colour", drive::bytesOf("red"), Policy::alwaysSet);
  volume.setxattr(id, "user.empty", std::nullopt, Policy::alwaysSet);
  EXPECT_EQ(volume.getxattr(id, "user.colour"), drive::bytesOf("red"));
  EXPECT_EQ(volume.getxattr(id, "user.empty"), Bytes{});  // stored empty, not removed
  EXPECT_EQ(volume.listxattr(id), (std::vector<std::string>{"user.colour", "user.empty"}));
  EXPECT_EQ(errorOf([&] { volume.getxattr(id, "security.selinux"); }), ENODATA);
  EXPECT_EQ(errorOf([&] { volume.getxattr(id, "user."); }), ENODATA);
  EXPECT_EQ(errorOf([&] { volume.setxattr(id, "trusted.x", Bytes{}, Policy::alwaysSet); }),
            EOPNOTSUPP);

  // The cases run in order on one file and build on each other: user.new is created by the fifth
  // and removed by the sixth, which the last line of the test confirms.
  struct Case {
    const char* name;
    Policy policy;
    int error;
  } cases[] = {
      {"user.colour", Policy::mustCreate, EEXIST}, {"user.missing", Policy::mustReplace, ENODATA},
      {"user.missing", Policy::remove, ENODATA},   {"user.colour", Policy::mustReplace, 0},
      {"user.new", Policy::mustCreate, 0},         {"user.new", Policy::remove, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(errorOf([&] { volume.setxattr(id, c.name, drive::bytesOf("v"), c.policy); }), c.error)
        << c.name;
  EXPECT_EQ(errorOf([&] { volume.getxattr(id, "user.new"); }), ENODATA);
}

// A create-only write first has to learn that the name is free. Only ENODATA may mean that; taking
// EIO for it could overwrite a value that exists.
TEST_F(VolumeTest, OnlyNoSuchAttributeLetsACreateOnlyWriteThrough) {
  const ItemID id = engine->add(2, "a.txt").id;
  engine->failures.emplace("xattr", DriveError(EIO, "catalog busy"));
  EXPECT_EQ(
      errorOf([&] { volume.setxattr(id, "user.k", drive::bytesOf("v"), Policy::mustCreate); }),
      EIO);
  // The failure would otherwise hit the read below as well and hide whether a value had been
  // stored.
  engine->failures.clear();
  EXPECT_EQ(errorOf([&] { volume.getxattr(id, "user.k"); }), ENODATA) << "nothing was written";
}

// Each lookup adds one reference and forget takes them back. Removal takes away the name at once,
// while the record stays until the count reaches zero and the engine is told to reclaim it.
TEST_F(VolumeTest, LookupsAreCaseInsensitiveAndCountedUntilForgotten) {
  const ItemID id = engine->add(2, "Report.TXT").id;
  DriveVolume::Entry entry = volume.lookup(2, "report.txt");
  EXPECT_EQ(entry.id, id);
  EXPECT_EQ(entry.name, "Report.TXT");
  // Another spelling leads to the same item, so it raises the same count to 2.
  volume.lookup(2, "REPORT.txt");
  EXPECT_EQ(volume.references(id), 2u);

  // The recorded "keep" tells the engine that the system still holds the item, so its record has
  // to outlive its name.
  volume.remove(2, "report.txt", false);
  EXPECT_EQ(engine->takeCalls(),
            std::vector<std::string>{"remove " + std::to_string(id) + " keep"});
  EXPECT_NO_THROW(volume.getattr(id)) << "a removed file stays known while held";
  volume.forget(id, 1);
  EXPECT_TRUE(engine->takeCalls().empty());
  // This is the second of two references, so only now may the item be reclaimed.
  volume.forget(id, 1);
  EXPECT_EQ(engine->takeCalls(), std::vector<std::string>{"reclaim " + std::to_string(id)});
  EXPECT_EQ(errorOf([&] { volume.lookup(2, "report.txt"); }), ENOENT);
  EXPECT_TRUE(logged.empty()) << "ENOENT is not logged";
}

// The first half checks refusals, the second what happens to the item a rename replaces. The last
// two arguments of rename forbid replacing and ask for an exchange, which is refused with EINVAL.
TEST_F(VolumeTest, RemoveAndRenameFollowPosixRules) {
  const ItemID folder = engine->add(2, "dir", ItemType::directory).id;
  const ItemID file = engine->add(2, "a").id;
  const ItemID other = engine->add(2, "b").id;
  EXPECT_EQ(errorOf([&] { volume.remove(2, "dir", false); }), EISDIR);
  EXPECT_EQ(errorOf([&] { volume.remove(2, "a", true); }), ENOTDIR);
  EXPECT_EQ(errorOf([&] { volume.remove(2, "nothing", false); }), ENOENT);
  // "B" meets the existing "b", since the check for a taken name ignores case as lookups do.
  EXPECT_EQ(errorOf([&] { volume.rename(2, "a", 2, "B", true, false); }), EEXIST);
  EXPECT_EQ(errorOf([&] { volume.rename(2, "a", 2, "dir", false, false); }), EISDIR);
  EXPECT_EQ(errorOf([&] { volume.rename(2, "dir", 2, "a", false, false); }), ENOTDIR);
  EXPECT_EQ(errorOf([&] { volume.rename(2, "a", 2, "x", false, true); }), EINVAL);
  engine->takeCalls();

  // Replacing is forbidden here, yet the rename succeeds: the only item matching "A" is the one
  // being renamed.
  volume.rename(2, "a", 2, "A", true, false);  // a change of case replaces nothing
  EXPECT_EQ(engine->record(file).name, "A");

  // Replacing an item the system never looked up: nobody will forget it, so it goes now.
  volume.rename(2, "a", 2, "b", false, false);
  // Both renames lack "keep": the first replaced nothing and the second an item without
  // references, whose reclaim follows directly.
  EXPECT_EQ(engine->takeCalls(), (std::vector<std::string>{"rename " + std::to_string(file),
                                                           "rename " + std::to_string(file),
                                                           "reclaim " + std::to_string(other)}));

  // Replacing one it holds: kept until the system forgets it.
  const ItemID third = engine->add(2, "c").id;
  // This lookup is the one reference that makes the next rename keep the replaced item.
  volume.lookup(2, "c");
  volume.rename(2, "b", 2, "c", false, false);
  EXPECT_EQ(engine->takeCalls(),
            std::vector<std::string>{"rename " + std::to_string(file) + " keep"});
  volume.forget(third, 1);
  EXPECT_EQ(engine->takeCalls(), std::vector<std::string>{"reclaim " + std::to_string(third)});
  (void)folder;
}

// The system hands over type and permissions in one mode. The type decides what is created and
// only the lower bits are stored, so 0104755 becomes 04755 with the set-user-ID bit intact.
TEST_F(VolumeTest, CreationTakesFilesAndFoldersWithTheirPermissionBitsOnly) {
  DriveVolume::Entry file = volume.create(2, "f", S_IFREG | 0104755);
  EXPECT_EQ(engine->record(file.id).mode, 04755u);
  // Creation returns an entry just as a lookup does, so it counts as a reference that has to be
  // forgotten later.
  EXPECT_EQ(volume.references(file.id), 1u);
  DriveVolume::Entry folder = volume.create(2, "d", S_IFDIR | 0700);
  // A new folder has two links, its name and its own "."; a symlink has one.
  EXPECT_EQ(folder.attributes.linkCount, 2u);
  EXPECT_EQ(engine->record(folder.id).type, ItemType::directory);

  std::string message;
  EXPECT_EQ(errorOf([&] { volume.create(2, "fifo", S_IFIFO | 0644); }, &message), ENOTSUP);
  EXPECT_EQ(message, "only files and folders can be created");
  EXPECT_EQ(errorOf([&] { volume.link(); }), ENOTSUP);
  // The byte 0xff occurs nowhere in UTF-8, so the name is refused before anything is created.
  EXPECT_EQ(errorOf([&] { volume.create(2, "bad\xff", S_IFREG | 0644); }, &message), EILSEQ);
  EXPECT_EQ(message, "name is not valid text");
  EXPECT_EQ(errorOf([&] { volume.create(2, "\xc0\xaf", S_IFREG | 0644); }), EILSEQ);  // overlong

  DriveVolume::Entry link = volume.symlink(2, "l", "../target");
  EXPECT_EQ(link.attributes.type, ItemType::symlink);
  EXPECT_EQ(link.attributes.linkCount, 1u);
  EXPECT_EQ(volume.readlink(link.id), "../target");
  EXPECT_EQ(errorOf([&] { volume.readlink(file.id); }), EINVAL);
}

TEST_F(VolumeTest, AttributesReportHeldBytesAndApplyOnlyWhatWasAsked) {
  const ItemID id = engine->add(2, "a").id;
  // Allocation follows the bytes held on this machine and not the file's size: 5000 bytes round up
  // to two blocks of 4096, or 8192.
  engine->local[id] = 5000;
  EXPECT_EQ(volume.getattr(id).allocSize, 8192u);
  engine->local[id] = 0;
  EXPECT_EQ(volume.getattr(id).allocSize, 0u);

  DriveVolume::SetRequest owner;
  owner.owner = true;
  // The call succeeds without effect instead of failing, so tools that set an owner along with
  // other things can carry on.
  volume.setattr(id, owner);
  EXPECT_FALSE(engine->lastChanges) << "an owner change reaches no engine";

  DriveVolume::SetRequest request;
  request.size = 3;
  // One nanosecond before 1970: -1 second plus 999'999'999 makes -1, which is what the engine must
  // receive.
  request.modifyTime = timespec{-1, 999'999'999};
  mountelle::ItemAttributes after = volume.setattr(id, request);
  EXPECT_EQ(after.size, 3u);
  EXPECT_EQ(engine->lastChanges->modifyTime, -1);
  // Fields not asked for stay unset, so the engine can tell leaving the mode alone from setting it
  // to 0.
  EXPECT_FALSE(engine->lastChanges->mode);

  request.modifyTime = timespec{9'300'000'000, 0};
  EXPECT_EQ(errorOf([&] { volume.setattr(id, request); }), EINVAL);
}

// A read past the end is empty and no error. A negative offset is refused for writes even when
// there are no bytes to write.
TEST_F(VolumeTest, ReadsAreBoundedAndNegativeOffsetsRefused) {
  const ItemID id = engine->add(2, "a").id;
  engine->contents[id] = Bytes(10000, 7);
  EXPECT_EQ(volume.read(id, 0, 4096).size(), 4096u);
  EXPECT_TRUE(volume.read(id, 20000, 4096).empty());
  EXPECT_EQ(errorOf([&] { volume.read(id, -1, 10); }), EINVAL);
  EXPECT_EQ(errorOf([&] { volume.write(id, -1, nullptr, 0); }), EINVAL);
  // Only the two refusals are logged; the empty read is not. An error without text of its own ends
  // at the code, with no colon after it.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], "read: DriveError(" + std::to_string(EINVAL) + ")");
}

// The line is made of the operation, the code and the error's text. A count of 1 shows that no
// inner layer logged the same failure again.
TEST_F(VolumeTest, FailuresAreLoggedOnceAndForeignErrorsBecomeEIO) {
  engine->failures.emplace("create", DriveError(EIO, "disk"));
  EXPECT_EQ(errorOf([&] { volume.create(2, "x", S_IFREG | 0644); }), EIO);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "create: DriveError(" + std::to_string(EIO) + "): disk");
}

// Collects entries as a reply buffer of limited room would. The packer refuses an entry by
// returning false, and the volume must then stop and treat that entry as not delivered. It
// captures this, so the Listing must outlive the call.
struct Listing {
  std::vector<DriveVolume::DirEntry> entries;
  std::size_t room = SIZE_MAX;
  DriveVolume::Packer packer() {
    return [this](const DriveVolume::DirEntry& e) {
      if (entries.size() >= room) return false;
      entries.push_back(e);
      return true;
    };
  }
};

// Each cookie names the entry just delivered, and a listing resumes after it. The dots use 1 and
// 2, children their own ids, so a listing can go on without the volume remembering a position.
TEST_F(VolumeTest, ListingsPageByIdAndResumeFromTheirCookies) {
  const ItemID folder = engine->add(2, "big", ItemType::directory).id;
  std::vector<ItemID> ids;
  for (int i = 0; i < 600; ++i) ids.push_back(engine->add(folder, "f" + std::to_string(i)).id);
  engine->takeCalls();

  Listing all;
  volume.enumerate(folder, 0, false, all.packer());
  ASSERT_EQ(all.entries.size(), 602u);
  EXPECT_EQ(all.entries[0].name, ".");
  EXPECT_EQ(all.entries[0].nextCookie, 1u);
  EXPECT_EQ(all.entries[1].name, "..");
  EXPECT_EQ(all.entries[1].id, 2u);
  EXPECT_EQ(all.entries[1].nextCookie, 2u);
  // Index 601 is the last of the 600 children, after the two dots.
  EXPECT_EQ(all.entries[601].nextCookie, ids[599]);
  // Pages hold 256 children: two full ones, then 88. Only the fourth call, which finds nothing
  // after the last id, ends the listing, so a short page is not taken for the end.
  EXPECT_EQ(
      engine->takeCalls(),
      (std::vector<std::string>{"children 2 256", "children " + std::to_string(ids[255]) + " 256",
                                "children " + std::to_string(ids[511]) + " 256",
                                "children " + std::to_string(ids[599]) + " 256"}));

  Listing rest;
  // Resuming after the 300th child leaves the other 300, without the dots.
  volume.enumerate(folder, ids[299], false, rest.packer());
  ASSERT_EQ(rest.entries.size(), 300u);
  EXPECT_EQ(rest.entries.front().id, ids[300]);

  Listing full;
  full.room = 0;
  volume.enumerate(folder, 2, false, full.packer());
  EXPECT_TRUE(full.entries.empty());

  // With attributes, "." and ".." are listed too, and every child taken is one reference.
  Listing plus;
  // Room for the two dots and ten children, ids[0] to ids[9]. The next child is offered and
  // refused, and must not gain a reference, as nobody would ever forget it.
  plus.room = 12;
  volume.enumerate(folder, 0, true, plus.packer());
  EXPECT_EQ(plus.entries[0].name, ".");
  ASSERT_TRUE(plus.entries[5].attributes);
  EXPECT_EQ(volume.references(ids[9]), 1u);
  EXPECT_EQ(volume.references(ids[10]), 0u);
  // The dots stand for folders the system already knows, so listing them adds no reference.
  EXPECT_EQ(volume.references(folder), 0u);
}

// Goes through the shared folder's life: hidden while empty, then listed, found and read, then
// refusing changes, and at last hidden behind a folder of the user's own.
TEST_F(VolumeTest, TheSharedFolderIsReadOnlyAndShowsOnlyWhenSomethingIsShared) {
  Listing before;
  volume.enumerate(2, 0, false, before.packer());
  EXPECT_EQ(before.entries.size(), 2u);
  EXPECT_EQ(errorOf([&] { volume.lookup(2, "shared with me"); }), ENOENT);

  shared->empty = false;
  engine->add(2, "doc");
  Listing root;
  volume.enumerate(2, 0, false, root.packer());
  ASSERT_EQ(root.entries.size(), 4u);
  EXPECT_EQ(root.entries[3].name, "Shared with Me");
  // It comes last with its own id as the cookie, so resuming from there yields nothing instead of
  // showing it twice.
  EXPECT_EQ(root.entries[3].nextCookie, kShared);
  Listing after;
  volume.enumerate(2, kShared, false, after.packer());
  EXPECT_TRUE(after.entries.empty());

  DriveVolume::Entry folder = volume.lookup(2, "shared with ME");
  EXPECT_EQ(folder.id, kShared);
  // The entry carries the folder's own spelling, not the one that was asked for.
  EXPECT_EQ(folder.name, "Shared with Me");
  EXPECT_EQ(folder.attributes.mode, 0555u);
  DriveVolume::Entry file = volume.lookup(kShared, "notes.txt");
  EXPECT_EQ(file.attributes.mode, 0444u);
  EXPECT_EQ(file.attributes.birthTime.tv_sec, 7);
  EXPECT_EQ(drive::stringOf(volume.read(file.id, 1, 3)), "ell");
  EXPECT_TRUE(volume.open(file.id, false));
  EXPECT_TRUE(volume.listxattr(file.id).empty());
  EXPECT_EQ(errorOf([&] { volume.getxattr(file.id, "user.x"); }), ENODATA);
  EXPECT_EQ(errorOf([&] { volume.readlink(file.id); }), EINVAL);
  EXPECT_EQ(errorOf([&] { volume.open(file.id, true); }), EPERM);
  DriveVolume::SetRequest times;
  times.modifyTime = timespec{1, 0};
  // Setting times succeeds but changes nothing: the file still shows second 7. A new size, by
  // contrast, is among the refusals below.
  EXPECT_EQ(volume.setattr(file.id, times).modifyTime.tv_sec, 7);
  // Earlier errors were logged too; clearing them lets the count below equal the number of
  // refusals.
  logged.clear();

  const ItemID mine = engine->add(2, "mine").id;
  DriveVolume::SetRequest size;
  size.size = 0;
  // Covers each side on which a change can touch the shared tree: as parent, as target of a
  // rename, as the file itself, and as a name in the user's root.
  std::function<void()> refused[] = {
      [&] { volume.create(kShared, "x", S_IFREG | 0644); },
      [&] { volume.symlink(kShared, "x", "y"); },
      [&] { volume.remove(kShared, "notes.txt", false); },
      [&] { volume.remove(2, "Shared with Me", true); },
      [&] { volume.rename(kShared, "notes.txt", 2, "n", false, false); },
      [&] { volume.rename(2, "mine", kShared, "n", false, false); },
      [&] { volume.write(file.id, 0, nullptr, 0); },
      [&] { volume.setxattr(file.id, "user.x", Bytes{}, Policy::alwaysSet); },
      [&] { volume.setattr(file.id, size); },
  };
  for (auto& body : refused) {
    std::string message;
    EXPECT_EQ(errorOf(body, &message), EPERM);
    EXPECT_EQ(message, "What is shared with you cannot be changed");
  }
  EXPECT_EQ(logged.size(), std::size(refused)) << "refusals are logged";

  // A folder of the user's own with that name hides the shared one.
  engine->add(2, "Shared with me", ItemType::directory);
  // The user's own items are searched first, so the shared folder can never make one of them
  // unreachable.
  EXPECT_NE(volume.lookup(2, "Shared With Me").id, kShared);
  Listing hidden;
  volume.enumerate(2, 0, false, hidden.packer());
  for (const auto& e : hidden.entries) EXPECT_NE(e.id, kShared);
  (void)mine;
}

// The list returned tells the system which names and pages to drop, so it holds only items looked
// up before. Whether cached pages are still good is tracked apart and shows in the result of open.
TEST_F(VolumeTest, RemoteChangesInvalidateOnlyWhatTheSystemHolds) {
  const ItemID held = engine->add(2, "held").id;
  const ItemID gone = engine->add(2, "gone").id;
  const ItemID unseen = engine->add(2, "unseen").id;
  volume.lookup(2, "held");
  volume.lookup(2, "gone");
  EXPECT_TRUE(volume.open(held, false)) << "unchanged files keep their cached pages";

  // The first list holds changed items, the second removed ones. Of the three, unseen is left out,
  // as the system has no reference to it.
  auto out = volume.remoteChanged({held, unseen}, {gone});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].id, held);
  EXPECT_EQ(out[0].parent, 2u);
  EXPECT_EQ(out[0].name, "held") << "the engine's current name of a changed item";
  EXPECT_FALSE(out[0].removed);
  EXPECT_EQ(out[1].id, gone);
  EXPECT_TRUE(out[1].removed);
  EXPECT_TRUE(out[1].name.empty()) << "a removed item's name is no longer known";
  EXPECT_FALSE(volume.open(held, false)) << "pages another machine outdated are dropped";
  // The open before used up the outdated mark, so pages read since then are kept again.
  EXPECT_TRUE(volume.open(held, false));
  // The mark is set even for an item without references, so its first open drops pages as well.
  EXPECT_TRUE(volume.open(unseen, false));
}

// Flush throws and publish reports failure, yet unmount returns normally. The recorded calls show
// that publish is still tried after the flush failed, and each gets 5 seconds.
TEST_F(VolumeTest, UnmountFlushesThenPublishesForFiveSecondsEachAndNeverFails) {
  engine->failures.emplace("flush", DriveError(ETIMEDOUT, "uploads did not finish in time"));
  engine->published = false;
  volume.unmount();
  EXPECT_EQ(engine->takeCalls(), (std::vector<std::string>{"flush 5", "publish 5"}));
}

// Syncing a folder of the user's own goes to the engine's catalog. Unlike at unmount, a failure
// has to reach the caller, who would otherwise take the folder's changes for durable.
TEST_F(VolumeTest, AFolderFsyncMakesTheCatalogDurableAndSaysWhyItFailed) {
  volume.fsyncFolder(2);
  EXPECT_EQ(engine->takeCalls(), std::vector<std::string>{"syncCatalog"});
  // Nothing of the shared folder is the catalog's.
  volume.fsyncFolder(kShared);
  EXPECT_TRUE(engine->takeCalls().empty());
  engine->failures.emplace("syncCatalog", DriveError(EIO, "fsync"));
  try {
    volume.fsyncFolder(2);
    // Reached only if nothing was thrown.
    FAIL() << "the failure reaches the caller";
  } catch (const DriveError& error) {
    EXPECT_EQ(error.code(), EIO);
  }
}

}  // namespace
}  // namespace volume_test
