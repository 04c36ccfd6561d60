// What others share with this user: "shared.json" and the names of senders and shares, the
// Shared with Me tree over a real page server (ids, listings, lookups, reads across chunks,
// the chunk cache with the site down, a withdrawn share), and the same through a real mount.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/sharing/Base64.h"
#include "DriveCore/sharing/ShareServer.h"
#include "DriveCore/sharing/SharedList.h"
#include "DriveCore/sharing/SharedReader.h"
#include "FileSystemExtension/SharedTree.h"
#include "sharing/ShareFixture.h"
#include "tests/volume/MountedDrive.h"

namespace drive::share_test {
namespace {

namespace fs = std::filesystem;
using mountelle::ListedSharedTree;
using mountelle::SharedTree;
using Entry = SharedList::Entry;

// An entry for a share the engine really has, so its secret and salt open what the page server
// sends. The time is in milliseconds since 1970.
Entry entryOf(const ShareRecord& r, const std::string& from, std::optional<std::string> name,
              std::int64_t receivedMs) {
  return Entry{SharedItem{r.id, r.secret, r.salt, r.name, r.isFolder}, from, std::move(name),
               ShareDate(std::chrono::milliseconds(receivedMs))};
}

// An entry with a fixed secret and salt, for tests that look at the list and its names and never
// open anything.
Entry named(const std::string& id, const std::string& shareName, const std::string& from,
            std::optional<std::string> fromName, std::int64_t receivedMs, bool folder = false) {
  return Entry{SharedItem{id, SecretBytes(16, 1), Bytes(16, 2), shareName, folder}, from,
               std::move(fromName), ShareDate(std::chrono::milliseconds(receivedMs))};
}

TEST(SharedListTest, WrittenOwnerOnlyOnlyWhenChangedAndReadBack) {
  testing_support::TempDir dir;
  SharedList list{"https://site.example", {named("aaaaaaaaaa", "A", "ann@x", std::nullopt, 1'700'000'000'123)}};
  list.write(dir.path());
  const std::string path = dir.file("shared.json");
  struct stat first {};
  ASSERT_EQ(::stat(path.c_str(), &first), 0);
  // The list carries the secrets that open the shares, so other users of the computer must not be
  // able to read it.
  EXPECT_EQ(first.st_mode & 0777, 0600u);
  EXPECT_EQ(SharedList::read(dir.path()), list);
  // A sender without a name is written without the field, and still reads back equal.
  EXPECT_EQ(readText(path).find("fromName"), std::string::npos);
  // Without the pause a needless second write could carry the same time as the first and go
  // unnoticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  list.write(dir.path());
  struct stat second {};
  ::stat(path.c_str(), &second);
  EXPECT_EQ(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
  // Valid JSON that lacks the list's fields gives no list at all, not an empty one.
  std::ofstream(path) << "{}";
  EXPECT_FALSE(SharedList::read(dir.path()));
  // Writing an empty list removes the file, so "nothing shared" has one form on disk.
  SharedList{"https://site.example", {}}.write(dir.path());
  EXPECT_FALSE(fs::exists(path));
}

TEST(SharedPlacesTest, SendersAndSharesGetDistinctUsableNames) {
  using shared_places::cleanName;
  const struct {
    std::string in, out;
  } names[] = {{"a/b", "a:b"}, {"", "Shared"}, {"  ", "Shared"}, {".", "Shared"}, {"..", "Shared"},
               {"bad\x01name", "Shared"}, {std::string(300, 'x'), std::string(200, 'x')}};
  // A slash cannot stand in a file name and becomes a colon. Names that are blank, "." or "..", or
  // that hold a control character are replaced outright, and long ones are cut to 200 characters.
  for (const auto& n : names) EXPECT_EQ(cleanName(n.in), n.out) << n.in;
  // The cut at 200 characters would let this through, but a file name may have no more than 255
  // bytes, so at most 63 of these four-byte characters can stay.
  const std::string wide = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "\xf0\x9f\x98\x80";  // 200 characters, 800 bytes
    return s;
  }();
  EXPECT_LE(cleanName(wide).size(), 255u);

  // Senders are grouped by address without regard to case, so s1, s2 and s3 come from one person.
  // Names that differ only in case clash, and the earliest received keeps its name: s3 (1), then
  // s1 (3) as 2, then s2 (5) as 3.
  const auto places = shared_places::places({
      named("s1", "Report.pdf", "Ann@x", std::string("Ann"), 3),
      named("s2", "report.PDF", "ann@x", std::nullopt, 5),
      named("s3", "Report.pdf", "ann@X", std::nullopt, 1),
      named("s4", "archive.tar.gz", "bo@y", std::string(" Ann "), 1),
      named("s5", "archive.tar.gz", "bo@y", std::nullopt, 2),
      named("s6", "Photos", "cy@z", std::string("  "), 1),
      named("s7", "Photos", "cy@z", std::nullopt, 2),
  });
  // Two addresses both go by "Ann", once the spaces around the second are trimmed, so each gets
  // its address in lower case added to tell them apart.
  EXPECT_EQ(places.at("s3"), (shared_places::Place{"Ann (ann@x)", "Report.pdf"}));
  EXPECT_EQ(places.at("s1").item, "Report 2.pdf");
  EXPECT_EQ(places.at("s2").item, "report 3.PDF");
  EXPECT_EQ(places.at("s4").person, "Ann (bo@y)");
  // The number goes before the last extension, so the file still opens with the same program; a
  // name without a dot gets it at the end.
  EXPECT_EQ(places.at("s5").item, "archive.tar 2.gz");
  // A name of spaces counts as none, and the address stands in for it.
  EXPECT_EQ(places.at("s6").person, "cy@z");
  EXPECT_EQ(places.at("s7").item, "Photos 2");
}

class SharedTreeTest : public ShareFixture {
 protected:
  // The server must be running before list() is called, because the list holds the site's address
  // with its port.
  void SetUp() override {
    server_ = std::make_unique<ShareServer>(engine(), dir_.file("web"));
    port_ = server_->start(0);
    state_ = dir_.file("state");
    fs::create_directories(state_);
  }
  // Replaces the whole list. A tree that is to see it is made after this call.
  void list(std::vector<Entry> entries) {
    SharedList{"http://127.0.0.1:" + std::to_string(port_), std::move(entries)}.write(state_);
  }
  std::vector<std::string> namesOf(const std::vector<SharedTree::Node>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.name);
    return out;
  }
  std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

