// The people book the user's computers share through the drive's store: two engines over
// one store, a write that loses the race, a book of a later version, and an edit made while
// a sync runs.
#include <gtest/gtest.h>

#include "DriveCore/keys/CryptoLabels.h"
#include "DriveCore/people/PeopleCrypto.h"
#include "people/PeopleFixture.h"

namespace drive::people_testing {
namespace {

using testing_support::MemoryStore;

// A store that runs a hook just before each conditional write.
class HookStore : public MemoryStore {
 public:
  std::optional<std::string> putIfUnchanged(const std::string& key, const Bytes& data,
                                            const std::optional<std::string>& tag) override {
    if (auto hook = std::exchange(beforePut, nullptr)) hook();
    return MemoryStore::putIfUnchanged(key, data, tag);
  }
  std::function<void()> beforePut;
};

class SyncFixture : public PeopleFixture {
 protected:
  std::shared_ptr<HookStore> store = std::make_shared<HookStore>();
  std::unique_ptr<Computer> a1 = ann(store);
  std::unique_ptr<Computer> a2 = ann(store);
  std::unique_ptr<Computer> b = bob();
  void SetUp() override {
    // The other computer looks at the store at every poll (the app's 120 s would do the
    // same two minutes later).
    a2->engine.setSyncInterval(std::chrono::seconds(0));
  }
};

TEST_F(SyncFixture, PeopleAndSharesFollowTheUserAndForgettingStopsLinksElsewhere) {
  // No object and an empty book: nothing is written.
  a1->engine.syncBook();
  EXPECT_FALSE(store->contains(PeopleEngine::kBookObject));

  pair(*a1, *b);
  a1->engine.poll();  // the sync of the pairing's save
  EXPECT_TRUE(store->contains(PeopleEngine::kBookObject));
  const int changes = a2->changes;
  a2->engine.poll();
  ASSERT_EQ(a2->engine.people().size(), 1u);
  EXPECT_EQ(a2->engine.people()[0].email, "bob@example.com");
  EXPECT_GT(a2->changes, changes);
  EXPECT_TRUE(a2->received.empty());  // arrived by the book, not by a message

  // Bob reaches the new computer through the book: it shares with him directly.
  EXPECT_TRUE(a2->engine.share(20, "bob@example.com").sent());
  b->engine.poll();
  EXPECT_EQ(b->engine.incoming().size(), 2u);

  a1->engine.forget("bob@example.com");
  a1->engine.poll();
  a2->engine.poll();
  EXPECT_TRUE(a2->engine.people().empty());
  EXPECT_TRUE(a2->shares->all().empty());  // the link made there for Bob is stopped
}

TEST_F(SyncFixture, AWriteThatLosesTheRaceInstallsNothing) {
  pair(*a1, *b);
  a1->engine.poll();
  a2->engine.poll();
  b->engine.removeIncoming("none");  // unrelated
  a2->engine.removeIncoming("gone-here");
  // Meanwhile a1 writes the object again: a2's conditional write finds another tag.
  store->beforePut = [&] {
    a1->engine.removeIncoming("gone-there");
    a1->engine.syncBook();
  };
  const PeopleBook before = a2->engine.book();
  a2->engine.syncBook();
  EXPECT_EQ(a2->engine.book(), before);
  a2->engine.syncBook();  // still unsynced: merges with the newer object
  ASSERT_TRUE(a2->engine.book().gone);
  EXPECT_TRUE(a2->engine.book().gone->count("i:gone-there"));
  EXPECT_TRUE(a2->engine.book().gone->count("i:gone-here"));
}

TEST_F(SyncFixture, ABookOfAnotherVersionIsLeftAlone) {
  SymmetricKey key = annKey.derive(labels::kPeopleBookKey);
  std::string json = R"({"asked":[],"gone":{},"incoming":[],"locked":[],"people":[],"v":2})";
  Bytes sealed =
      people_crypto::sealBox(key, people_crypto::bytesOfLabel(labels::kPeopleBookSeal),
                             reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
  store->put(PeopleEngine::kBookObject, sealed);
  pair(*a1, *b);
  a1->engine.poll();
  EXPECT_EQ(store->snapshot().at(PeopleEngine::kBookObject), sealed);
  EXPECT_EQ(a1->engine.people().size(), 1u);
}

TEST_F(SyncFixture, AnEditMadeDuringTheSyncIsKept) {
  pair(*a1, *b);
  b->engine.share(7, "ann@example.com");  // Bob knows Ann: straight to her
  a1->engine.poll();
  ASSERT_EQ(a1->engine.incoming().size(), 1u);
  const std::string shared = a1->engine.incoming()[0].item.id;
  a2->engine.poll();
  ASSERT_EQ(a2->engine.incoming().size(), 1u);
  // a2 removes one thing, so the object changes; a1 learns of it at its next sync, during
  // whose write its user removes the share on a1.
  a2->engine.removeIncoming("unrelated");
  a2->engine.poll();
  a1->engine.removeIncoming("other");
  store->beforePut = [&] { a1->engine.removeIncoming(shared); };
  a1->engine.syncBook();
  EXPECT_TRUE(a1->engine.incoming().empty());
  EXPECT_TRUE(a1->engine.book().gone->count("i:" + shared));
  a1->engine.syncBook();  // the removal reaches the object too
  a2->engine.poll();
  EXPECT_TRUE(a2->engine.incoming().empty());
}

}  // namespace
}  // namespace drive::people_testing
