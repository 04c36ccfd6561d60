// The picture index: reading words in a drawn picture with Tesseract, which pictures count as
// on this computer, a pass with a scripted reader, and the search's words and tags.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTransform>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "Brevanto/search/IndexFiles.h"
#include "Brevanto/search/PictureIndex.h"
#include "Brevanto/search/PictureReader.h"
#include "Brevanto/search/QtPictureReader.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/platform/ManualClock.h"
#include "DriveCore/platform/Preferences.h"
#include "SearchFixtures.h"
#include "support/TempDir.h"

namespace brevanto::search {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Item times in these tests count billionths of a second, while a picture's taken time is set
// without this factor.
constexpr std::int64_t kPictureSecond = 1'000'000'000;
constexpr std::int64_t kT0 = 1'767'225'600 * kPictureSecond;

// A white picture with black words on it.
void drawWords(const std::string& path, const QString& words) {
  QImage image(900, 300, QImage::Format_RGB32);
  // A new QImage holds whatever was in its memory, so without the fill the words would stand on
  // noise.
  image.fill(Qt::white);
  QPainter painter(&image);
  QFont font("DejaVu Sans");
  font.setPixelSize(64);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(QRect(20, 20, 860, 260), Qt::AlignCenter, words);
  painter.end();
  // An ASSERT leaves only the function it stands in, which must return void; the calling test goes
  // on and then fails at its own read.
  ASSERT_TRUE(image.save(QString::fromStdString(path)));
}

TEST(PictureReaderTest, TesseractReadsTheWordsOfADrawnPicture) {
  testing_support::TempDir dir;
  drawWords(dir.file("receipt.png"), "GROCERY RECEIPT");
  QtPictureReader reader;
  auto picture = reader.read(dir.file("receipt.png"));
  ASSERT_TRUE(picture.has_value());
  EXPECT_THAT(picture->labels, IsEmpty());
  ASSERT_THAT(picture->lines, SizeIs(1));
  EXPECT_EQ(picture->lines[0].text, "GROCERY RECEIPT");
  // The index drops a line of confidence 0.39 in the pass test below, so a reading has to be surer
  // than that to be of use to the search.
  EXPECT_GT(picture->lines[0].confidence, 0.4);
  ASSERT_TRUE(picture->thumb.has_value());
  QImage thumb = QImage::fromData(picture->thumb->data(), static_cast<int>(picture->thumb->size()),
                                  "JPEG");
  // The drawn picture is 900 by 300, and the thumbnail keeps its shape: 300 * 240 / 900 = 80.
  // Bytes that do not decode as JPEG give an empty image of width 0, which fails here too.
  EXPECT_EQ(thumb.width(), 240);
  EXPECT_EQ(thumb.height(), 80);
  EXPECT_FALSE(picture->taken.has_value());

  search_test::writeFile(dir.file("broken.png"), "not a picture");
  EXPECT_FALSE(reader.read(dir.file("broken.png")).has_value());
}

// Text turned a quarter, a half or three quarters (a phone held sideways, a scan fed upside
// down) is read upright: the reader turns the picture back by what the orientation detection
// found before it reads.
TEST(PictureReaderTest, TurnedPicturesAreReadUpright) {
  // Without the orientation data the test is skipped on a developer's computer but fails in CI,
  // where a skip could pass unnoticed. FAIL returns at once, so the skip below it is not reached.
  if (!std::filesystem::exists("/usr/share/tesseract-ocr/5/tessdata/osd.traineddata")) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "tesseract-ocr-osd is needed in CI";
    GTEST_SKIP() << "tesseract-ocr-osd is not installed (scripts/install-deps.sh brings it)";
  }
  testing_support::TempDir dir;
  QImage page(640, 280, QImage::Format_RGB32);
  page.fill(Qt::white);
  QPainter painter(&page);
  QFont font("DejaVu Sans");
  font.setPixelSize(34);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(QRect(10, 10, 620, 260), Qt::AlignCenter | Qt::TextWordWrap,
                   "Quarterly budget meeting notes for the garden project");
  painter.end();
  QtPictureReader reader;
  // Upright, the picture reads at once (the test above).
  for (int turn : {90, 180, 270}) {
    const std::string path = dir.file("turned-" + std::to_string(turn) + ".png");
    // The transformed image is sized to hold the turned page: at 90 and 270 degrees the 640 by 280
    // page becomes 280 by 640.
    ASSERT_TRUE(page.transformed(QTransform().rotate(turn)).save(QString::fromStdString(path)));
    auto picture = reader.read(path);
    ASSERT_TRUE(picture.has_value()) << turn;
    std::string text;
    // The sentence is wrapped on the page and may come back as several lines. Joining them with
    // spaces lets a phrase match even where a wrap falls inside it.
    for (const auto& line : picture->lines) text += line.text + " ";
    EXPECT_THAT(text, HasSubstr("Quarterly budget meeting")) << turn;
    EXPECT_THAT(text, HasSubstr("garden project")) << turn;
  }
}

