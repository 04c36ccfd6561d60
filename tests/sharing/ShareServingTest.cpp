// The page server's questions: tokens, expiry and the failure window, sealed manifests and
// the opens they count, chunks only of what a link names, and parts of sent files staged.
#include <filesystem>
#include <thread>

#include "DriveCore/common/Hex.h"
#include "DriveCore/stores/BlobStore.h"
#include "sharing/ShareFixture.h"

namespace drive::share_test {
namespace {

namespace fs = std::filesystem;
using Kind = ShareAnswer<Bytes>::Kind;

// These tests call the engine directly and move time by hand through clock_, so the limits on age
// can be checked to the second without waiting.
class ShareServingTest : public ShareFixture {
 protected:
  // Has a fixed value that matches no share's derived token, so a call using it fails on the token
  // alone.
  SecretBytes wrong() const { return SecretBytes(32, 7); }
};

TEST_F(ShareServingTest, TenWrongTokensSlowTheShareDownForTenMinutes) {
  const ShareRecord l = link(file(Catalog::rootID, "a", pattern(5)).id);
  const SecretBytes right = keysOf(l).auth();
  // The failures fall at seconds 0 to 9, and the clock stands at 10 when the loop ends. All ten
  // are then inside the window, so even the right token is answered with slowDown.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(engine().manifest(l.id, wrong()).kind(), Kind::denied);
    clock_->advance(std::chrono::seconds(1));
  }
  EXPECT_EQ(engine().manifest(l.id, right).kind(), Kind::slowDown);
  // Neither the wrong tokens nor the right one that was held off count as an open.
  EXPECT_EQ(engine().record(l.id)->opens, 0);
  clock_->advance(std::chrono::seconds(590));  // the first failure is now 600 s old
  // Only the failure from second 0 has left the window. Nine remain, which is under the limit, so
  // the share answers before the others have aged out.
  EXPECT_EQ(engine().manifest(l.id, right).kind(), Kind::ok);
  EXPECT_EQ(engine().manifest("nosuchshar", right).kind(), Kind::gone);
}

TEST_F(ShareServingTest, AShareExpiresAtItsInstant) {
  // The expiry is built from the test clock, because that is the clock advanced below.
  const ShareDate at = ShareDate(std::chrono::nanoseconds(clock_->wallNanoseconds())) +
                       std::chrono::seconds(10);
  const ShareRecord l = link(file(Catalog::rootID, "a", pattern(5)).id, at);
  EXPECT_EQ(engine().info(l.id).kind(), ShareAnswer<ShareInfo>::Kind::ok);
  EXPECT_TRUE(engine().info(l.id).value().hasPassword);
  // This lands exactly on the expiry instant, so the check must treat that instant itself as
  // expired, not just the time after it.
  clock_->advance(std::chrono::seconds(10));
  EXPECT_EQ(engine().info(l.id).kind(), ShareAnswer<ShareInfo>::Kind::expired);
  EXPECT_EQ(engine().manifest(l.id, keysOf(l).auth()).kind(), Kind::expired);
}

TEST_F(ShareServingTest, EachManifestOpensForTheReaderAndCountsOneOpen) {
  const ItemRecord f = file(Catalog::rootID, "a.txt", pattern(5));
  const ShareRecord l = link(f.id);
  const ShareAnswer<Bytes> answer = engine().manifest(l.id, keysOf(l).auth());
  ASSERT_EQ(answer.kind(), Kind::ok);
  const ShareManifest m = decodeManifest(keysOf(l).openManifest(answer.value(), l.id));
  // The manifest names a file by the hex of its content ID, the same form that chunk() takes as
  // its file argument.
  EXPECT_EQ(m.files.at(0).id, hexString(*f.contentID));
  engine().manifest(l.id, keysOf(l).auth());
  engine().manifest(l.id, wrong());
  // Two opens with the right token count and the one with the wrong token does not.
  EXPECT_EQ(engine().record(l.id)->opens, 2);
  // Reopening makes the next read depend on what was stored, not on a count held in memory.
  reopen();
  EXPECT_EQ(engine().record(l.id)->opens, 2);  // saved
  EXPECT_TRUE(engine().record(l.id)->lastOpened);
}

TEST_F(ShareServingTest, ChunksAreOnlyThoseTheLinkNamesPassedThroughAsStored) {
  const ItemRecord top = folder(Catalog::rootID, "Top");
  const ItemRecord a = file(top.id, "a", pattern(5));
  const ItemRecord other = file(Catalog::rootID, "other", pattern(6));
  const ShareRecord l = link(top.id);
  const SecretBytes auth = keysOf(l).auth();
  const std::string aID = hexString(*a.contentID);

  const ShareAnswer<Bytes> chunk = engine().chunk(l.id, auth, aID, 0);
  ASSERT_EQ(chunk.kind(), Kind::ok);
  // The answer equals the stored bytes, still sealed: the engine does not decrypt a chunk on its
  // way out.
  EXPECT_EQ(chunk.value(), store_->get(chunkKey(*a.contentID, 0)));
  // Five bytes fit in chunk 0, so index 1 of a file the link does name is gone, not refused as
  // foreign.
  EXPECT_EQ(engine().chunk(l.id, auth, aID, 1).kind(), Kind::gone);
  EXPECT_EQ(engine().chunk(l.id, auth, hexString(*other.contentID), 0).message(),
            "not part of this link");
  EXPECT_EQ(engine().chunk(l.id, auth, aID, -1).message(), "bad chunk");
  // Cutting two hex digits makes the ID one byte short. A malformed ID is "bad chunk", while a
  // well-formed one outside the link is "not part of this link".
  EXPECT_EQ(engine().chunk(l.id, auth, aID.substr(2), 0).message(), "bad chunk");
  EXPECT_EQ(engine().chunk(l.id, wrong(), aID, 0).kind(), Kind::denied);

  // A file added after the manifest was served: refused within 2 s of the last build, served
  // once the list is older.
  engine().manifest(l.id, auth);
  const ItemRecord added = file(top.id, "added", pattern(7));
  EXPECT_EQ(engine().chunk(l.id, auth, hexString(*added.contentID), 0).message(),
            "not part of this link");
  clock_->advance(std::chrono::milliseconds(2001));
  EXPECT_EQ(engine().chunk(l.id, auth, hexString(*added.contentID), 0).kind(), Kind::ok);

  const ShareRecord r = request("Inbox");
  EXPECT_EQ(engine().chunk(r.id, keysOf(r).auth(), aID, 0).message(), "not part of this link");
}

TEST_F(ShareServingTest, PartsOfSentFilesAreStagedWithinTheirLimits) {
  const ShareRecord r = request("Inbox");
  const SecretBytes auth = keysOf(r).auth();
  const std::string fileID = hexString(Bytes(16, 0x42));
  const std::string folder = inbox() + "/" + r.id + "/" + fileID;

  // The description must come first: until meta is accepted, both a piece and "done" are refused
  // for that file ID.
  EXPECT_EQ(engine().receive(r.id, auth, fileID, SharePart::chunk(0), Bytes(3)).message(),
            "no such file");
  EXPECT_EQ(engine().receive(r.id, auth, fileID, SharePart::done(), Bytes()).message(),
            "no such file");
  EXPECT_EQ(engine().receive(r.id, auth, fileID, SharePart::meta(), Bytes(8193)).message(),
            "too long");
  EXPECT_EQ(engine().receive(r.id, auth, "xyz", SharePart::meta(), Bytes(3)).message(),
            "bad file");
  EXPECT_EQ(engine().receive(r.id, auth, fileID, SharePart::meta(), Bytes(8192)).kind(), Kind::ok);
  // The sizes and indexes sit on either side of each limit. A piece may have 1'048'592 bytes,
  // which is 1 MiB plus 16, and indexes run from 0 to 4'194'303.
  const struct {
    std::int64_t index;
    std::size_t size;
    bool ok;
  } pieces[] = {{0, 1'048'592, true}, {0, 1'048'593, false}, {4'194'303, 1, true},
                {4'194'304, 1, false}, {-1, 1, false}};
  for (const auto& p : pieces) {
    EXPECT_EQ(engine().receive(r.id, auth, fileID, SharePart::chunk(p.index), Bytes(p.size)).kind(),
              p.ok ? Kind::ok : Kind::refused)
        << p.index << " " << p.size;
  }
  // The oversized second try at index 0 left the accepted piece in place at its full size.
  EXPECT_EQ(fs::file_size(folder + "/0"), 1'048'592u);

  // No room: pieces are refused, descriptions and "done" still taken.
  engine().setAvailableSpace([](const std::string&) { return std::optional<std::int64_t>(100); });
  // With 100 bytes free and 100 held in reserve, even a 3-byte piece does not fit.
  engine().setDiskReserve(100);
  EXPECT_EQ(engine().receive(r.id, auth, fileID, SharePart::chunk(1), Bytes(3)).message(),
            "There is no room for more files right now.");
  EXPECT_EQ(engine().receive(r.id, auth, fileID, SharePart::meta(), Bytes(3)).kind(), Kind::ok);

  // A download link's own valid token does not let its holder send files.
  const ShareRecord l = link(file(Catalog::rootID, "a", pattern(5)).id);
  EXPECT_EQ(engine().receive(l.id, keysOf(l).auth(), fileID, SharePart::meta(), Bytes(3)).message(),
            "not a file request");
}

TEST_F(ShareServingTest, TwoThousandWaitingFilesStopNewDescriptions) {
  const ShareRecord r = request("Inbox");
  const SecretBytes auth = keysOf(r).auth();
  // Bare folders are enough to reach the limit, as waiting files are counted by their folders,
  // whatever their names or contents.
  for (int i = 0; i < 2000; ++i) fs::create_directories(inbox() + "/" + r.id + "/w" + std::to_string(i));
  const std::string fileID = hexString(Bytes(16, 1));
  EXPECT_EQ(engine().receive(r.id, auth, fileID, SharePart::meta(), Bytes(3)).message(),
            "too many files are waiting");
  // This leaves 1999, so one new description fits and brings the count back to 2000. Repeating it
  // for the same file is then refused too, since a file already waiting gets no exception at the
  // limit.
  fs::remove(inbox() + "/" + r.id + "/w0");
  EXPECT_EQ(engine().receive(r.id, auth, fileID, SharePart::meta(), Bytes(3)).kind(), Kind::ok);
  EXPECT_EQ(engine().receive(r.id, auth, fileID, SharePart::meta(), Bytes(3)).message(),
            "too many files are waiting");
}

TEST_F(ShareServingTest, AFileSentThroughThePageServerIsFiledIntoTheDrive) {
  const ShareRecord r = request("Taxes 2026");
  const SecretBytes auth = keysOf(r).auth();
  // The content is larger than one piece may be, so the loop below has to send several.
  const Bytes content = pattern(2 * 1'048'576 + 10, 3);
  const SealedUpload up = sealUpload(keysOf(r), "return.pdf", content);
  ASSERT_EQ(engine().receive(r.id, auth, up.hexID, SharePart::meta(), up.meta).kind(), Kind::ok);
  for (std::size_t i = 0; i < up.pieces.size(); ++i) {
    ASSERT_EQ(engine().receive(r.id, auth, up.hexID, SharePart::chunk(static_cast<std::int64_t>(i)),
                               up.pieces[i]).kind(),
              Kind::ok);
  }
  ASSERT_EQ(engine().receive(r.id, auth, up.hexID, SharePart::done(), Bytes()).kind(), Kind::ok);
  const std::string target = requests() + "/Taxes 2026/return.pdf";
  // Filing may finish after the "done" call has returned, so this polls for up to about 5 seconds
  // of real time. The test clock plays no part in the wait.
  for (int i = 0; i < 500 && engine().record(r.id)->received == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(engine().record(r.id)->received, 1);
  // The count is of the file's plain content, not of the sealed pieces that were sent.
  EXPECT_EQ(engine().record(r.id)->receivedBytes, content.size());
  EXPECT_EQ(readText(target), std::string(content.begin(), content.end()));
  // Once a file is filed, its staging folder is gone and no longer takes up a place among the
  // waiting files.
  EXPECT_FALSE(fs::exists(inbox() + "/" + r.id + "/" + up.hexID));
  EXPECT_EQ(engine().filedOnline(), std::set<std::string>{r.id + "/" + up.hexID});
}

}  // namespace
}  // namespace drive::share_test
