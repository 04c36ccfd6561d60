// The sharing engine as the people engine uses it, over a real engine, catalog and local
// folder store: links and requests for people with the engine's refusals, putting them
// online for a reader through the website, stopping them, and calls from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/keys/ContentRef.h"
#include "DriveCore/keys/KeyHierarchy.h"
#include "DriveCore/people/EnginePeopleShares.h"
#include "DriveCore/sharing/ShareEngine.h"
#include "DriveCore/sharing/SharedReader.h"
#include "DriveCore/stores/LocalFolderStore.h"
#include "sharing/ShareFixture.h"
#include "support/FakeWebSite.h"
#include "support/TempDir.h"

namespace drive::share_test {
namespace {

namespace fs = std::filesystem;

// Shares catalog items through the EnginePeopleShares adapter and checks what comes out: the
// records, the refusal sentences, the files in the store and what a SharedReader gets from the
// fake site. The fixture's folder() and file() put items in the catalog, and the tests then work
// on them by id through shares_. Calling open() builds a new engine and adapter over the same
// files, so a record seen afterwards was read from disk. problemOf() turns a refusal into its
// sentence and gives "(none)" when nothing was thrown; an exception of another type passes through
// it.
std::string problemOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const SharedProblem& problem) {
    return problem.what();
  } catch (const ShareProblem& problem) {
    return problem.message();
  }
  return "(none)";
}

class EnginePeopleSharesTest : public ::testing::Test {
 protected:
  EnginePeopleSharesTest() {
    // The records file and the inbox both lie under app, so the folder is made before open()
    // builds the engine.
    fs::create_directories(dir_.file("app"));
    // The engine gets the path of this database and not the object, so items inserted through
    // catalog_ reach it by way of the file.
    catalog_ = std::make_unique<Catalog>(dir_.file("catalog.sqlite"));
    open();
  }
  // The adapter was built from a shared pointer to the engine, so it goes first. Both go while the
  // catalog, the store and the folder still exist.
  ~EnginePeopleSharesTest() override {
    shares_.reset();
    engine_.reset();
  }

  // Acts as a restart. The old pair is dropped before the new engine is built, so two engines
  // never work on shares.json at once; the store, the master key and the catalog stay as they are.
  void open() {
    shares_.reset();
    engine_.reset();
    engine_ = std::make_shared<ShareEngine>(dir_.file("app/shares.json"), dir_.file("app/inbox"),
                                            dir_.file("catalog.sqlite"), master_, store_);
    shares_ = std::make_unique<EnginePeopleShares>(engine_);
  }

  ItemRecord folder(ItemID parent, const std::string& name) {
    return catalog_->insert(parent, name, ItemType::directory, 0755, std::nullopt,
                            ItemState::clean);
  }
  // A stored file whose sealed chunks lie in the store, as the drive engine leaves it.
  ItemRecord file(ItemID parent, const std::string& name, const Bytes& content) {
    // Inserted as localOnly first; the content id, the wrapped key, the sizes and the clean state
    // then follow in one update.
    ItemRecord record =
        catalog_->insert(parent, name, ItemType::file, 0644, std::nullopt, ItemState::localOnly);
    const SymmetricKey key = SymmetricKey::random();
    // The id must be set before the wrap, which takes it together with the key. The chunks below
    // are sealed with the same id.
    record.contentID = ContentRef::newID();
    record.wrappedKey = keys_.wrap(key, *record.contentID);
    record.size = content.size();
    record.contentSize = content.size();
    record.state = ItemState::clean;
    catalog_->update(record);
    const std::uint64_t count = ChunkCipher::chunkCount(content.size());
    for (std::uint64_t i = 0; i < count; ++i) {
      // A content of chunkSize + 77 bytes gives chunk 0 in full and chunk 1 with the last 77
      // bytes; std::min keeps the end inside the content.
      const std::size_t from = i * ChunkCipher::chunkSize;
      const std::size_t to = std::min<std::size_t>(content.size(), from + ChunkCipher::chunkSize);
      // Both the store key and the seal carry the index, and the seal also takes whether this is
      // the last chunk: with a count of 2 that is true for i = 1.
      store_->put(chunkKey(*record.contentID, i),
                  ChunkCipher::seal(Bytes(content.begin() + from, content.begin() + to), key,
                                    *record.contentID, i, i + 1 == count));
    }
    return record;
  }
  // Asks the store itself and not the records, so a test can tell that nothing was written under a
  // prefix.
  bool storeHolds(const std::string& prefix) { return !store_->list(prefix).empty(); }

  // The order of the members matters: keys_ is built from master_ and store_ from dir_. Being
  // first, dir_ is also destroyed last, after the objects whose files lie in it.
  testing_support::TempDir dir_;
  MasterKey master_ = MasterKey::generate();
  KeyHierarchy keys_{master_};
  std::shared_ptr<LocalFolderStore> store_ =
      std::make_shared<LocalFolderStore>(fs::path(dir_.file("store")));
  std::unique_ptr<Catalog> catalog_;
  std::shared_ptr<ShareEngine> engine_;
  std::unique_ptr<EnginePeopleShares> shares_;
};

