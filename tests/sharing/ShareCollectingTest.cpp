// Filing what was sent into requests: names, folders and duplicates, uploads that can never
// be filed (dropped whole, nothing partial in the drive), an unmounted drive, and the
// tidying of the inbox.
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "sharing/ShareFixture.h"

namespace drive::share_test {
namespace {

namespace fs = std::filesystem;

// Adds nothing to the shared fixture; TEST_F takes the suite's name from the class, so these tests
// get a suite of their own.
class ShareCollectingTest : public ShareFixture {};

// Stages every upload first and collects once, so the clashes between equal names are settled
// within a single pass.
TEST_F(ShareCollectingTest, FilesLandUnderSafeFoldersAndFreeNames) {
  const ShareRecord r = request("Photos");
  const ShareKeys k = keysOf(r);
  stage(r, sealUpload(k, "a.jpg", pattern(5)));
  stage(r, sealUpload(k, "a.jpg", pattern(5, 1)));
  stage(r, sealUpload(k, "a.jpg", pattern(5, 2)));
  stage(r, sealUpload(k, "empty", Bytes()));
  // Of the three folders sent only "ab-cd" remains: ".." and " . " name no real folder and are
  // left out, and the slash inside "ab/cd" becomes a dash instead of making two levels.
  stage(r, sealUpload(k, "deep.txt", pattern(3),
                      std::vector<std::string>{"..", "ab/cd", " . "}));
  // Twenty levels are sent, but the file lands under the first sixteen, d0 to d15; the deeper ones
  // are cut off and the file is still filed.
  std::vector<std::string> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back("d" + std::to_string(i));
  stage(r, sealUpload(k, "far.txt", pattern(4), twenty));
  stage(r, sealUpload(k, "waiting.txt", pattern(4)), /*done=*/false);
  engine().collect();

  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += "d" + std::to_string(i) + "/";
  // The list is in byte order, so "a 2.jpg" comes before "a.jpg": a space sorts before a dot.
  EXPECT_EQ(treeOf(requests() + "/Photos"),
            (std::vector<std::string>{"a 2.jpg=5", "a 3.jpg=5", "a.jpg=5", "ab-cd/deep.txt=3",
                                      sixteen + "far.txt=4", "empty=0"}));
  EXPECT_EQ(engine().record(r.id)->received, 6);
  // Three files of 5 bytes, one of 0, one of 3 and one of 4: 15 + 0 + 3 + 4 = 22. The upload still
  // waiting adds nothing.
  EXPECT_EQ(engine().record(r.id)->receivedBytes, 22u);
  EXPECT_EQ(namesIn(inbox() + "/" + r.id).size(), 1u);  // the one without "done"
  EXPECT_EQ(engine().filedOnline().size(), 6u);
}

// Each upload is broken in a different way, so each log line shows which check stopped it.
TEST_F(ShareCollectingTest, AnUploadThatCannotBeOpenedIsDroppedWholeWithItsLogLine) {
  const ShareRecord r = request("In");
  const ShareKeys k = keysOf(r);
  const Bytes three = pattern(3 * 1'048'576, 1);

  SealedUpload missing = sealUpload(k, "missing.bin", three);
  SealedUpload swapped = sealUpload(k, "swapped.bin", three);
  // Both pieces are intact and sealed with the right keys, only in each other's place: a piece
  // must open only at its own index.
  std::swap(swapped.pieces[0], swapped.pieces[1]);
  SealedUpload tampered = sealUpload(k, "tampered.bin", three);
  // One flipped bit in the last of three pieces: parts 0 and 1 are good, yet nothing of the file
  // may stay in the drive.
  tampered.pieces[2][5] ^= 1;
  SealedUpload lies = sealUpload(k, "lies.bin", pattern(10));
  // The description is sealed again with the right keys and for the same id, so it opens, and so
  // does the piece; only the count of bytes, 10 against the 11 claimed, gives it away.
  lies.meta = k.sealUploadMeta(encodeUploadMeta({"lies.bin", 11, std::nullopt}), lies.id);
  SealedUpload otherKey = sealUpload(k, "foreign", pattern(10));
  // The description comes from an upload sealed for another request, so this request's keys cannot
  // open it and the log can give only the upload's id.
  otherKey.meta = sealUpload(keysOf(request("Other")), "foreign", pattern(10)).meta;
  const ShareRecord current = *engine().record(r.id);

  stage(current, missing);
  // Pieces lie in the upload's folder as files named by their index; the middle one is taken away
  // after staging, with "done" still there.
  fs::remove(inbox() + "/" + r.id + "/" + missing.hexID + "/1");
  for (const SealedUpload* up : {&swapped, &tampered, &lies, &otherKey}) stage(current, *up);
  fs::create_directories(inbox() + "/" + r.id + "/not-hex");
  // The "done" file makes the folder count as finished, so it is judged now and not left waiting
  // as an unfinished upload.
  std::ofstream(inbox() + "/" + r.id + "/not-hex/done");
  engine().collect();

  // The streamed front() runs only when the check fails, so it is not called on an empty list.
  EXPECT_TRUE(treeOf(requests()).empty()) << treeOf(requests()).front();
  std::set<std::string> lines;
  // A set, because the order in which the uploads are collected is not part of what is tested.
  for (const std::string& line : logLines()) lines.insert(line);
  const std::string p = "request " + r.id + ": dropped ";
  EXPECT_EQ(lines, (std::set<std::string>{
                       p + missing.hexID + ": part 1 is missing",
                       p + swapped.hexID + ": part 0 could not be opened",
                       p + tampered.hexID + ": part 2 could not be opened",
                       p + lies.hexID + ": it is not the size it said",
                       p + otherKey.hexID + ": its name could not be opened",
                       p + "not-hex: bad name",
                   }));
  EXPECT_TRUE(namesIn(inbox() + "/" + r.id).empty());
  EXPECT_EQ(engine().record(r.id)->received, 0);
  // The five broken uploads and "not-hex" are listed here too, although none was received: the
  // list holds dropped uploads as well as filed ones.
  EXPECT_EQ(engine().filedOnline().size(), 6u);
}

TEST_F(ShareCollectingTest, APieceSealedAsNotTheLastAndAWrongSizeAreDropped) {
  const ShareRecord r = request("In");
  const ShareKeys k = keysOf(r);
  // Two pieces sealed, the description claiming one: piece 0 is then the last and was not
  // sealed as such.
  SealedUpload cut = sealUpload(k, "cut.bin", pattern(1'048'576 + 5));
  cut.meta = k.sealUploadMeta(encodeUploadMeta({"cut.bin", 1'048'576, std::nullopt}), cut.id);
  // One piece holding fewer bytes than the description's size within the same piece count.
  SealedUpload shortOne = sealUpload(k, "short.bin", pattern(10));
  shortOne.meta = k.sealUploadMeta(encodeUploadMeta({"short.bin", 12, std::nullopt}), shortOne.id);
  stage(r, cut);
  stage(r, shortOne);
  engine().collect();
  const std::vector<std::string> logged = logLines();
  const std::set<std::string> lines(logged.begin(), logged.end());
  const std::string p = "request " + r.id + ": dropped ";
  // Piece 0 holds exactly the 1'048'576 bytes claimed, so comparing sizes alone would accept the
  // shortened file; it is the opening of the piece that has to fail.
  EXPECT_TRUE(lines.contains(p + cut.hexID + ": part 0 could not be opened"));
  EXPECT_TRUE(lines.contains(p + shortOne.hexID + ": it is not the size it said"));
  EXPECT_TRUE(treeOf(requests()).empty());
}

// The sender chooses the folders and the name: a symbolic link in the request's folder (or the
// request's folder being one) never carries a file out of the drive, nor keeps it waiting: the
// name it holds gives way to a free one, as a file in a folder's place does. Characters that
// turn the order a name is shown in are left out of it.
TEST_F(ShareCollectingTest, SentFilesStayBeneathTheRequestAndShowTheirRealNames) {
  const ShareRecord r = request("Photos");
  const ShareRecord linked = request("Linked");
  const std::string outside = dir_.file("outside");
  fs::create_directories(outside);
  // Made before the links, which need the requests folder to exist. A real folder already there is
  // used as it is: the files land in "Photos", not in "Photos 2".
  fs::create_directories(requests() + "/Photos");
  fs::create_directory_symlink(outside, requests() + "/Photos/Escape");
  fs::create_directory_symlink(outside, requests() + "/Linked");
  std::ofstream(requests() + "/Photos/taken") << "a file";
  stage(r, sealUpload(keysOf(r), "a.txt", pattern(4), std::vector<std::string>{"Escape"}));
  // Must join a.txt in "Escape 2" and not start an "Escape 3": a folder that gave way once is
  // found again by the next upload.
  stage(r,
        sealUpload(keysOf(r), "b.txt", pattern(4), std::vector<std::string>{"Escape", "deeper"}));
  stage(r, sealUpload(keysOf(r), "t.txt", pattern(1), std::vector<std::string>{"taken"}));
  stage(linked, sealUpload(keysOf(linked), "c.txt", pattern(4)));
  stage(linked, sealUpload(keysOf(linked), "d.txt", pattern(5)));
  // U+202E shows what follows it from right to left, so this name would be read as
  // "invoicetxt.exe".
  stage(r, sealUpload(keysOf(r), "invoice\u202Eexe.txt", pattern(3)));
  stage(r, sealUpload(keysOf(r), "\u2067note\u2069\u200F.pdf", pattern(2)));
  engine().collect();

  EXPECT_TRUE(treeOf(outside).empty()) << treeOf(outside).front();
  EXPECT_EQ(treeOf(requests() + "/Photos"),
            (std::vector<std::string>{"Escape 2/a.txt=4", "Escape 2/deeper/b.txt=4",
                                      "invoiceexe.txt=3", "note.pdf=2", "taken 2/t.txt=1",
                                      "taken=6"}));
  EXPECT_EQ(treeOf(requests() + "/Linked 2"), (std::vector<std::string>{"c.txt=4", "d.txt=5"}));
  EXPECT_TRUE(fs::is_symlink(requests() + "/Linked"));
  EXPECT_TRUE(namesIn(inbox() + "/" + r.id).empty());
  EXPECT_TRUE(namesIn(inbox() + "/" + linked.id).empty());
  EXPECT_EQ(engine().record(r.id)->received, 5);
  EXPECT_TRUE(logLines().empty()) << logLines().front();
}

TEST_F(ShareCollectingTest, NothingIsFiledWhileTheDriveIsNotMounted) {
  const ShareRecord r = request("In");
  stage(r, sealUpload(keysOf(r), "a.txt", pattern(4)));
  // Belongs to no request, so a collection that tidies the inbox removes it.
  fs::create_directories(inbox() + "/stranger");
  mounted_ = false;
  engine().collect();
  EXPECT_FALSE(fs::exists(requests()));
  EXPECT_TRUE(fs::exists(inbox() + "/stranger"));  // not tidied either
  mounted_ = true;
  // Nothing is staged again: the upload left in the inbox by the first pass is the one filed now.
  engine().collect();
  EXPECT_EQ(treeOf(requests()), std::vector<std::string>{"In/a.txt=4"});
  EXPECT_FALSE(fs::exists(inbox() + "/stranger"));
}

TEST_F(ShareCollectingTest, StaleUnfinishedUploadsAreTidiedAfterADay) {
  const ShareRecord r = request("In");
  const SealedUpload old = sealUpload(keysOf(r), "old", pattern(4));
  const SealedUpload recent = sealUpload(keysOf(r), "recent", pattern(4));
  stage(r, old, false);
  stage(r, recent, false);
  // Holds no file whose age could keep it, so it goes in the same pass.
  fs::create_directories(inbox() + "/" + r.id + "/emptyfolder");
  // Sets the times of the files inside, not of the folder, and counts back from the fixture's
  // clock, not the machine's. The 25 and 23 hours used below lie on either side of the one-day
  // limit.
  const auto touch = [&](const std::string& folder, std::chrono::hours ago) {
    const std::int64_t seconds = clock_->wallNanoseconds() / 1'000'000'000 - ago.count() * 3600;
    for (const std::string& name : namesIn(folder)) {
      struct utimbuf times{seconds, seconds};
      ::utime((folder + "/" + name).c_str(), &times);
    }
  };
  touch(inbox() + "/" + r.id + "/" + old.hexID, std::chrono::hours(25));
  touch(inbox() + "/" + r.id + "/" + recent.hexID, std::chrono::hours(23));
  engine().collect();
  EXPECT_EQ(namesIn(inbox() + "/" + r.id), std::vector<std::string>{recent.hexID});
}

TEST_F(ShareCollectingTest, LongNamesStayWithinOneNameWhenNumberedOrAssembled) {
  const std::string folder = dir_.file("names");
  fs::create_directories(folder);
  const std::string name = std::string(250, 'n') + ".txt";  // 254 bytes
  std::ofstream(folder + "/" + name);
  const std::string second = ShareEngine::uniqueURL(folder, name);
  // With " 2" added the full name would take 250 + 2 + 4 = 256 bytes, one more than the 255 a file
  // name may have. One "n" is dropped and the extension kept: 249 + 2 + 4 = 255.
  EXPECT_EQ(second, folder + "/" + std::string(249, 'n') + " 2.txt");
  // uniqueURL only picks a name, so the file has to be made before the next call can find it
  // taken. The braces matter: with parentheses this line would declare a new variable called
  // second.
  std::ofstream{second};
  EXPECT_EQ(ShareEngine::uniqueURL(folder, name), folder + "/" + std::string(249, 'n') + " 3.txt");

  // A sent file whose safe name is long still assembles and lands.
  const ShareRecord r = request("In");
  // 240 + 1 + 14 = 255 bytes, the longest name allowed, so there is no room for anything added
  // while the file is assembled. The next upload has the same name and must also be shortened to
  // fit its number.
  stage(r, sealUpload(keysOf(r), std::string(240, 'x') + "." + std::string(14, 'e'), pattern(4)));
  stage(r, sealUpload(keysOf(r), std::string(240, 'x') + "." + std::string(14, 'e'), pattern(5)));
  engine().collect();
  EXPECT_EQ(namesIn(requests() + "/In").size(), 2u);
  EXPECT_TRUE(logLines().empty()) << logLines().front();
}

}  // namespace
}  // namespace drive::share_test
