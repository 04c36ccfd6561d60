// The defaults every store inherits, over the in-memory store.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/stores/BlobStore.h"
#include "support/MemoryStore.h"

namespace drive {
namespace {

using testing_support::MemoryStore;

// Sixteen id bytes become 32 hex digits, with leading zeros kept, while the index has neither
// padding nor digit grouping.
TEST(ChunkKey, IsTheHexIdAndTheDecimalIndex) {
  Bytes id;
  for (int i = 0; i < 16; ++i) id.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(chunkKey(id, 12), "c/000102030405060708090a0b0c0d0e0f/12");
  EXPECT_EQ(chunkKey(id, 0), "c/000102030405060708090a0b0c0d0e0f/0");
  EXPECT_EQ(chunkKey(Bytes(16, 0xff), 1'000'000), "c/ffffffffffffffffffffffffffffffff/1000000");
}

TEST(MaxObjectBytes, IsOneSealedChunkForChunkKeysOnly) {
  // The limit is 1,048,576 + 16 = 1,048,592 bytes.
  EXPECT_EQ(maxObjectBytes(chunkKey(Bytes(16, 0xab), 3)), 1'048'576u + 16u);
  // The id's length does not matter: one byte of hex already makes a chunk key.
  EXPECT_EQ(maxObjectBytes("c/ab/0"), kMaxChunkObjectBytes);
  // Each near miss breaks one part of the pattern, such as a non-decimal index, an empty id, an
  // empty index, an extra part or another prefix, and so falls under the other limit.
  for (const char* other : {"catalog/head", "c/ab/x", "c//0", "c/ab/", "c/ab/0/1", "d/ab/0",
                            ".brevanto-move", "connection-test-1"})
    EXPECT_EQ(maxObjectBytes(other), kMaxOtherObjectBytes) << other;
}

TEST(Sha256Tag, IsLowerCaseHexOfTheDigest) {
  // No bytes still have a digest, so the tag of an empty object is not an empty string.
  EXPECT_EQ(sha256Tag({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Tag(bytesOf("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(BlobStoreDefaults, GetTaggedIsTheBytesWithTheirContentTag) {
  MemoryStore store;
  store.put("k", bytesOf("abc"));
  EXPECT_EQ(store.getTagged("k"), (TaggedBlob{bytesOf("abc"), sha256Tag(bytesOf("abc"))}));
  EXPECT_FALSE(store.usesNetwork());
  try {
    store.getTagged("missing/key");
    ADD_FAILURE() << "no error";
  } catch (const BlobError& error) {
    // The error has to name the key that was asked for, not just report absence.
    EXPECT_EQ(error, BlobError::notFound("missing/key"));
  }
}

// An absent tag means "only if nothing is there", and a given tag means "only if the object still
// has this content". A store answers with the new tag, a refusal with nullopt.
TEST(BlobStoreDefaults, ConditionalPutFollowsItsTable) {
  const Bytes old = bytesOf("old"), fresh = bytesOf("new");
  const std::string oldTag = sha256Tag(old);
  const struct {
    const char* name;
    bool present;
    std::optional<std::string> tag;
    bool stores;
  } cases[] = {
      {"no tag, no object", false, std::nullopt, true},
      {"no tag, an object", true, std::nullopt, false},
      {"matching tag", true, oldTag, true},
      {"stale tag", true, sha256Tag(bytesOf("older")), false},
      {"a tag, no object", false, oldTag, false},
  };
  for (const auto& c : cases) {
    MemoryStore store;
    if (c.present) store.put("k", old);
    const auto answer = store.putIfUnchanged("k", fresh, c.tag);
    if (c.stores) {
      EXPECT_EQ(answer, sha256Tag(fresh)) << c.name;
      EXPECT_EQ(store.get("k"), fresh) << c.name;
    } else {
      EXPECT_EQ(answer, std::nullopt) << c.name;
      // A refused put must neither create an absent object nor remove or replace a present one.
      EXPECT_EQ(store.contains("k"), c.present) << c.name;
      if (c.present) {
        EXPECT_EQ(store.get("k"), old) << c.name;
      }
    }
  }
}

// A store whose reads fail for another reason than absence.
class RefusingStore : public MemoryStore {
 public:
  // Only get() fails; put() is inherited unchanged, so a write that went ahead in spite of the
  // failed read would show in the store.
  Bytes get(const std::string&) override { throw BlobError::http(503, "busy"); }
};

TEST(BlobStoreDefaults, ConditionalPutPassesOtherFailuresOnAndStoresNothing) {
  RefusingStore store;
  try {
    // With no tag, a 503 mistaken for absence would let the put overwrite an object that merely
    // could not be read.
    store.putIfUnchanged("k", bytesOf("x"), std::nullopt);
    ADD_FAILURE() << "no error";
  } catch (const BlobError& error) {
    EXPECT_EQ(error, BlobError::http(503, "busy"));
  }
  EXPECT_FALSE(store.contains("k"));
}

// Counts removes running at once; the first `hold` removes wait until all of them run, which
// proves they run in parallel.
class CountingStore : public MemoryStore {
 public:
  // `hold` of 0 makes no remove wait, and the default `failing` matches none of the keys these
  // tests use.
  explicit CountingStore(int hold, std::string failing = {})
      : hold_(hold), failing_(std::move(failing)) {}

  void remove(const std::string& key) override {
    {
      // A unique_lock, because the wait below must release the mutex to let the other removes in.
      std::unique_lock<std::mutex> guard(lock_);
      ++started_;
      ++running_;
      most_ = std::max(most_, running_);
      // The last of the first `hold` removes wakes the others. They wait on started_, which only
      // grows, so one that wakes late still sees its condition met even if others have finished
      // and running_ has dropped.
      if (started_ <= hold_) {
        if (started_ == hold_) changed_.notify_all();
        // The limit turns a store that deletes with too few workers into a failed check instead of
        // a hang.
        if (!changed_.wait_for(guard, std::chrono::seconds(10),
                               [&] { return started_ >= hold_; })) {
          timedOut_ = true;
        }
      }
    }
    // The lock is already released here; finish() takes it again, and a std::mutex cannot be
    // locked twice by one thread.
    if (key == failing_) {
      // Counted out before throwing, so a failed remove does not leave running_ too high.
      finish();
      throw BlobError::http(500, "failed " + key);
    }
    MemoryStore::remove(key);
    finish();
  }

  int most() {
    std::lock_guard<std::mutex> guard(lock_);
    return most_;
  }
  int started() {
    std::lock_guard<std::mutex> guard(lock_);
    return started_;
  }
  bool timedOut() {
    std::lock_guard<std::mutex> guard(lock_);
    return timedOut_;
  }

 private:
  void finish() {
    std::lock_guard<std::mutex> guard(lock_);
    --running_;
  }

  const int hold_;
  const std::string failing_;
  std::mutex lock_;
  std::condition_variable changed_;
  int started_ = 0, running_ = 0, most_ = 0;
  bool timedOut_ = false;
};

std::vector<std::string> keys(int count) {
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) {
    std::string key = "k";
    key += std::to_string(i);
    keys.push_back(std::move(key));
  }
  return keys;
}

TEST(BlobStoreDefaults, DeleteManyRunsEightAtATime) {
  // With 20 keys, the first eight removes hold each other until all eight run. Fewer workers would
  // time out, and more would push most() above 8.
  CountingStore store(8);
  for (const auto& key : keys(20)) store.put(key, bytesOf("x"));
  store.deleteMany(keys(20));
  EXPECT_FALSE(store.timedOut()) << "fewer than 8 deletes ran at once";
  EXPECT_EQ(store.most(), 8);
  EXPECT_TRUE(store.snapshot().empty());

  CountingStore idle(0);
  // An empty list must finish without starting a remove.
  idle.deleteMany({});
  EXPECT_EQ(idle.started(), 0);
}

TEST(BlobStoreDefaults, DeleteOneByOneStopsAtTheFirstFailure) {
  {
    // One worker makes the order exact: k0, k1 and k2 are removed and k3 fails, so 4 removes start
    // and 10 - 3 = 7 objects stay.
    CountingStore store(0, "k3");
    for (const auto& key : keys(10)) store.put(key, bytesOf("x"));
    try {
      deleteOneByOne(store, keys(10), 1);
      ADD_FAILURE() << "no error";
    } catch (const BlobError& error) {
      EXPECT_EQ(error, BlobError::http(500, "failed k3"));
    }
    EXPECT_EQ(store.started(), 4);  // k0 to k3, nothing after
    EXPECT_EQ(store.snapshot().size(), 7u);
  }
  {
    // With four workers others may be under way when k2 fails, so the number started can only be
    // bounded. k2 itself stays, as its remove throws before reaching the memory store.
    CountingStore store(0, "k2");
    for (const auto& key : keys(5000)) store.put(key, bytesOf("x"));
    EXPECT_THROW(deleteOneByOne(store, keys(5000), 4), BlobError);
    EXPECT_LE(store.most(), 4);
    EXPECT_LT(store.started(), 5000);
    EXPECT_TRUE(store.contains("k2"));
  }
  MemoryStore store;
  // Zero workers could delete nothing, so the call is refused with an error instead of returning
  // as if done.
  EXPECT_THROW(deleteOneByOne(store, keys(3), 0), DriveError);
}

// Removes that wait on their thread's cancellation token the way a retry pause does; "fail"
// fails once `others` removes are waiting.
class WaitingStore : public MemoryStore {
 public:
  explicit WaitingStore(int others) : others_(others) {}

  void remove(const std::string& key) override {
    // The token belongs to the running thread, so a worker sees the caller's cancellation only if
    // deleteOneByOne sets a token on that worker.
    const auto token = CancellationToken::current();
    if (key == "fail") {
      // The answer is ignored: if too few removes are waiting after five seconds, the failure is
      // thrown anyway and the test's own counts show the shortfall.
      waitForWaiting(others_);
      throw BlobError::http(500, "failed fail");
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!token) {
        ++withoutToken_;
        return;
      }
      ++waiting_;
      changed_.notify_all();
    }
    // Sleeps without holding lock_, or the other removes could not get in to be counted as
    // waiting. A false answer means the pause was cut short by cancellation.
    const bool cancelled = !token->sleepFor(std::chrono::seconds(10));
    std::lock_guard<std::mutex> guard(lock_);
    // A pause that runs its full ten seconds counts as an ordinary remove, which leaves
    // cancelled() below what the test expects.
    if (!cancelled) return;
    ++cancelled_;
    throw CancelledError();
  }

  bool waitForWaiting(int count) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(5), [&] { return waiting_ >= count; });
  }
  int withoutToken() {
    std::lock_guard<std::mutex> guard(lock_);
    return withoutToken_;
  }
  int cancelled() {
    std::lock_guard<std::mutex> guard(lock_);
    return cancelled_;
  }

 private:
  const int others_;
  std::mutex lock_;
  std::condition_variable changed_;
  int waiting_ = 0, withoutToken_ = 0, cancelled_ = 0;
};

TEST(BlobStoreDefaults, DeleteOneByOneWorkersRunUnderTheCallersCancellation) {
  {
    // A failure cancels the deletes that are pausing, even when the caller set no token.
    WaitingStore store(3);
    // Four workers are needed, since "fail" throws only once a, b and c are waiting. The caller
    // must get that first BlobError, not one of the CancelledErrors it sets off.
    EXPECT_THROW(deleteOneByOne(store, {"a", "b", "c", "fail"}, 4), BlobError);
    EXPECT_EQ(store.withoutToken(), 0);
    EXPECT_EQ(store.cancelled(), 3);
  }
  {
    // The caller's cancellation reaches every worker.
    WaitingStore store(0);
    const auto token = std::make_shared<CancellationToken>();
    // Makes the token current on this thread only; the deletes run on workers that have to be
    // given it.
    CancellationToken::Scope scope(token);
    // Waits until all four deletes are pausing before it cancels. Declared after the store and the
    // token, the thread is joined before either is destroyed.
    std::jthread canceller([&] {
      store.waitForWaiting(4);
      token->cancel();
    });
    EXPECT_THROW(deleteOneByOne(store, {"a", "b", "c", "d"}, 4), CancelledError);
    EXPECT_EQ(store.withoutToken(), 0);
    EXPECT_EQ(store.cancelled(), 4);
  }
}

// Hands out `pages` pages of `perPage` fresh objects whose keys are `keyLength` long.
class MadeUpPages : public MemoryStore {
 public:
  MadeUpPages(int pages, int perPage, std::size_t keyLength)
      : pages_(pages), perPage_(perPage), keyLength_(keyLength) {}
  // Ignores the prefix and hands over page after page, so only an exception from `take` ends the
  // listing early.
  void listEach(const std::string&, const ListingPage& take) override {
    for (int p = 0; p < pages_; ++p) {
      std::vector<BlobInfo> page;
      for (int i = 0; i < perPage_; ++i) {
        std::string key = std::to_string(p) + "/" + std::to_string(i);
        // Pads "0/1" with k's to the exact length, which makes the byte count predictable; a
        // longer key would be cut.
        key.resize(keyLength_, 'k');
        page.push_back(BlobInfo{key, 1});
      }
      take(page);
    }
  }

 private:
  int pages_, perPage_;
  std::size_t keyLength_;
};

TEST(WholeListing, StopsAtItsPageOrByteBoundAndNotBefore) {
  // What one listed object counts for against the byte bound: its 100 key characters plus the
  // BlobInfo itself.
  const std::uint64_t perObject = 100 + sizeof(BlobInfo);
  const struct {
    int pages;
    std::uint64_t maxBytes;
    std::optional<std::string> failure;
  } cases[] = {
      {5, 15 * perObject, std::nullopt},
      {6, 1'000'000, "the listing did not end after 5 pages"},
      {5, 15 * perObject - 1,
       "the listing grew beyond " + std::to_string(15 * perObject - 1) + " bytes"},
  };
  for (const auto& example : cases) {
    MadeUpPages store(example.pages, 3, 100);
    try {
      // Five pages of three objects come to exactly 15 * perObject, which still passes. One byte
      // less fails, and the sixth page fails on the page bound with plenty of bytes to spare.
      const auto all = detail::wholeListing(store, "", "the listing", 5, example.maxBytes);
      EXPECT_FALSE(example.failure) << example.pages;
      EXPECT_EQ(all.size(), 15u);
    } catch (const BlobError& error) {
      ASSERT_TRUE(example.failure) << error.what();
      EXPECT_EQ(error, BlobError::invalidResponse(*example.failure));
    }
  }
}

TEST(WalkListing, AWalkThatKeepsNothingStopsOnlyAtThePageBound) {
  const std::uint64_t perObject = 100 + sizeof(BlobInfo);
  // walkListing takes no bounds of its own, so they are lowered for as long as this object lives,
  // here to the end of the test.
  const detail::LoweredListingBounds lowered({5, 15 * perObject - 1});
  MadeUpPages store(5, 3, 100);
  int pages = 0;
  // Four pages hold 12 objects and fit; the fifth makes 15, one byte over the bound.
  EXPECT_THROW(walkListing(store, "", Keeping::objects, [&](std::vector<BlobInfo>&) { ++pages; }),
               BlobError);
  EXPECT_EQ(pages, 4) << "the fifth page crosses the byte bound before it is handed on";
  pages = 0;
  // Keeping nothing, the same five pages pass, because their bytes are not counted.
  walkListing(store, "", Keeping::nothing, [&](std::vector<BlobInfo>&) { ++pages; });
  EXPECT_EQ(pages, 5);
  MadeUpPages longer(6, 3, 100);
  try {
    walkListing(longer, "", Keeping::nothing, [](std::vector<BlobInfo>&) {});
    ADD_FAILURE() << "six pages passed a bound of five";
  } catch (const BlobError& error) {
    EXPECT_EQ(error, BlobError::invalidResponse("the store's listing did not end after 5 pages"));
  }
}

TEST(WalkListing, TheFirstObjectWantedEndsTheLook) {
  MadeUpPages store(1000, 3, 10);
  int looked = 0;
  const auto found = firstListed(store, "", 5, [&](const BlobInfo& object) {
    ++looked;
    // Tests for a prefix, since the keys are padded to ten characters.
    return object.key.rfind("2/1", 0) == 0;
  });
  ASSERT_TRUE(found);
  EXPECT_EQ(found->key.substr(0, 3), "2/1");
  // Pages 0 and 1 give six objects, then 2/0 and 2/1 make eight. Had the walk gone on after the
  // match, the five-page bound would have thrown.
  EXPECT_EQ(looked, 8);
  // The bound equals the number of pages, so the listing ends normally and nothing found is not an
  // error.
  EXPECT_EQ(firstListed(store, "", 1000, [](const BlobInfo&) { return false; }), std::nullopt);
  try {
    firstListed(store, "", 5, [](const BlobInfo&) { return false; });
    ADD_FAILURE() << "the look went past its pages";
  } catch (const BlobError& error) {
    EXPECT_EQ(error, BlobError::invalidResponse("the store's listing did not end after 5 pages"));
  }
}

TEST(ListingPaging, FindsLoopsOfAnyLengthSoonAndNothingInFreshTokens) {
  // `lead` tokens come once, then `loop` tokens repeat. With 7 and 3 the tokens run 0 to 6, then
  // 7, 8, 9, 7, 8, 9 and so on.
  for (int lead : {0, 1, 7, 100}) {
    for (int loop : {1, 2, 3, 5, 64, 100, 1000}) {
      detail::ListingPaging paging("the listing", "token");
      int sent = 0;
      try {
        for (; sent < 10 * (lead + loop); ++sent)
          paging.next(std::to_string(sent < lead ? sent : lead + (sent - lead) % loop));
        ADD_FAILURE() << "a loop of " << loop << " after " << lead << " went unnoticed";
      } catch (const BlobError& error) {
        EXPECT_EQ(error, BlobError::invalidResponse("the listing repeated a token"));
        // `sent` is not raised when next() throws, so it is the zero-based position of the token
        // that was caught. For a lead of 7 and a loop of 3 it may be at most 14 + 9 = 23.
        EXPECT_LE(sent, 2 * lead + 3 * loop) << lead << " " << loop;
      }
    }
  }
  detail::ListingPaging fresh("the listing", "token");
  for (int sent = 0; sent < 100'000; ++sent) fresh.next(std::to_string(sent));
}

TEST(ListingPaging, PagesThatBringNothingNewEndTheListing) {
  // `joined` and `split` spell the same letters, so a comparison that ran keys together without
  // marking their ends would take one for the other.
  const std::vector<BlobInfo> a{{"a", 1}}, b{{"b", 1}}, joined{{"ab", 1}},
      split{{"a", 1}, {"b", 1}};
  detail::ListingPaging paging("the listing", "token");
  // `split` passes although a and b have each come before: a page is judged as a whole, not object
  // by object.
  for (const auto* page : {&a, &b, &joined, &split}) paging.page(*page);
  try {
    paging.page(joined);
    paging.page(split);
    ADD_FAILURE() << "a page came again unnoticed";
  } catch (const BlobError& error) {
    EXPECT_EQ(error, BlobError::invalidResponse("the listing sent the same objects again"));
  }

  detail::ListingPaging empty("the listing", "token");
  for (int run = 0; run < 3; ++run) {
    // A run of exactly the maximum is allowed, and equal empty pages do not count as a repeated
    // page.
    for (int i = 0; i < kMaxEmptyListingPages; ++i) empty.page({});
    empty.page({{"k" + std::to_string(run), 1}});  // a page with objects starts a new run
  }
  try {
    // The `<=` sends one page more than the maximum, and that one must throw.
    for (int i = 0; i <= kMaxEmptyListingPages; ++i) empty.page({});
    ADD_FAILURE() << "empty pages went on for ever";
  } catch (const BlobError& error) {
    EXPECT_EQ(error, BlobError::invalidResponse("the listing sent more than 10000 empty pages "
                                                "in a row"));
  }
}

TEST(BlobStoreDefaults, ListEachIsTheListingAsOnePage) {
  MemoryStore store;
  for (const char* key : {"a/1", "a/2", "b/1"}) store.put(key, bytesOf("x"));
  std::vector<std::vector<BlobInfo>> pages;
  // The page is passed by reference, so the test copies it to keep it after the callback.
  store.listEach("a/", [&](std::vector<BlobInfo>& page) { pages.push_back(page); });
  EXPECT_EQ(pages, (std::vector<std::vector<BlobInfo>>{{{"a/1", 1}, {"a/2", 1}}}));
}

}  // namespace
}  // namespace drive
