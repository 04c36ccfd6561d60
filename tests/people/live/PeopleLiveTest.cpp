// The people controller over the app's own sharing controller, as a normal start wires them:
// a real sharing engine on a local folder store, the website over that store and the fake
// people server. Ann's controller opens only once her drive exists; then a folder shared
// with Bob goes online, reaches him through the code typed into his Shared section (its live
// people rows) and opens byte for byte, and stopping it takes it away again.
#include <filesystem>

#include "Brevanto/manager/MountTable.h"
#include "Brevanto/people/LivePeopleRows.h"
#include "Brevanto/sharing/ShareCenter.h"
#include "Brevanto/sharing/ShareWiring.h"
#include "Brevanto/sharing/SharedSectionModel.h"
#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/keys/ContentRef.h"
#include "DriveCore/keys/KeyHierarchy.h"
#include "DriveCore/people/PeopleShares.h"
#include "DriveCore/sharing/ShareEngine.h"
#include "DriveCore/stores/LocalFolderStore.h"
#include "people/center/CenterFixture.h"
#include "support/FakeWebSite.h"

namespace brevanto {
namespace {

using namespace people_center_testing;
namespace fs = std::filesystem;

class Mounted : public MountTable {
 public:
  bool isDriveMounted(const fs::path&) override { return true; }
};

// The rows of one part of the section, as "<kind id>" lines.
std::vector<std::string> rowsOf(const sharing::SharedSectionModel& section,
                                const std::string& key) {
  std::vector<std::string> rows;
  for (const sharing::SharedPart& part : section.parts())
    if (part.key == key)
      for (const sharing::SharedRow& row : part.rows)
        rows.push_back(std::to_string(static_cast<int>(row.kind)) + " " + row.id);
  return rows;
}

std::string textOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Ann's sharing controller: her drive's catalog with Plans/notes.txt stored in a local
// folder store, which the website serves from; background work runs at once.
class PeopleLiveTest : public PeopleCenterTest {
 protected:
  PeopleLiveTest() {
    fs::create_directories(drive_.file("app/drive"));
    fs::create_directories(drive_.file("home/Drive"));
    drive::Catalog catalog(drive_.file("app/drive/catalog.sqlite"));
    const drive::ItemRecord plans = catalog.insert(2, "Plans", drive::ItemType::directory, 0755,
                                                   std::nullopt, drive::ItemState::clean);
    store(catalog, plans.id, "notes.txt", notes_);
    facts_.stateDir = drive_.file("app/drive");
    facts_.mountPoint = drive_.file("home/Drive");
    facts_.mounted = true;

    ShareCenter::Environment environment;
    environment.appFolder = drive_.file("app");
    environment.site = web_.address();
    environment.port = 0;
    environment.mounts = std::make_shared<Mounted>();
    ShareCenter::Hooks hooks;
    hooks.drive = [this] { return facts_; };
    hooks.open = [this](const sharing::DriveFacts& facts, const ShareCenter::Environment& e) {
      ++opens_;
      ShareCenter::Opened opened;
      opened.store = store_;
      opened.key = std::make_shared<drive::MasterKey>(annKey);
      opened.engine = std::make_shared<drive::ShareEngine>(
          (e.appFolder / "shares.json").string(), (e.appFolder / "inbox").string(),
          (facts.stateDir / "catalog.sqlite").string(), annKey, store_);
      return opened;
    };
    hooks.post = [this](std::function<void()> job) { main->post(std::move(job)); };
    hooks.background = [](std::function<void()> work) { work(); };
    shares_ = ShareCenter::make(std::move(environment), std::move(hooks));
  }

  using ShareCenter = sharing::ShareCenter;

  // A stored file: its content key wrapped for Ann's drive, its sealed chunks in the store.
  void store(drive::Catalog& catalog, drive::ItemID parent, const std::string& name,
             const drive::Bytes& content) {
    const drive::KeyHierarchy keys(annKey);
    drive::ItemRecord record = catalog.insert(parent, name, drive::ItemType::file, 0644,
                                              std::nullopt, drive::ItemState::localOnly);
    const drive::SymmetricKey key = drive::SymmetricKey::random();
    record.contentID = drive::ContentRef::newID();
    record.wrappedKey = keys.wrap(key, *record.contentID);
    record.size = record.contentSize = content.size();
    record.state = drive::ItemState::clean;
    catalog.update(record);
    store_->put(drive::chunkKey(*record.contentID, 0),
                drive::ChunkCipher::seal(content, key, *record.contentID, 0, true));
  }

  // Ann's controller as the shell makes it: its sharing links from her sharing controller.
  std::unique_ptr<App> wiredAnn() {
    return ann([this](PeopleCenter::Links& links) {
      const sharing::SharingForPeople forPeople = sharing::sharingForPeople(shares_);
      links.sharing = forPeople.engine;
      links.startSharing = forPeople.start;
      links.sharingProblem = forPeople.problem;
      links.itemFor = forPeople.itemFor;
      links.recordsChanged = forPeople.recordsChanged;
    });
  }

