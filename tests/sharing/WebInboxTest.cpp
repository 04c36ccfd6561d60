// Files uploaded into the drive through the web site: which uploads count as complete, how
// they are fetched and claimed, and how they are filed into the drive, in a plain folder
// standing in for the mount and in a real mount over a local folder store.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/config/DriveSecrets.h"
#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/keys/CryptoPrimitives.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/platform/FileSecretStore.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/Places.h"
#include "DriveCore/sharing/Base64.h"
#include "DriveCore/sharing/ShareKeys.h"
#include "DriveCore/sharing/WebInbox.h"
#include "DriveCore/stores/LocalFolderStore.h"
#include "sharing/ShareFixture.h"
#include "support/FakeWebSite.h"
#include "support/MemoryStore.h"
#include "support/RecordingFileSystem.h"
#include "support/TempDir.h"
#include "tests/volume/MountedDrive.h"

namespace drive {
namespace {

namespace fs = std::filesystem;
using share_test::namesIn;
using share_test::pattern;
using share_test::readText;
using share_test::treeOf;
using testing_support::MemoryStore;
using Op = MemoryStore::Op;

// Uploads are cut into pieces of this many bytes, so piece n of the content begins at n * MiB.
constexpr std::uint64_t MiB = 1'048'576;

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Bytes 0, 1, 2 up to 31: a master key that is the same on each run, which the pinned values below
// depend on. The other tests generate theirs.
MasterKey fixedMaster() {
  SecretBytes bytes(32);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return MasterKey(std::move(bytes));
}

// The site's stored form of one upload, built by hand so each test can bend one part of it.
struct Upload {
  std::string id;
  // The raw 16 bytes behind `id`. Store keys use the hex text, while the seals of the note and the
  // pieces take these bytes, so the two must stay in step.
  Bytes idBytes;
  Bytes key;
  // Kept as open JSON until put() seals it, so a test can change a field after makeUpload(). The
  // pieces are sealed by then and do not follow such a change.
  nlohmann::json note;
  std::vector<Bytes> pieces;
};

// Builds the upload in memory only; nothing reaches a store before put(). The id and the key are
// random, so the order of uploads by id differs from run to run and tests must not count on it.
Upload makeUpload(const std::string& name, const std::string& folder, const Bytes& content) {
  Upload u;
  u.idBytes = randomBytes(16);
  u.id = hexString(u.idBytes);
  u.key = randomBytes(32);
  u.note = {{"v", 1},
            {"name", name},
            {"folder", folder},
            {"size", content.size()},
            {"modified", 1'600'000'000'250.0},
            {"key", base64(u.key)}};
  const SymmetricKey key{SecretBytes(u.key.begin(), u.key.end())};
  const std::uint64_t count = ChunkCipher::chunkCount(content.size());
  for (std::uint64_t n = 0; n < count; ++n) {
    // For content of 2 MiB + 5 bytes and a count of 3, pieces 0 and 1 take a full MiB each and
    // piece 2 runs from 2 MiB to the end, 5 bytes. The last piece has to stop at `content.end()`,
    // as a full step would pass it.
    const auto from = content.begin() + static_cast<std::ptrdiff_t>(n * MiB);
    const auto to = n + 1 == count ? content.end() : from + static_cast<std::ptrdiff_t>(MiB);
    // Each piece is sealed with the upload's id, its own index and whether it is the last one, so
    // the reader must supply the same three values to open it.
    u.pieces.push_back(ChunkCipher::seal(Bytes(from, to), key, u.idBytes, n, n + 1 == count));
  }
  return u;
}

// The note sealed as the site seals it, from any JSON text.
Bytes sealText(const MasterKey& master, const Bytes& id, const std::string& json) {
  // The additional data is the label followed by the raw id. It is authenticated but not stored in
  // the box, which is why a note moved under another id does not open.
  Bytes aad(labels::kWebInboxNoteSeal.begin(), labels::kWebInboxNoteSeal.end());
  aad.insert(aad.end(), id.begin(), id.end());
  const GcmNonce nonce = crypto::randomNonce();
  const Bytes sealed =
      crypto::aesGcmSeal(WebInbox::noteKey(master), nonce, aad.data(), aad.size(),
                         reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
  // The box is the 12-byte nonce followed by the ciphertext with its 16-byte tag, 28 bytes more
  // than the JSON. The size test below counts on exactly that.
  Bytes box(nonce.begin(), nonce.end());
  box.insert(box.end(), sealed.begin(), sealed.end());
  return box;
}

// Writes the pieces as "web-in/<id>/0", "/1" and so on, and the note last as "meta". Without the
// note the group looks like an upload that is still arriving.
void put(BlobStore& store, const MasterKey& master, const Upload& u, bool withNote = true) {
  const std::string under = "web-in/" + u.id + "/";
  for (std::size_t n = 0; n < u.pieces.size(); ++n)
    store.put(under + std::to_string(n), u.pieces[n]);
  if (withNote) store.put(under + "meta", sealText(master, u.idBytes, u.note.dump()));
}

// Keeps the order of the listing, so comparing the result with a sorted list also checks that
// waiting() returns its uploads sorted by id.
std::vector<std::string> ids(const std::vector<WebInbox::Waiting>& ready) {
  std::vector<std::string> out;
  for (const auto& w : ready) out.push_back(w.id);
  return out;
}

// Checks against fixed values instead of a round trip: a change to the key derivation or the seal
// made on both the writing and the reading side would pass the other tests but fail here.
TEST(WebInboxLabelsTest, TheNoteKeyAndSealArePinned) {
  const MasterKey master = fixedMaster();
  EXPECT_EQ(
      hexString(
          WebInbox::noteKey(master).bytes().data(),
          32),  // HKDF-SHA256(master, "quill.r4", "inbox key"), as `openssl kdf ... HKDF` gives it.
      "1f4252d95e7ba2e306b19e688ee254478f8376e6be87920d3afbb8ae764f0510");
  // A note the site sealed once: it opens only under its own id.
  const Bytes id = *dataFromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes box = *dataFromHex(
      "e8ab8ecd2a70294fddcbce164559c2aec6eef05e7da82f32dc577a13b5bc9e0a2c9e2dd8504657b05aed3e93d978"
      "31de5668f8473f337b513eeff2ac82063146c3d4e4f73e209cf9c6d6155eb80b4a0e89bdeae68be5a1e44e6dd6ac"
      "817e0c31b2913a4f0ef1b9cdc08153c89000dbb4fe4da3a4bab7f939fffc4e5c108517d652a127ee8bfdeff105c0"
      "0e556df985b14ec74d650b192b565f43b5");
  const WebInbox::Note note = WebInbox::openNote(master, id, box);
  EXPECT_EQ(note.name, "a.txt");
  EXPECT_EQ(note.folder, "Docs");
  EXPECT_EQ(note.size, 5u);
  Bytes other = id;
  // Turns the last id byte from 0f into 0e. Key and box stay the same, so only the id in the
  // additional data can make the tag check fail.
  other[15] ^= 1;
  EXPECT_THROW(WebInbox::openNote(master, other, box), CryptoError);
}

TEST(WebInboxNamesTest, NamesAreCheckedAndComposed) {
  // The decomposed spelling is accepted but comes back composed, so both spellings of a name end
  // up as the same bytes.
  const std::string nfd = "Cafe\xcc\x81.txt";  // e + combining acute
  const std::string nfc = "Caf\xc3\xa9.txt";
  struct Case {
    std::string name;
    std::optional<std::string> expected;
  };
  // The length limit counts bytes: 255 pass and 256 do not. The name with a NUL is built with an
  // explicit length of 5, since a plain literal would end at the NUL and become the valid name
  // "nul".
  const std::vector<Case> cases = {
      {"report.pdf", "report.pdf"},
      {".hidden", ".hidden"},  // passes here; the note check refuses it
      {"._resource", std::nullopt},
      {std::string(255, 'a'), std::string(255, 'a')},
      {std::string(256, 'a'), std::nullopt},
      {"tab\there", std::nullopt},
      {"del\x7f", std::nullopt},
      {std::string("nul\0x", 5), std::nullopt},
      {"a/b", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"", std::nullopt},
      {"bad\xff", std::nullopt},
      {nfd, nfc},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WebInbox::safeName(c.name), c.expected) << c.name;
  }
}

// An empty list and no value mean different things here: the empty list is the top of the drive,
// while no value means that the folder is refused.
TEST(WebInboxNamesTest, FoldersKeepOutOfTheTrashAndTheSharesOfOthers) {
  using Components = std::vector<std::string>;
  struct Case {
    std::string path;
    std::optional<Components> expected;
  };
  std::string thirtyTwo, thirtyThree;
  // Builds a path of 32 components, the deepest that is accepted; `thirtyThree` adds the one that
  // is too many.
  for (int i = 0; i < 32; ++i) thirtyTwo += "/d";
  thirtyThree = thirtyTwo + "/d";
  // Empty components are dropped, so stray slashes do no harm. The reserved names count only as
  // the first component, which is why "Work/Recently Deleted" passes, while a dot name such as
  // ".git" is refused further down as well.
  const std::vector<Case> cases = {
      {"", Components{}},
      {"///", Components{}},
      {"a//b/", Components{"a", "b"}},
      {"Recently Deleted", std::nullopt},
      {"Recently Deleted/x", std::nullopt},
      // The drive finds names without regard to case: these are the trash too.
      {"recently deleted/x", std::nullopt},
      {"RECENTLY DELETED", std::nullopt},
      {"Shared with Me/Cy", std::nullopt},
      {"shared WITH me", std::nullopt},
      {"Work/Recently Deleted", Components{"Work", "Recently Deleted"}},
      {"Work/.git", std::nullopt},
      {"a/\x01", std::nullopt},
      {thirtyTwo, Components(32, "d")},
      {thirtyThree, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WebInbox::safeFolder(c.path), c.expected) << c.path;
  }
}

class WebInboxStoreTest : public ::testing::Test {
 protected:
  // The fixture is built anew for each test, so no test sees the key or the objects of another.
  MasterKey master_ = MasterKey::generate();
  std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
};

TEST_F(WebInboxStoreTest, OnlyUploadsWithTheirNoteAndExactlyTheirPiecesAreReady) {
  struct Case {
    std::string what;
    std::function<void(Upload&)> bend;  // before storing
    // Runs once the upload is stored, for cases that add objects beside the note and the pieces.
    std::function<void(const Upload&)> after = nullptr;
    bool ready;
  };
  const auto key = [](const Upload& u, const std::string& last) {
    return "web-in/" + u.id + "/" + last;
  };
  // The upload has pieces 0 and 1, so "2" is one too many and "01" is not the name of a piece. A
  // claim or an object one level deeper leaves the upload ready: waiting() lists claimed uploads
  // too, and claim() decides who may take them.
  const std::vector<Case> cases = {
      {"plain", [](Upload&) {}, nullptr, true},
      {"version 2", [](Upload& u) { u.note["v"] = 2; }, nullptr, false},
      {"31-byte key", [](Upload& u) { u.note["key"] = base64(randomBytes(31)); }, nullptr, false},
      {"size as text", [](Upload& u) { u.note["size"] = "5"; }, nullptr, false},
      {"dot name", [](Upload& u) { u.note["name"] = ".profile"; }, nullptr, false},
      {"trash folder", [](Upload& u) { u.note["folder"] = "recently deleted"; }, nullptr, false},
      {"missing piece", [](Upload& u) { u.pieces.pop_back(); }, nullptr, false},
      {"piece beyond the count", [](Upload&) {},
       [&](const Upload& u) { store_->put(key(u, "2"), Bytes(20)); }, false},
      {"leading zero", [](Upload&) {},
       [&](const Upload& u) { store_->put(key(u, "01"), Bytes(20)); }, false},
      {"claimed", [](Upload&) {}, [&](const Upload& u) { store_->put(key(u, "taken"), Bytes()); },
       true},
      {"deeper object ignored", [](Upload&) {},
       [&](const Upload& u) { store_->put(key(u, "x/y"), Bytes(1)); }, true},
  };
  for (const Case& c : cases) {
    // A fresh store for each case, so that the listing can hold one upload at most and the counts
    // below speak for this case alone.
    store_ = std::make_shared<MemoryStore>();
    Upload u = makeUpload("f.bin", "In", pattern(MiB + 1));  // two pieces
    // The note has to be bent before put(), which seals it; a later change to `u.note` would not
    // reach the store.
    c.bend(u);
    put(*store_, master_, u);
    if (c.after) c.after(u);
    const WebInbox::Listing listing = WebInbox::waiting(*store_, master_);
    // An upload that is not ready must show up as unfinished. Checking both lists catches one that
    // drops out of sight or lands in both.
    EXPECT_EQ(listing.ready.size(), c.ready ? 1u : 0u) << c.what;
    EXPECT_EQ(listing.unfinished.size(), c.ready ? 0u : 1u) << c.what;
  }
}

TEST_F(WebInboxStoreTest, SizesDecideThePiecesAndTheNoteSizeIsBounded) {
  // Empty: ready only without any piece.
  Upload empty = makeUpload("e", "", {});
  put(*store_, master_, empty);
  // Exactly 1 MiB needs piece 0 only; one byte more needs 0 and 1.
  Upload one = makeUpload("one", "", pattern(MiB));
  put(*store_, master_, one);
  Upload two = makeUpload("two", "", pattern(MiB + 1));
  // Leaves only piece 0, a full MiB. The stored pieces then look like those of `one`, and only the
  // size in the note tells that piece 1 is missing.
  two.pieces.pop_back();
  put(*store_, master_, two);
  // Pieces and no note yet: arriving.
  Upload arriving = makeUpload("a", "", pattern(10));
  put(*store_, master_, arriving, false);
  // A note of exactly 16384 bytes is read, one of 16385 is not.
  const auto padded = [&](std::size_t total) {
    Upload u = makeUpload("p", "", pattern(3));
    // The size of the box before any filler: the JSON, 12 bytes of nonce, 16 of tag and the 7
    // characters of an empty "x" field. With a base of 200, for example, a total of 16384 takes
    // 16184 filler characters.
    const std::size_t base = u.note.dump().size() + 12 + 16 + std::string(",\"x\":\"\"").size();
    u.note["x"] = std::string(total - base, 'x');
    const Bytes box = sealText(master_, u.idBytes, u.note.dump());
    // Guards the arithmetic above: if the note were written differently, the two boxes would no
    // longer lie on either side of the limit.
    EXPECT_EQ(box.size(), total);
    store_->put("web-in/" + u.id + "/0", u.pieces[0]);
    store_->put("web-in/" + u.id + "/meta", box);
    return u.id;
  };
  const std::string fits = padded(16384);
  const std::string tooLong = padded(16385);
  // A key whose id has 31 characters is in neither list.
  store_->put("web-in/" + std::string(31, 'a') + "/meta", Bytes(40));
  // This id has the right length of 32, but "g" is not a hex digit, so it is left out like the
  // shorter one.
  store_->put("web-in/" + std::string(31, 'a') + "g/meta", Bytes(40));

  // Taken after the setup, so that the difference below counts only the reads made by waiting().
  const std::size_t getsBefore = store_->count(Op::get);
  const WebInbox::Listing listing = WebInbox::waiting(*store_, master_);
  std::vector<std::string> ready = ids(listing.ready);
  std::vector<std::string> expectReady = {empty.id, one.id, fits};
  // The ids are random, so the expected lists are sorted here; the listing is compared as it
  // comes.
  std::sort(expectReady.begin(), expectReady.end());
  EXPECT_EQ(ready, expectReady);
  std::vector<std::string> expectUnfinished = {two.id, arriving.id, tooLong};
  std::sort(expectUnfinished.begin(), expectUnfinished.end());
  EXPECT_EQ(listing.unfinished, expectUnfinished);
  // The note that is too long is never read: one get per other note.
  EXPECT_EQ(store_->count(Op::get) - getsBefore, 4u);
}

TEST_F(WebInboxStoreTest, FetchWritesThePlainFileOrFailsByKind) {
  testing_support::TempDir dir;
  // Three pieces: two full ones and a last one of 5 bytes. The cases below can thus damage piece 1
  // with a good piece before it and after it.
  const Bytes content = pattern(2 * MiB + 5, 3);
  Upload u = makeUpload("f", "", content);
  put(*store_, master_, u);
  // Listed once, while the upload is whole. The cases below change the stored pieces or a copy of
  // this record, so each failure comes from fetch() and not from the listing.
  WebInbox::Waiting w = WebInbox::waiting(*store_, master_).ready.at(0);
  const std::string to = dir.file("out");
  // An older file with wider permissions is already in place. The result must hold nothing of its
  // content and must end up readable and writable by the owner only.
  std::ofstream(to) << "old";
  ::chmod(to.c_str(), 0644);
  WebInbox::fetch(w, *store_, to, FileSystem::standard());
  EXPECT_TRUE(readText(to) == text(content));
  struct stat st {};
  ASSERT_EQ(::stat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The note gives the time in milliseconds: 1'600'000'000'250 is 1'600'000'000 seconds and 250
  // milliseconds, or 250'000'000 nanoseconds.
  EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 250'000'000);

  // Returns the kind of the error that fetch() throws. If it throws nothing, the test is marked as
  // failed and a kind that no case expects is returned, so the comparison fails too.
  const auto kindOf = [&](const WebInbox::Waiting& upload) {
    try {
      WebInbox::fetch(upload, *store_, to, FileSystem::standard());
    } catch (const CryptoError& e) {
      return e.kind();
    }
    ADD_FAILURE() << "fetch did not fail";
    return CryptoError::Kind::badKeyLength;
  };
  const std::string piece1 = "web-in/" + u.id + "/1";
  // 15 bytes cannot even hold the 16-byte tag, so this is an error of form and is told apart from
  // a failed authentication.
  store_->put(piece1, Bytes(15));
  EXPECT_EQ(kindOf(w), CryptoError::Kind::malformed);
  // One changed bit leaves the length as it was, so only the tag check can notice it.
  Bytes flipped = u.pieces[1];
  flipped[3] ^= 1;
  store_->put(piece1, flipped);
  EXPECT_EQ(kindOf(w), CryptoError::Kind::authenticationFailed);
  // Puts the good piece back, so that the next case differs from a working fetch in the size
  // alone.
  store_->put(piece1, u.pieces[1]);
  WebInbox::Waiting longer = w;
  // 2 MiB + 6 bytes still make three pieces, and each of them opens. Only comparing the bytes
  // obtained with the size in the note shows the gap.
  longer.size += 1;  // same count of pieces, one byte more than they hold
  EXPECT_EQ(kindOf(longer), CryptoError::Kind::malformed);
  WebInbox::Waiting badID = w;
  badID.id = "zz" + w.id.substr(2);
  // Removes what the earlier calls left, so that the check below speaks for this call only.
  fs::remove(to);
  EXPECT_EQ(kindOf(badID), CryptoError::Kind::malformed);
  EXPECT_FALSE(fs::exists(to));  // nothing written for an id that does not decode
}

TEST_F(WebInboxStoreTest, ClaimsHoldAnHourAgainstOthers) {
  Upload u = makeUpload("f", "", pattern(4));
  put(*store_, master_, u);
  const WebInbox::Waiting w = WebInbox::waiting(*store_, master_).ready.at(0);
  // The time is passed in, so the test can step through the hour without waiting.
  const WebInbox::Date t0{std::chrono::seconds(1'700'000'000)};
  const std::string taken = "web-in/" + u.id + "/taken";

  EXPECT_TRUE(WebInbox::claim(w, "a", *store_, t0));
  EXPECT_FALSE(WebInbox::claim(w, "b", *store_, t0 + std::chrono::seconds(3599)));
  // Renewal restarts the hour at t0 + 3599. The next line asks 3599 seconds after that and is
  // refused, although the first claim is then almost two hours old.
  EXPECT_TRUE(WebInbox::claim(w, "a", *store_, t0 + std::chrono::seconds(3599)));  // own: renewed
  EXPECT_FALSE(WebInbox::claim(w, "b", *store_, t0 + std::chrono::seconds(3599 + 3599)));
  // A claim lapses at exactly 3600 seconds: t0 + 7199 is 3600 after the renewal. The record then
  // names "b" and holds that time in seconds.
  EXPECT_TRUE(WebInbox::claim(w, "b", *store_, t0 + std::chrono::seconds(3599 + 3600)));
  const nlohmann::json record = nlohmann::json::parse(text(store_->get(taken)));
  EXPECT_EQ(record["by"], "b");
  EXPECT_EQ(record["at"].get<double>(), 1'700'000'000.0 + 7199);

  store_->put(taken, Bytes{'{', 'x'});
  EXPECT_TRUE(WebInbox::claim(w, "c", *store_, t0));  // not a claim: taken over

  // Two claimants that both find no claim: exactly one holds it.
  testing_support::TempDir dir;
  // The race runs on a folder store, where both threads work on real files.
  LocalFolderStore shared(dir.file("store"));
  put(shared, master_, u);
  for (int round = 0; round < 20; ++round) {
    // Each round must start without a claim, or the holder of the last round would simply renew
    // its own.
    shared.remove(taken);
    // Atomic because both threads add to it. Both claim with the same time, so the loser finds a
    // claim of age 0 and cannot take it for a lapsed one.
    std::atomic<int> holders{0};
    std::thread other([&] { holders += WebInbox::claim(w, "x", shared, t0) ? 1 : 0; });
    holders += WebInbox::claim(w, "y", shared, t0) ? 1 : 0;
    other.join();
    EXPECT_EQ(holders.load(), 1) << "round " << round;
  }
}

TEST_F(WebInboxStoreTest, RemoveDeletesTheWholeGroupAndNothingElse) {
  Upload u = makeUpload("f", "", pattern(4));
  put(*store_, master_, u);
  store_->put("web-in/" + u.id + "/taken", Bytes());
  store_->put("web-in/" + u.id + "/deep/er", Bytes());
  // Shares all 32 characters of the id but belongs to another group. It survives only if the
  // deletion matches the id together with the slash after it.
  store_->put("web-in/" + u.id + "x/meta", Bytes());
  // An id of the wrong length must not be used as a prefix at all. The five objects are piece 0,
  // the note, the claim, the deeper object and the neighbour's note.
  WebInbox::remove(u.id.substr(1), *store_);  // 31 characters: nothing
  EXPECT_EQ(store_->snapshot().size(), 5u);
  WebInbox::remove(u.id, *store_);
  std::vector<std::string> left;
  for (const auto& [k, v] : store_->snapshot()) left.push_back(k);
  EXPECT_EQ(left, std::vector<std::string>{"web-in/" + u.id + "x/meta"});
}

// Filing into a plain folder that the test declares mounted or not.
class WebInboxFilingTest : public WebInboxStoreTest {
 protected:
  WebInboxFilingTest() {
    fs::create_directories(drive());
    // Answers from `mounted_` at the moment of each question, so a test can unmount the drive in
    // the middle of a run. It also checks that the question is about the drive folder and not the
    // staging folder.
    filing_.isMounted = [this](const std::string& folder) {
      EXPECT_EQ(folder, drive());
      return mounted_;
    };
    // A plain pointer to a member. `files_` is declared before `filing_` and therefore outlives
    // it.
    filing_.fileSystem = &files_;
    filing_.log = [this](const std::string& line) { log_.push_back(line); };
    // The clock stands still, so a claim made in one run is still fresh in the next: "this" can
    // renew it, and another claimant is refused.
    filing_.now = [] { return WebInbox::Date{std::chrono::seconds(1'700'000'000)}; };
  }
  std::string drive() const { return dir_.file("Drive"); }
  std::string staging() const { return dir_.file("web-inbox"); }
  // Runs one round as the claimant "this" and returns the names of the files it filed.
  std::vector<std::string> collect() {
    return WebInbox::collect(*store_, master_, drive(), staging(), "this", filing_);
  }
  std::string upload(const std::string& name, const std::string& folder, const Bytes& content) {
    Upload u = makeUpload(name, folder, content);
    put(*store_, master_, u);
    return u.id;
  }
  std::vector<std::string> storeKeys() const {
    std::vector<std::string> keys;
    for (const auto& [k, v] : store_->snapshot()) keys.push_back(k);
    return keys;
  }

  testing_support::TempDir dir_;
  testing_support::RecordingFileSystem files_;
  WebInbox::Filing filing_;
  bool mounted_ = true;
  std::vector<std::string> log_;
};

TEST_F(WebInboxFilingTest, FilesIntoTheNotesFolderUnderAFreeNameAndEmptiesTheStore) {
  EXPECT_TRUE(collect().empty());
  EXPECT_FALSE(fs::exists(staging()));  // nothing ready: not even the staging folder

  const Bytes big = pattern(2 * MiB + 9, 1);
  // The extra slashes fall away, so this goes to the same folder as the other report and the two
  // compete for one name.
  upload("report.pdf", "Work/2024//", big);
  upload("notes", "", pattern(3, 2));
  upload("a.tar.gz", "", pattern(4, 3));
  upload("report.pdf", "Work/2024", pattern(5, 4));
  std::ofstream(drive() + "/notes") << "mine";
  std::ofstream(drive() + "/a.tar.gz") << "mine";
  // With "a.tar 2.gz" taken as well, the number has to move on to 3. It goes before the last
  // extension only, which gives "a.tar 3.gz" and not "a 3.tar.gz".
  std::ofstream(drive() + "/a.tar 2.gz") << "mine";

  std::vector<std::string> filed = collect();
  std::sort(filed.begin(), filed.end());
  EXPECT_EQ(filed,
            (std::vector<std::string>{"a.tar 3.gz", "notes 2", "report 2.pdf", "report.pdf"}));
  EXPECT_EQ(namesIn(drive()), (std::vector<std::string>{"Work", "a.tar 2.gz", "a.tar 3.gz",
                                                        "a.tar.gz", "notes", "notes 2"}));
  EXPECT_EQ(readText(drive() + "/notes"), "mine");
  // Which report comes first depends on the random ids, so either may hold the plain name; what
  // counts is that both arrive whole.
  const std::string one = readText(drive() + "/Work/2024/report.pdf");
  const std::string two = readText(drive() + "/Work/2024/report 2.pdf");
  EXPECT_TRUE((one == text(big) && two == text(pattern(5, 4))) ||
              (two == text(big) && one == text(pattern(5, 4))))
      << "the reports differ from what was sent";
  // Claims are removed along with the pieces and the notes, so nothing of a filed upload stays
  // behind.
  EXPECT_TRUE(storeKeys().empty());
  EXPECT_TRUE(namesIn(staging()).empty());
  EXPECT_TRUE(log_.empty());
  struct stat st {};
  ASSERT_EQ(::stat((drive() + "/notes 2").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);  // the uploader's time
}

TEST_F(WebInboxFilingTest, NothingIsClaimedOrFiledWhileTheDriveIsNotMounted) {
  // Unmounted, the mount point is still a folder: files put there would never reach the drive.
  const std::string id = upload("a.txt", "", pattern(3));
  mounted_ = false;
  EXPECT_TRUE(collect().empty());
  EXPECT_TRUE(namesIn(drive()).empty());
  EXPECT_FALSE(store_->contains("web-in/" + id + "/taken"));
  EXPECT_TRUE(log_.empty());

  // Unmounted between two uploads: the run stops before claiming the next one.
  upload("b.txt", "", pattern(4));
  mounted_ = true;
  int asked = 0;
  // collect() asks once before it claims an upload and once more while filing it. The first upload
  // uses up both yes answers, and the third question, before the next claim, gets a no.
  filing_.isMounted = [&](const std::string&) { return ++asked <= 2; };  // claim and file one
  EXPECT_EQ(collect().size(), 1u);
  EXPECT_EQ(namesIn(drive()).size(), 1u);
  EXPECT_EQ(WebInbox::waiting(*store_, master_).ready.size(), 1u);
}

TEST_F(WebInboxFilingTest, ADriveUnmountedWhileAFileIsWrittenKeepsTheUploadInTheStore) {
  const std::string id = upload("a.txt", "", pattern(3));
  // The drive goes away just before the rename is carried out, when each earlier question has been
  // answered with yes. Only asking again afterwards can reveal it, and the file must then be taken
  // out of the plain folder.
  files_.beforeCall([&](const std::string& line) {
    if (line.rfind("rename", 0) == 0) mounted_ = false;
  });
  EXPECT_TRUE(collect().empty());
  EXPECT_TRUE(namesIn(drive()).empty());  // nothing left in the plain folder
  EXPECT_TRUE(store_->contains("web-in/" + id + "/0"));
  ASSERT_EQ(log_.size(), 1u);
  // Only the start of the line is compared; the reason that follows is left open.
  EXPECT_EQ(log_[0].rfind("browser upload " + id + " not filed yet: ", 0), 0u) << log_[0];
}

TEST_F(WebInboxFilingTest, AFailedStepLeavesTheClaimAndALaterRunFilesTheUpload) {
  // Three pieces, so a failure at piece 1 comes after piece 0 has been fetched and some output may
  // already exist.
  const Bytes content = pattern(2 * MiB + 1, 7);
  const std::string id = upload("film.mov", "In", content);
  // The store fails half-way through the pieces.
  store_->failKeys(Op::get, "web-in/" + id + "/1",
                   std::make_exception_ptr(BlobError::http(503, "busy")));
  EXPECT_TRUE(collect().empty());
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].rfind("browser upload " + id + " not filed yet: ", 0), 0u) << log_[0];
  EXPECT_TRUE(namesIn(staging()).empty());
  // The target folder may or may not have been created by then; either is fine as long as no file
  // is in it.
  EXPECT_TRUE(!fs::exists(drive() + "/In") || namesIn(drive() + "/In").empty());
  EXPECT_TRUE(store_->contains("web-in/" + id + "/taken"));
  // Another computer cannot take it over within the hour.
  EXPECT_TRUE(WebInbox::collect(*store_, master_, drive(), staging(), "other", filing_).empty());

  store_->clearFailures();
  // A temporary file an earlier run left behind is replaced, not added to.
  std::ofstream(drive() + "/In/" + WebInbox::incomingName("film.mov", id)) << "stale";
  // The deletion fails once: the file is in the drive but not counted.
  store_->failNth(Op::deleteMany, 1, std::make_exception_ptr(BlobError::http(500, "no")));
  log_.clear();
  // The claim from the failed run is still fresh, but it belongs to "this", so the same claimant
  // can go on without waiting out the hour.
  EXPECT_TRUE(collect().empty());
  // The stale temporary file is gone as well: it was replaced and then renamed to the final name.
  EXPECT_EQ(namesIn(drive() + "/In"), std::vector<std::string>{"film.mov"});
  EXPECT_TRUE(readText(drive() + "/In/film.mov") == text(content));
  EXPECT_EQ(log_.size(), 1u);
  // All objects are still there: the next run files it again, under a new name.
  EXPECT_EQ(collect(), std::vector<std::string>{"film 2.mov"});
  // The store is emptied only after the file is in the drive, so a failed deletion costs a second
  // copy, here "film 2.mov", but never the upload itself.
  EXPECT_TRUE(storeKeys().empty());
}

TEST_F(WebInboxFilingTest, LongNamesStayWithinANameWhenTemporaryOrNumbered) {
  const std::string longName = std::string(251, 'n') + ".txt";  // 255 bytes
  // The temporary name adds to the file's name, so a name already at 255 bytes has to be shortened
  // to make room.
  ASSERT_EQ(WebInbox::incomingName(longName, std::string(32, 'a')).size(), 255u);
  upload(longName, "", pattern(3, 1));
  upload(longName, "", pattern(4, 2));
  std::vector<std::string> filed = collect();
  std::sort(filed.begin(), filed.end());
  ASSERT_EQ(filed.size(), 2u) << (log_.empty() ? "" : log_[0]);
  // 249 letters, " 2" and ".txt" make 255 bytes again: two letters give way to the number and the
  // extension is kept. The space sorts before "n", so this name comes first.
  EXPECT_EQ(filed[0], std::string(249, 'n') + " 2.txt");
  EXPECT_EQ(filed[1], longName);
}

TEST_F(WebInboxFilingTest, WhenEveryNumberIsTakenTheUploadStaysClaimed) {
  // Takes "x 2" to "x 9999", all the numbers that are tried; the next line takes the plain name.
  for (int n = 2; n <= 9999; ++n) std::ofstream(drive() + "/x " + std::to_string(n));
  std::ofstream(drive() + "/x");
  const std::string id = upload("x", "", pattern(3));
  EXPECT_TRUE(collect().empty());
  EXPECT_EQ(log_.size(), 1u);
  // The files made above are empty and the upload has 3 bytes, so any overwriting of "x" would
  // show in its size.
  EXPECT_EQ(fs::file_size(drive() + "/x"), 0u);  // never replaced
  EXPECT_FALSE(fs::exists(drive() + "/" + WebInbox::incomingName("x", id)));
  EXPECT_TRUE(store_->contains("web-in/" + id + "/taken"));
}

TEST_F(WebInboxFilingTest, AFolderReachedThroughALinkIsNotFollowed) {
  const testing_support::TempDir outside;
  fs::create_symlink(outside.path(), drive() + "/Linked");
  // The folder passes as text, since nothing in "Linked/sub" shows that it is a link. It is
  // refused only while filing, which leaves one line in the log and creates not even "sub"
  // outside.
  const std::string id = upload("a.txt", "Linked/sub", pattern(3));
  EXPECT_TRUE(collect().empty());
  EXPECT_TRUE(namesIn(outside.path()).empty());
  EXPECT_EQ(log_.size(), 1u);
}

// The real road: the site writes into the drive's own store, the drive is mounted by the
// mount program, and the uploads appear in the mount.
class WebInboxMountTest : public volume_test::MountedDriveTest {
 protected:
  void SetUp() override {
    MountedDriveTest::SetUp();
    // A skip in the base only returns from the base's SetUp(), so this one has to stop by itself
    // before it uses a drive that may not be there.
    if (IsSkipped()) return;
    const DriveConfig config = DriveConfig::load(drive->stateDir());
    const char* data = std::getenv("XDG_DATA_HOME");
    Places places(std::getenv("HOME"), data, std::string(data) + "/../cache",
                  std::string(data) + "/../config");
    // Reads the master key of this very drive from its secrets folder, so that notes sealed by the
    // site can be opened by collect().
    master_ = std::make_unique<MasterKey>(
        DriveSecrets(FileSecretStore(places.secretsFolder()), config.driveID).masterKey());
    // Opened on the same folder that the drive keeps its own objects in, and shared with the site,
    // so what the site uploads is at once visible to collect().
    store_ = std::make_shared<LocalFolderStore>(drive->storeFolder());
    site_ = std::make_unique<testing_support::FakeWebSite>(store_);
    // Asks for the real mounts at the folder, since a bare mount point is an ordinary folder and
    // its existence proves nothing.
    filing_.isMounted = [](const std::string& folder) {
      return volume_test::MountedDrive::mountsAt(folder) > 0;
    };
    filing_.log = [this](const std::string& line) { log_.push_back(line); };
  }
  std::vector<std::string> collect() {
    return WebInbox::collect(*store_, *master_, drive->mountPoint(), staging_.file("web-inbox"),
                             "this computer", filing_);
  }

  testing_support::TempDir staging_;
  std::unique_ptr<MasterKey> master_;
  std::shared_ptr<LocalFolderStore> store_;
  std::unique_ptr<testing_support::FakeWebSite> site_;
  WebInbox::Filing filing_;
  std::vector<std::string> log_;
};

TEST_F(WebInboxMountTest, UploadsFromTheSiteLandInTheirFoldersInTheMount) {
  const Bytes photo = pattern(3 * MiB + 100, 1);
  const Bytes clash = pattern(10, 2);
  site_->uploadIntoDrive(*master_, "photo.jpg", "Pictures/Trip", photo);
  // Sent only in part, and kept by id so that finishUpload() can complete it later in the test.
  const std::string cut = site_->uploadIntoDrive(*master_, "late.bin", "", pattern(2 * MiB, 3), 1);
  site_->uploadIntoDrive(*master_, "x.txt", "recently deleted", pattern(5, 4));
  // Unmounted: nothing is filed into the bare mount point.
  EXPECT_TRUE(collect().empty());
  EXPECT_TRUE(namesIn(drive->mountPoint()).empty());

  mount();
  sh("mkdir -p Pictures/Trip && printf mine > Pictures/Trip/photo.jpg");
  // The folder differs from "Pictures/Trip" only in case, so it must lead to the existing folder.
  // With the file already there, three files compete for one name, and the two uploads become
  // numbers 2 and 3.
  site_->uploadIntoDrive(*master_, "photo.jpg", "pictures/trip", clash);
  std::vector<std::string> filed = collect();
  std::sort(filed.begin(), filed.end());
  EXPECT_EQ(filed, (std::vector<std::string>{"photo 2.jpg", "photo 3.jpg"}))
      << testing::PrintToString(log_);
  EXPECT_EQ(sh("ls Pictures/Trip"), "photo 2.jpg\nphoto 3.jpg\nphoto.jpg\n");
  EXPECT_EQ(sh("cat Pictures/Trip/photo.jpg"), "mine");
  const std::string a = sh("cat 'Pictures/Trip/photo 2.jpg'");
  const std::string b = sh("cat 'Pictures/Trip/photo 3.jpg'");
  EXPECT_TRUE((a == text(photo) && b == text(clash)) || (b == text(photo) && a == text(clash)))
      << "what the mount shows differs from what was sent";
  // Half an upload is left alone until the browser finishes it; the trash is never a target.
  EXPECT_EQ(sh("ls -A 'Recently Deleted' 2>/dev/null | wc -l"), "0\n");
  EXPECT_NE(sh("ls").find("Pictures"), std::string::npos);
  EXPECT_EQ(sh("ls late.bin 2>/dev/null || true"), "");
  site_->finishUpload(cut);
  // Only now are the pieces complete, so the same upload that earlier rounds passed over is filed,
  // and nothing else is.
  EXPECT_EQ(collect(), std::vector<std::string>{"late.bin"});
  EXPECT_TRUE(sh("cat late.bin") == text(pattern(2 * MiB, 3))) << "late.bin differs";
  // Only the refused upload is left in the store.
  const WebInbox::Listing left = WebInbox::waiting(*store_, *master_);
  EXPECT_TRUE(left.ready.empty());
  // This is "x.txt", whose note names the trash. It is never listed as ready, so collect() neither
  // claims nor removes it.
  EXPECT_EQ(left.unfinished.size(), 1u);
  // Uploads that are unfinished or refused are passed over in silence; a line is logged only when
  // filing one that was ready fails.
  EXPECT_TRUE(log_.empty()) << log_[0];
  EXPECT_TRUE(drive->unmount());
}

}  // namespace
}  // namespace drive