TEST(PictureAvailabilityTest, PiecesInTheCacheOrAmongKeptFilesCount) {
  testing_support::TempDir state;
  drive::ItemRecord item;
  item.contentID = drive::Bytes(16, 0xab);
  // Three times 1,048,576 bytes makes three pieces, the files 0, 1 and 2 in a folder named by the
  // content ID in hex. With two of them the item is not yet here; the third completes it. One byte
  // stands in for each piece, as only its presence counts.
  item.size = 3 * 1'048'576;
  const std::string hex = drive::hexString(*item.contentID);
  std::filesystem::create_directories(state.file("cache/" + hex));
  search_test::writeFile(state.file("cache/" + hex + "/0"), "x");
  search_test::writeFile(state.file("cache/" + hex + "/1"), "x");
  EXPECT_FALSE(PictureIndex::available(item, state.path()));
  search_test::writeFile(state.file("cache/" + hex + "/2"), "x");
  EXPECT_TRUE(PictureIndex::available(item, state.path()));

  // A new content ID, so that the full cache folder of the first one cannot answer for the kept
  // files.
  item.contentID = drive::Bytes(16, 0xcd);
  const std::string kept = drive::hexString(*item.contentID);
  std::filesystem::create_directories(state.file("kept/" + kept));
  // The kept cache's marker is no piece.
  for (const char* name : {"0", "1", "-1"}) search_test::writeFile(state.file("kept/" + kept + "/" + name), "");
  // The folder now holds three files but only two pieces; counting files alone would wrongly say
  // yes.
  EXPECT_FALSE(PictureIndex::available(item, state.path()));
  search_test::writeFile(state.file("kept/" + kept + "/2"), "x");
  EXPECT_TRUE(PictureIndex::available(item, state.path()));

  // An item with no content ID has no folder to look in; being dirty is enough for it to count.
  item.contentID.reset();
  item.state = drive::ItemState::dirty;
  EXPECT_TRUE(PictureIndex::available(item, state.path()));
}

// Labels and lines as a test wants them; a missing file reads as no picture.
class ScriptedReader : public PictureReader {
 public:
  // Only the file name is looked up, so pictures of the same name in different folders read alike.
  // The map has no lock: fill it before a pass starts.
  std::optional<Picture> read(const std::string& path) override {
    auto found = pictures.find(std::filesystem::path(path).filename().string());
    if (found == pictures.end()) return std::nullopt;
    return found->second;
  }
  std::map<std::string, Picture> pictures;
};

class PictureIndexTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, not the order written here. The comma
  // expression makes the drive folder before the mirror gets the catalog's path inside it, and the
  // reader already exists when the body hands it over.
  PictureIndexTest()
      : preferences(dir.file("preferences.json")),
        mirror((std::filesystem::create_directories(dir.file("drive")), dir.file("drive/catalog.sqlite")),
               dir.file("mount")) {
    preferences.setBool("aiPictures", true);
    PictureIndex::Services services;
    services.preferences = &preferences;
    services.clock = std::make_shared<drive::ManualClock>();
    // The index shares this reader with the fixture, so a test can script pictures after the index
    // is built.
    services.reader = reader;
    services.mounted = [](const std::string&) { return true; };
    index = std::make_unique<PictureIndex>(services);
  }
  void SetUp() override {
    std::filesystem::create_directories(dir.file("drive"));
    std::filesystem::create_directories(dir.file("mount"));
  }

  // A picture that is not yet stored, so that it counts as on this computer.
  drive::ItemRecord local(const std::string& path, std::int64_t mtime) {
    auto item = mirror.file(path, "bytes", mtime);
    item.state = drive::ItemState::dirty;
    // Changing the state on the item alone would not reach the catalog; the update writes it
    // there.
    mirror.catalog().update(item);
    return item;
  }

  // Destruction runs from the bottom up: the index goes before the preferences it points to, and
  // the folder goes last.
  testing_support::TempDir dir;
  drive::Preferences preferences;
  search_test::DriveMirror mirror;
  std::shared_ptr<ScriptedReader> reader = std::make_shared<ScriptedReader>();
  std::unique_ptr<PictureIndex> index;
};