  testing_support::TempDir drive_;
  const drive::Bytes notes_ = drive::bytesOf("Ground floor first, then the roof.");
  std::shared_ptr<drive::LocalFolderStore> store_ =
      std::make_shared<drive::LocalFolderStore>(fs::path(drive_.file("store")));
  testing_support::FakeWebSite web_{store_};
  sharing::DriveFacts facts_;
  int opens_ = 0;
  std::shared_ptr<ShareCenter> shares_;
};

TEST_F(PeopleLiveTest, ThePeopleControllerOpensOverTheAppsSharingOnceADriveExists) {
  auto a = wiredAnn();
  auto b = bob();
  const fs::path plans = facts_.mountPoint / "Plans";

  // No drive yet: neither controller opens, and sharing says why.
  a->hasDrive = false;
  EXPECT_EQ(share(*a, plans, "bob@example.com").problem, "Set up the drive first.");
  EXPECT_FALSE(a->center->started());
  EXPECT_EQ(shares_->engine(), nullptr);

  // The drive is set up: sharing with Bob starts both, the link is made for him and put
  // online, and the sharing controller lists it.
  facts_.config = drive::DriveConfig("6F9619FF-8B86-D011-B42D-00C04FC964FF", "Drive",
                                     drive::AccountStorageConfig{account.site(), "A"}, 1, 0);
  a->hasDrive = true;
  const PeopleCenter::Result shared = share(*a, plans, "bob@example.com");
  ASSERT_TRUE(shared.outcome && shared.outcome->code) << shared.problem;
  ASSERT_TRUE(a->center->started());
  EXPECT_EQ(opens_, 1);
  ASSERT_EQ(shares_->personShares().size(), 1u);
  const drive::ShareRecord link = shares_->personShares()[0];
  EXPECT_EQ(link.name, "Plans");
  EXPECT_EQ(link.person, "bob@example.com");
  EXPECT_TRUE(shares_->engine()->answers(link.id));
  // A path outside the mounted drive is refused with the sharing controller's sentence.
  EXPECT_EQ(share(*a, drive_.file("elsewhere"), "bob@example.com").problem,
            "Only files and folders in Drive can be shared.");

  // Bob's Shared section comes on screen: its live rows poll and show Ann's pairing ask; he
  // types the code into the row. After the polls the folder is his and opens byte for byte.
  LivePeopleRows rows(*b->center);
  int redrawn = 0;
  rows.changed = [&] { ++redrawn; };
  sharing::SharedSectionModel::Seams seams;
  seams.facts = [] { return sharing::SharedSectionModel::Facts{}; };
  sharing::SharedSectionModel section(ShareCenter::sample(std::chrono::system_clock::now()), rows,
                                      seams);
  section.appeared();
  b->settle();
  ASSERT_EQ(b->center->waiting.size(), 1u);
  using Kind = sharing::SharedRow::Kind;
  const std::string ask = b->center->waiting[0].id;
  EXPECT_EQ(rowsOf(section, "waiting"),
            std::vector<std::string>{std::to_string(static_cast<int>(Kind::ask)) + " " + ask});
  EXPECT_GT(redrawn, 0);
  std::optional<std::optional<std::string>> entered;
  section.act(Kind::ask, ask, "enter", *shared.outcome->code,
              [&](std::optional<std::string> problem) { entered = problem; });
  ASSERT_TRUE(main->runUntil([&] { return entered.has_value(); }));
  EXPECT_EQ(*entered, std::nullopt);
  b->settle();
  EXPECT_TRUE(rowsOf(section, "waiting").empty());
  a->poll();
  b->poll();
  ASSERT_EQ(b->center->incoming.size(), 1u);
  EXPECT_EQ(
      rowsOf(section, "withMe"),
      std::vector<std::string>{std::to_string(static_cast<int>(Kind::incoming)) + " " + link.id});
  const drive::SharedItem item = b->center->incoming[0].item;
  EXPECT_EQ(item.id, link.id);
  const drive::SharedReader reader(web_.address());
  const drive::ShareManifest manifest = reader.list(item);
  ASSERT_EQ(manifest.files.size(), 1u);
  reader.download(manifest.files[0], item, drive_.file("got.txt"));
  EXPECT_EQ(textOf(drive_.file("got.txt")), std::string(notes_.begin(), notes_.end()));

  // Ann stops it: the sharing controller drops it and Bob's copy goes at his next poll.
  a->center->stop(link.id);
  a->settle();
  main->runUntil([&] { return shares_->personShares().empty(); });
  EXPECT_TRUE(shares_->personShares().empty());
  b->poll();
  EXPECT_TRUE(b->center->incoming.empty());
  EXPECT_TRUE(rowsOf(section, "withMe").empty());
}

}  // namespace
}  // namespace brevanto