TEST_F(EnginePeopleSharesTest, ItemsThatCannotBeSharedAreRefusedWithTheEnginesSentence) {
  const ItemRecord trash = folder(Catalog::rootID, Drive::trashFolderName);
  // The name is an ordinary one; what rules this folder out is that its parent is the trash
  // folder.
  const ItemRecord thrown = folder(trash.id, "Old");
  const ItemRecord hidden = file(Catalog::rootID, ".secrets", pattern(10));
  // Unlike the items from file(), this one has no content id, no wrapped key and no chunks in the
  // store.
  const ItemRecord unsent = catalog_->insert(Catalog::rootID, "draft.txt", ItemType::file, 0644,
                                             std::nullopt, ItemState::localOnly);
  const struct {
    ItemID item;
    std::string sentence;
  } cases[] = {
      {987654, "That is not in the drive."},
      {Catalog::rootID, "The whole drive cannot be shared. Share a folder in it."},
      {thrown.id, "Something in Recently Deleted cannot be shared. Put it back first."},
      {hidden.id, ".secrets cannot be shared."},
      {unsent.id, "draft.txt cannot be shared."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(problemOf([&] {
                shares_->checkItem(c.item, std::nullopt, std::nullopt, "bob@example.com");
              }),
              c.sentence)
        << c.item;
  }
  // A refused call must not leave a half-made record behind.
  EXPECT_TRUE(shares_->all().empty());
}

TEST_F(EnginePeopleSharesTest, ALinkForAPersonIsKeptAndFoundAgainAfterAReopen) {
  const ItemRecord photos = folder(Catalog::rootID, "Photos");
  const ShareRecord made =
      shares_->checkItem(photos.id, std::nullopt, std::nullopt, "bob@example.com");
  EXPECT_EQ(made.kind, ShareKind::link);
  EXPECT_EQ(made.item, photos.id);
  EXPECT_EQ(made.name, "Photos");
  EXPECT_TRUE(made.isFolder);
  EXPECT_EQ(made.person, "bob@example.com");
  EXPECT_FALSE(made.password.has_value());
  EXPECT_FALSE(made.expires.has_value());
  EXPECT_EQ(made.id.size(), 10u);

  const ShareDate end = ShareDate(std::chrono::milliseconds(1'900'000'000'000));
  // The file lies in a folder that already has a link, and still gets a link of its own. This one
  // has a password and an end but no person, the reverse of the first.
  const ShareRecord coded = shares_->checkItem(file(photos.id, "a.jpg", pattern(5)).id, end,
                                               SecretString("tiger lily 42"), std::nullopt);
  ASSERT_TRUE(coded.password.has_value());
  EXPECT_EQ(coded.password->view(), "tiger lily 42");
  EXPECT_EQ(coded.expires, end);

  open();
  ASSERT_EQ(shares_->all().size(), 2u);
  // The order of making survives the reopen, so the first link is still at the front.
  EXPECT_EQ(shares_->all()[0].id, made.id);
  ASSERT_TRUE(shares_->record(made.id).has_value());
  EXPECT_EQ(shares_->record(made.id)->person, "bob@example.com");
  // This id has ten characters like a real one, so the lookup fails because no record has it and
  // not because of its length.
  EXPECT_FALSE(shares_->record("nosuchid42").has_value());
}

TEST_F(EnginePeopleSharesTest, RequestsNeedANameThatNoOtherRequestHas) {
  const ShareRecord made = shares_->createRequest("  Tax papers ", "Ann", " the 2025 ones ",
                                                  std::nullopt, std::nullopt, "bob@example.com");
  EXPECT_EQ(made.kind, ShareKind::request);
  EXPECT_EQ(made.name, "Tax papers");
  // A request points at no item of the catalog, so its item stays 0.
  EXPECT_EQ(made.item, 0u);
  EXPECT_EQ(made.from, "Ann");
  EXPECT_EQ(made.note, "the 2025 ones");
  EXPECT_EQ(made.person, "bob@example.com");
  EXPECT_FALSE(made.password.has_value());
  // A name of spaces, dots and line breaks counts as empty. Names are compared without regard to
  // case, and the sentence repeats the spelling just typed, not the stored one.
  const struct {
    std::string name;
    std::string sentence;
  } refused[] = {
      {"", "Give the request a name."},
      {" .. \n", "Give the request a name."},
      {"tax PAPERS", "There is already a request called tax PAPERS."},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(problemOf([&] {
                shares_->createRequest(c.name, std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, "bob@example.com");
              }),
              c.sentence)
        << c.name;
  }
  EXPECT_EQ(shares_->all().size(), 1u);
}

TEST_F(EnginePeopleSharesTest, PublishedLinksOpenThroughTheWebsiteUntilRemoved) {
  // The site is given the store the engine writes to, so what publish() puts there is what the
  // reader can fetch.
  testing_support::FakeWebSite site(store_);
  engine_->setSite(site.address());
  const ItemRecord top = folder(Catalog::rootID, "Band");
  const Bytes song = pattern(1'048'576 + 77, 3);
  file(top.id, "song.wav", song);
  const ShareRecord link = shares_->checkItem(top.id, std::nullopt, std::nullopt, "bob@x.org");
  const ShareRecord request = shares_->createRequest("Mixes", std::nullopt, std::nullopt,
                                                     std::nullopt, std::nullopt, "bob@x.org");
  shares_->publish(link.id);
  shares_->publish(request.id);  // a request needs no password
  EXPECT_TRUE(engine_->answers(request.id));

  SharedReader reader(site.address());
  // The reader's pauses are replaced by nothing, so they cost the test no time.
  reader.sleep = [](std::chrono::milliseconds) {};
  // Built from the record's id, secret, salt and name; the reader is handed neither the record nor
  // the catalog.
  const SharedItem item{link.id, link.secret, link.salt, link.name, true};
  const ShareManifest manifest = reader.list(item);
  ASSERT_EQ(manifest.files.size(), 1u);
  reader.download(manifest.files[0], item, dir_.file("got.wav"));
  // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of a megabyte.
  EXPECT_TRUE(readText(dir_.file("got.wav")) == std::string(song.begin(), song.end()));

  shares_->remove(link.id);
  EXPECT_FALSE(shares_->record(link.id).has_value());
  engine_->syncOnline();  // the controller's next step tells the site
  // The reader still holds the same id and secret as before, and they no longer open anything.
  EXPECT_EQ(problemOf([&] { reader.list(item); }), "This is no longer shared with you.");
}

TEST_F(EnginePeopleSharesTest, ALinkWithNeitherPasswordNorPersonNeverGoesOnline) {
  const ItemRecord f = file(Catalog::rootID, "plan.txt", pattern(20));
  // Making the bare link is allowed; the refusal comes when it is published.
  const ShareRecord bare = shares_->checkItem(f.id, std::nullopt, std::nullopt, std::nullopt);
  // The rule must hold before a site is set as well as after, so the second round sets one and
  // tries the same link again.
  for (const bool withSite : {false, true}) {
    if (withSite) engine_->setSite("https://site.example");
    EXPECT_EQ(problemOf([&] { shares_->publish(bare.id); }),
              "A link needs a password before it can be put online.");
    EXPECT_FALSE(storeHolds("share/"));
  }
  // An id with no record names nothing to put online.
  EXPECT_NO_THROW(shares_->publish("nosuchid42"));
}

TEST_F(EnginePeopleSharesTest, TheBookTravelsInTheDrivesOwnStore) {
  shares_->store().put("people/book", bytesOf("sealed"));
  // The slash in the key becomes a folder under the store's root.
  EXPECT_TRUE(fs::exists(store_->root() / "people" / "book"));
}

// The people engine asks from its worker while the user makes a request in the app: a name
// is taken once, and every record made reaches the records file.
TEST_F(EnginePeopleSharesTest, CallsFromSeveralThreadsTakeEachNameOnce) {
  const ItemRecord top = folder(Catalog::rootID, "Shared");
  constexpr int kRounds = 12;
  constexpr int kThreads = 4;
  std::atomic<int> made{0};
  std::atomic<int> taken{0};
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> threads;
    // The threads of a round spin on this flag until they have all been started, so that their
    // calls overlap.
    std::atomic<bool> go{false};
    for (int t = 0; t < kThreads; ++t) {
      // round and t are copied because the loops change them while threads run. The rest is taken
      // by reference, which holds because the threads are joined before go leaves its scope.
      threads.emplace_back([&, round, t] {
        while (!go) std::this_thread::yield();
        try {
          // The four threads use one name but different people: a request's name is unique over
          // the whole drive, not per person.
          shares_->createRequest("Round " + std::to_string(round), std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt, "p" + std::to_string(t) + "@x.org");
          ++made;
        } catch (const ShareProblem&) {
          ++taken;
        }
        // Links have no such rule, so this call makes a new record for the same folder each time.
        shares_->checkItem(top.id, std::nullopt, std::nullopt, "p@x.org");
        (void)shares_->all();
      });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
  }
  // Of the 4 calls in a round one wins and 3 are refused, which makes 12 and 36 over 12 rounds.
  EXPECT_EQ(made.load(), kRounds);
  EXPECT_EQ(taken.load(), kRounds * (kThreads - 1));
  open();
  // 12 requests and 48 links make 60 records. They are read back from the file, so a write lost
  // between threads would show here.
  EXPECT_EQ(shares_->all().size(), static_cast<std::size_t>(kRounds + kRounds * kThreads));
}

}  // namespace
}  // namespace drive::share_test