  std::unique_ptr<ShareServer> server_;
  std::uint16_t port_ = 0;
  std::string state_;
};

// No shared.json has been written here: the root must still exist with its name, and an id that
// was never given out must be refused.
TEST_F(SharedTreeTest, NothingSharedIsAnEmptyRoot) {
  ListedSharedTree tree(state_, ListedSharedTree::cacheBudget);
  EXPECT_TRUE(tree.isEmpty());
  EXPECT_EQ(tree.node(SharedTree::rootID).name, "Shared with Me");
  EXPECT_EQ(tree.node(SharedTree::rootID).modified, 0);
  EXPECT_TRUE(tree.children(SharedTree::rootID).empty());
  EXPECT_THROW(tree.children(SharedTree::rootID + 5), DriveError);
}

TEST_F(SharedTreeTest, SharesAreListedLookedUpAndReadWithTheirIdsStable) {
  const ItemRecord top = folder(Catalog::rootID, "Trip");
  const ItemRecord day = folder(top.id, "Day 1");
  // One full chunk and 5,000 bytes of a second, so reads can cross the boundary at 1,048,576.
  const Bytes big = pattern(1'048'576 + 5000, 3);
  file(day.id, "Caf\u00e9.bin", big);
  file(top.id, "notes.txt", pattern(10, 1));
  const ItemRecord single = file(Catalog::rootID, "Plan.pdf", pattern(20, 2));
  const ShareRecord folderShare = engine().createPersonLink(top.id, "me@x");
  const ShareRecord fileShare = engine().createPersonLink(single.id, "me@x");
  list({entryOf(folderShare, "Ann@x", std::string("Ann"), 1000), entryOf(fileShare, "ann@x", std::nullopt, 2000)});

  ListedSharedTree tree(state_, ListedSharedTree::cacheBudget);
  EXPECT_FALSE(tree.isEmpty());
  const auto senders = tree.children(SharedTree::rootID);
  ASSERT_EQ(namesOf(senders), std::vector<std::string>{"Ann"});
  // Ids are computed from what they name, not handed out in order. The address goes in lower case,
  // so "Ann@x" and "ann@x" are one sender with one id.
  EXPECT_EQ(senders[0].id, ListedSharedTree::nodeID("p", "ann@x"));
  // The root is dated by the newest share: 2,000 ms is 2,000,000,000 ns.
  EXPECT_EQ(tree.node(SharedTree::rootID).modified, 2'000'000'000);
  auto shares = tree.children(senders[0].id);  // the single file needs its manifest: fetched
  std::set<std::string> shareNames;
  for (const auto& n : shares) shareNames.insert(n.name);
  EXPECT_EQ(shareNames, (std::set<std::string>{"Trip", "Plan.pdf"}));
  // Lookups ignore case but return the node under its listed name, so the id does not depend on
  // how the name was typed.
  const auto trip = *tree.lookup(senders[0].id, "TRIP");
  EXPECT_EQ(trip.id, ListedSharedTree::nodeID("s", folderShare.id));
  const auto dayNode = *tree.lookup(trip.id, "day 1");
  const auto cafe = *tree.lookup(dayNode.id, "cafe\u0301.BIN");  // decomposed and in capitals
  EXPECT_EQ(cafe.size, big.size());
  // The id is made from the share's id and the path as the manifest spells it, composed and in its
  // own case, although the lookup above used another spelling.
  EXPECT_EQ(cafe.id, ListedSharedTree::nodeID("f", folderShare.id + "/Day 1/Caf\u00e9.bin"));
  // The manifest's milliseconds times 1,000,000, since nodes carry nanoseconds.
  EXPECT_EQ(cafe.modified, 1'700'000'000'123'000'000);
  EXPECT_FALSE(tree.lookup(trip.id, "missing"));
  EXPECT_THROW(tree.children(cafe.id), DriveError);

  // Across the chunk boundary, past the end, at the end.
  EXPECT_EQ(text(tree.read(cafe.id, 1'048'576 - 3, 10)), text(Bytes(big.begin() + 1'048'573, big.begin() + 1'048'583)));
  // Four bytes are left, so a request for 100 comes back short; at the end of the file it comes
  // back empty instead of failing.
  EXPECT_EQ(tree.read(cafe.id, big.size() - 4, 100).size(), 4u);
  EXPECT_TRUE(tree.read(cafe.id, big.size(), 10).empty());
  EXPECT_TRUE(tree.read(cafe.id, 0, 0).empty());
  EXPECT_THROW(tree.read(trip.id, 0, 10), DriveError);

  // A restart, and the list written in another order, give the same ids.
  list({entryOf(fileShare, "ann@x", std::nullopt, 2000), entryOf(folderShare, "Ann@x", std::string("Ann"), 1000)});
  ListedSharedTree again(state_, ListedSharedTree::cacheBudget);
  // The walk starts from the first tree's id for the sender, which the new tree has to know
  // without having listed anything.
  EXPECT_EQ(again.lookup(again.lookup(again.lookup(senders[0].id, "Trip")->id, "Day 1")->id, "Café.bin")->id, cafe.id);

  // The site down: what was read comes from the cache.
  server_->stop();
  EXPECT_EQ(text(tree.read(cafe.id, 1'048'576 - 3, 10)), text(Bytes(big.begin() + 1'048'573, big.begin() + 1'048'583)));
  try {
    tree.read(cafe.id, 10, 10);  // chunk 0 was cached by the first read too
  } catch (const DriveError& error) {
    ADD_FAILURE() << "chunk 0 not from the cache: " << error.what();
  }
}

TEST_F(SharedTreeTest, AWithdrawnShareDisappearsWithWhatIsBelowIt) {
  const ItemRecord top = folder(Catalog::rootID, "Box");
  file(top.id, "a.txt", pattern(10));
  const ShareRecord share = engine().createPersonLink(top.id, "me@x");
  list({entryOf(share, "bo@x", std::nullopt, 1000)});
  ListedSharedTree tree(state_, ListedSharedTree::cacheBudget);
  const auto sender = tree.children(SharedTree::rootID).at(0);
  const auto box = *tree.lookup(sender.id, "Box");
  // The ids are taken while the share still stands, and nothing of a.txt is read yet: a cached
  // chunk could otherwise answer the read below.
  const auto a = *tree.lookup(box.id, "a.txt");
  engine().remove(share.id);
  try {
    tree.read(a.id, 0, 10);
    ADD_FAILURE() << "read a withdrawn share";
  } catch (const DriveError& error) {
    EXPECT_EQ(error.code(), ENOENT);
    EXPECT_EQ(error.message(), "This is no longer shared with you.");
  }
  // After the refused read neither the file nor the share's folder can be found by the ids handed
  // out before.
  EXPECT_THROW(tree.node(a.id), DriveError);
  EXPECT_THROW(tree.node(box.id), DriveError);
  EXPECT_FALSE(tree.isEmpty());  // still listed in shared.json
}

// A website in a function, as a sender's manifest makes it: sealed manifests and chunks by
// path below "api/s/", counting how many requests are answered at the same time.
class FunctionSite {
 public:
  void manifest(const SharedItem& item, const ShareManifest& m) {
    answers_["api/s/" + item.id + "/manifest"] =
        item.keys().sealManifest(encodeManifest(m), item.id);
  }
  // Takes bytes that are already sealed, so a test decides the key, position and last flag for
  // itself.
  void chunk(const SharedItem& item, const std::string& object, std::int64_t at, Bytes sealed) {
    answers_["api/s/" + item.id + "/c/" + object + "/" + std::to_string(at)] = std::move(sealed);
  }
  // The readers keep a pointer to this object, so it must outlive the tree that uses them.
  ListedSharedTree::ReaderMaker maker() {
    return [this](const std::string& site) {
      return SharedReader(site, [this](const HttpRequest& r) { return answer(r); });
    };
  }
  std::chrono::milliseconds delay{0};
  // The highest number of requests ever open together.
  std::atomic<int> most{0};

 private:
  HttpResponse answer(const HttpRequest& request) {
    const int now = ++inFlight_;
    // Raises the maximum without a lock. If another thread changes it first, the exchange fails
    // and reloads seen: with now 3 and most just raised from 2 to 4, the test 3 > 4 ends the loop
    // and the 4 stays.
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    // The request counts as open during this wait, so a longer delay makes requests that run in
    // parallel overlap for certain rather than by luck.
    std::this_thread::sleep_for(delay);
    --inFlight_;
    // What remains after the site's address is the key used by manifest() and chunk(), so the list
    // must name exactly this site.
    const std::string path = request.url.substr(std::string("https://site.example/").size());
    auto found = answers_.find(path);
    if (found == answers_.end()) return HttpResponse{404, {}, {}};
    return HttpResponse{200, {}, found->second};
  }
  std::map<std::string, Bytes> answers_;  // written before the tree reads
  std::atomic<int> inFlight_{0};
};

class SharedManifestTest : public ::testing::Test {
 protected:
  void list(std::vector<Entry> entries) {
    SharedList{"https://site.example", std::move(entries)}.write(dir_.path());
  }
  static SharedItem item(const std::string& id, const std::string& name, bool folder) {
    // The secret is filled with the id's last character, so shares whose ids end differently have
    // different keys. The id must not be empty.
    return SharedItem{id, SecretBytes(16, static_cast<std::uint8_t>(id.back())), Bytes(16, 2), name,
                      folder};
  }
  testing_support::TempDir dir_;
  FunctionSite site_;
};

// A manifest comes from another person: a file that lacks an id or key a chunk needs, or whose
// patch claims more than a chunk, fails its reads with EIO; chunks it does describe still read.
TEST_F(SharedManifestTest, MissingOrUnusableFieldsFailTheReadNotTheVolume) {
  const SharedItem box = item("Boxxxxxxx2", "Box", true);
  const Bytes patchID(16, 0xab);
  const SymmetricKey patchKey(SecretBytes(32, 7));
  const Bytes patchPlain = pattern(100, 5);
  const ShareManifest::Patch patch{hexString(patchID), base64URL(patchKey.bytes()),
                                   patchPlain.size()};
  const std::string contentKey = base64URL(SecretBytes(32, 9));
  ShareManifest m;
  m.folder = true;
  // Chunk 0 patched, no id or key for the rest of the content.
  m.files.push_back({"patched.bin", 1'048'576 + 10, 0, std::nullopt, std::nullopt, true,
                     std::map<std::string, ShareManifest::Patch>{{"0", patch}}});
  m.files.push_back({"no-id.bin", 10, 0, std::nullopt, contentKey, std::nullopt, std::nullopt});
  m.files.push_back(
      {"no-key.bin", 10, 0, hexString(Bytes(16, 1)), std::nullopt, std::nullopt, std::nullopt});
  ShareManifest::Patch huge = patch;
  // 2^40 bytes, far more than the 1,048,576 a chunk may hold; the size must be refused and not
  // believed.
  huge.size = std::uint64_t{1} << 40;
  m.files.push_back({"huge-patch.bin", 10, 0, hexString(Bytes(16, 1)), contentKey, true,
                     std::map<std::string, ShareManifest::Patch>{{"0", huge}}});
  site_.manifest(box, m);
  // The one chunk the site has. It is sealed at position 0 and as last, the way a patch is read
  // whatever chunk it replaces.
  site_.chunk(box, patch.id, 0, ChunkCipher::seal(patchPlain, patchKey, patchID, 0, true));
  list({Entry{box, "ann@x", std::nullopt, ShareDate(std::chrono::milliseconds(1000))}});

  ListedSharedTree tree(dir_.path(), ListedSharedTree::cacheBudget, site_.maker());
  const auto sender = tree.children(SharedTree::rootID).at(0);
  const auto folder = *tree.lookup(sender.id, "Box");
  const auto patched = *tree.lookup(folder.id, "patched.bin");
  // Chunk 0 comes from the patch alone, so it reads although the file has no id or key of its own.
  EXPECT_EQ(tree.read(patched.id, 10, 5), Bytes(patchPlain.begin() + 10, patchPlain.begin() + 15));
  // Offset 1,048,576 is the first byte of chunk 1, which no patch covers, so the missing id and
  // key matter there.
  for (const auto& [name, offset] : {std::pair<std::string, std::int64_t>{"patched.bin", 1'048'576},
                                     {"no-id.bin", 0},
                                     {"no-key.bin", 0},
                                     {"huge-patch.bin", 0}}) {
    try {
      // The lookup must succeed: a file with unusable fields is still listed, and its read fails
      // with EIO, not with the ENOENT that marks a withdrawn share.
      tree.read(tree.lookup(folder.id, name)->id, offset, 5);
      ADD_FAILURE() << name << " was read";
    } catch (const DriveError& error) {
      EXPECT_EQ(error.code(), EIO) << name;
    }
  }
}

// However many shares are due at once, their manifests are fetched on a few threads.
TEST_F(SharedManifestTest, ManySharesAreFetchedOnABoundedPool) {
  std::vector<Entry> entries;
  for (int i = 0; i < 12; ++i) {
    // Single files, because a folder can be listed without its manifest while a file cannot. Each
    // id ends in its own letter, which gives each share its own key.
    const SharedItem one = item("Fetchxxxx" + std::string(1, "abcdefghijkm"[i]),
                                "f" + std::to_string(i) + ".txt", false);
    ShareManifest m;
    m.files.push_back({"f.txt", 0, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    site_.manifest(one, m);
    entries.push_back(
        Entry{one, "bo@x", std::nullopt, ShareDate(std::chrono::milliseconds(1000 + i))});
  }
  list(entries);
  // Set before the tree exists, so no request can be running while it changes.
  site_.delay = std::chrono::milliseconds(100);
  ListedSharedTree tree(dir_.path(), ListedSharedTree::cacheBudget, site_.maker());
  const auto sender = tree.children(SharedTree::rootID).at(0);
  EXPECT_EQ(tree.children(sender.id).size(), 12u);  // every single file's manifest fetched
  // At least 2 shows that the fetches run in parallel, at most fetchWorkers that twelve shares do
  // not mean twelve threads.
  EXPECT_GE(site_.most.load(), 2);
  EXPECT_LE(site_.most.load(), static_cast<int>(ListedSharedTree::fetchWorkers));
}

// The tree inside a real mount: ordinary programs read what is shared, cannot write it, read it
// again with the site down, and meet ENOENT once it is withdrawn.
class SharedMountTest : public SharedTreeTest {
 protected:
  void SetUp() override {
    // Comes first, so that a machine without FUSE starts neither server nor drive.
    REQUIRE_FUSE_OR_SKIP();
    SharedTreeTest::SetUp();
    drive_ = std::make_unique<volume_test::MountedDrive>();
  }
  void TearDown() override {
    // TearDown runs after a skipped SetUp too, and then there is no drive to unmount.
    if (drive_) drive_->unmount();
  }
  std::unique_ptr<volume_test::MountedDrive> drive_;
};

TEST_F(SharedMountTest, ProgramsReadSharedFilesAndCannotChangeThem) {
  const ItemRecord top = folder(Catalog::rootID, "Work");
  const ItemRecord sub = folder(top.id, "Sub");
  const Bytes big = pattern(2 * 1'048'576 + 77, 4);
  file(sub.id, "data.bin", big);
  file(top.id, "readme.txt", bytesOf("hello\n"));
  // Listed but not read until the share is withdrawn, so its content never gets into the cache.
  file(top.id, "unread.txt", bytesOf("never read\n"));
  const ShareRecord share = engine().createPersonLink(top.id, "me@x");
  // Written to the mounted drive's own state folder, not to state_ as list() would do, and before
  // the mount.
  SharedList{"http://127.0.0.1:" + std::to_string(port_), {entryOf(share, "cy@x", std::string("Cy"), 1000)}}
      .write(drive_->stateDir());
  ASSERT_EQ(drive_->mount().status, 0);
  const std::string root = drive_->mountPoint() + "/Shared with Me/Cy/Work";
  const auto run = [&](const std::string& script) { return volume_test::runShell(drive_->mountPoint(), script); };

  const auto listing = run("ls -R 'Shared with Me'");
  EXPECT_EQ(listing.status, 0) << listing.output;
  EXPECT_NE(listing.output.find("data.bin"), std::string::npos) << listing.output;
  EXPECT_EQ(run("cat 'Shared with Me/Cy/Work/readme.txt'").output, "hello\n");
  const std::string copy = dir_.file("copy.bin");
  // Besides checking the content across three chunks, this copy brings all of data.bin into the
  // cache for the comparison made once the site is down.
  EXPECT_EQ(run("cp 'Shared with Me/Cy/Work/Sub/data.bin' '" + copy + "'").status, 0);
  EXPECT_TRUE(readText(copy) == text(big)) << "the copy differs";
  // Creating, appending and deleting must each fail, since what others share can be read but not
  // changed.
  EXPECT_NE(run("echo x > 'Shared with Me/Cy/Work/new.txt'").status, 0);
  EXPECT_NE(run("echo x >> 'Shared with Me/Cy/Work/readme.txt'").status, 0);
  EXPECT_NE(run("rm 'Shared with Me/Cy/Work/readme.txt'").status, 0);

  server_->stop();  // the site down: a re-read comes from the cache
  EXPECT_EQ(run("cmp 'Shared with Me/Cy/Work/Sub/data.bin' '" + copy + "'").status, 0);

  // On the same port, because shared.json names it. The site has to be up again to say that the
  // share is withdrawn; while it is down the share would just seem out of reach.
  server_->start(port_);
  engine().remove(share.id);
  const auto gone = run("cat 'Shared with Me/Cy/Work/unread.txt' 2>&1");
  EXPECT_NE(gone.status, 0);
  EXPECT_NE(gone.output.find("No such file or directory"), std::string::npos) << gone.output;
  // The folder goes from its sender's listing (the kernel may still hold its own name
  // briefly); with nothing else from Cy, the sender's folder goes too.
  EXPECT_EQ(run("ls -A 'Shared with Me/Cy' 2>/dev/null").output, "");
}

}  // namespace
}  // namespace drive::share_test