TEST_F(PictureIndexTest, APassKeepsWhatTheThresholdsLetThroughAndSearchFindsIt) {
  PictureReader::Picture dog;
  // The labels straddle their threshold: 0.3 is kept and 0.29 is dropped. Of the lines below, 0.8
  // is kept and 0.39 is dropped.
  dog.labels = {{"dog", 0.9}, {"grass", 0.5}, {"outdoor", 0.3}, {"cat", 0.29}};
  dog.lines = {{"WELCOME HOME", 0.8}, {"smudge", 0.39}};
  dog.taken = 1'700'000'000;
  reader->pictures["dog.jpg"] = dog;
  PictureReader::Picture beach;
  beach.labels = {{"sea_shore", 0.8}};
  reader->pictures["beach.png"] = beach;
  auto dogItem = local("Photos/dog.jpg", kT0);
  auto beachItem = local("Photos/beach.png", kT0 + kPictureSecond);
  // The reader would give this picture the same label as the one in Photos, so the single hit for
  // "sea shore" shows that this folder is left out.
  local("Shared with Me/beach.png", kT0 + 2 * kPictureSecond);
  auto cloud = mirror.file("Photos/cloud.jpg", "bytes", kT0);  // stored, nothing cached

  std::vector<PictureStatus> statuses;
  index->start(dir.file("drive"), std::nullopt, dir.file("mount"));
  // The checks that follow do not wait, so the pass must be finished when this returns.
  index->runNow(false);

  auto look = index->look(dir.file("mount/Photos/dog.jpg"), 5);
  ASSERT_TRUE(look.has_value());
  EXPECT_THAT(look->tags, ElementsAre("dog", "grass", "outdoor"));
  EXPECT_EQ(look->text, "WELCOME HOME");
  EXPECT_EQ(look->taken, 1'700'000'000);
  // The beach has no taken time of its own, so the 5 passed in comes back; the dog's own time won
  // over the same 5.
  EXPECT_EQ(index->look(dir.file("mount/Photos/beach.png"), 5)->taken, 5);

  // The filler words neither match nor prevent a match, and the hit carries just the tag that was
  // asked for, not the picture's other two.
  auto hits = index->search("photos of the dog", 16);
  ASSERT_THAT(hits, SizeIs(1));
  EXPECT_EQ(hits[0].id, dogItem.id);
  EXPECT_THAT(hits[0].tags, ElementsAre("dog"));
  // Only the recognised text matches: the first two tags stand for the picture.
  EXPECT_THAT(index->search("welcome", 16)[0].tags, ElementsAre("dog", "grass"));
  // The label was given as "sea_shore"; a query with a space still finds it.
  auto shore = index->search("sea shore", 16);
  ASSERT_THAT(shore, SizeIs(1));
  EXPECT_EQ(shore[0].id, beachItem.id);
  // A query made up of filler alone finds nothing, rather than every picture.
  EXPECT_THAT(index->search("my photos from the", 16), IsEmpty());
  EXPECT_THAT(index->search("cloud", 16), IsEmpty());
  (void)cloud;

  preferences.setBool("aiPictures", false);
  // Turning the setting off silences the search at once, before the update has removed anything.
  EXPECT_THAT(index->search("dog", 16), IsEmpty());
  index->update();
  // The file may go a little after update returns, so this polls for up to 500 * 10 ms = 5
  // seconds; the check below gives the verdict.
  for (int i = 0; i < 500 && std::filesystem::exists(dir.file("pictures.sqlite")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("pictures.sqlite")));
}

}  // namespace
}  // namespace brevanto::search
