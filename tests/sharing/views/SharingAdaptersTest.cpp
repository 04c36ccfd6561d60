// The sharing views' Qt faces over sample models, offscreen.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Brevanto/sharing/MovieStill.h"
#include "Brevanto/sharing/ShareCenter.h"
#include "Brevanto/sharing/SharingAdapters.h"
#include "tests/support/TempDir.h"

namespace brevanto::sharing {
namespace {

// Drives the sharing sheet and the shared section through the values, maps and signals QML would
// see, then makes a still from a movie written on the spot. The sample centres take this one fixed
// instant, 20600 whole days, as now, so results do not hang on the day of the run. Copying goes to
// the application's clipboard, which the tests share, so each check of it follows a write of its
// own. The still reaches the sheet through the event loop, so the last test must process events
// before it reads the URL.
const drive::ShareDate kAdaptersNow = drive::ShareDate(std::chrono::hours(24 * 20600));

TEST(SharingAdapters, SheetViewFollowsThePasswordAndTheLink) {
  auto center = ShareCenter::sample(kAdaptersNow);
  ShareSheetModel::Seams seams;
  seams.copy = copyToClipboard;
  // The path names no real file, so the kind is fixed here instead of being worked out from it.
  seams.kindOf = [](const std::filesystem::path&) { return FileKind::movie; };
  ShareSheetAdapter adapter(std::make_unique<ShareSheetModel>(
      "/nowhere/Lisbon.mov", center, 45, "short", false, "Brevanto", std::move(seams)));
  int changes = 0;
  QObject::connect(&adapter, &ShareSheetAdapter::changed, [&] { ++changes; });
  QVariantMap view = adapter.view();
  EXPECT_FALSE(view["canCreate"].toBool());
  EXPECT_FALSE(view["created"].toBool());
  EXPECT_EQ(view["thumbFace"].toString(), "movie");
  EXPECT_EQ(view["thumbUrl"].toString(), "");  // a film that is not here keeps its gradient
  EXPECT_EQ(view["days"].toInt(), 45);
  adapter.setPassword(QStringLiteral("  long enough "));
  EXPECT_TRUE(adapter.view()["canCreate"].toBool());
  // "seven77" has seven characters and still alerts; the note judges the text passed in, not the
  // longer password set just before.
  EXPECT_EQ(adapter.passwordNote(QStringLiteral("seven77"))["alert"].toBool(), true);

  // The demo centre has no engine: the failure is shown and nothing was copied.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  adapter.create();
  view = adapter.view();
  EXPECT_EQ(view["problem"].toString(), "Set up the drive first.");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
  EXPECT_GE(changes, 2);

  // create failed above, so a link is put into the model by hand to give copyLink something to
  // copy.
  adapter.model().created = center->links().front();
  adapter.copyLink();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
            center->links().front().link("https://brevanto.example"));
  EXPECT_EQ(adapter.view()["copied"].toString(), "link");
}

TEST(SharingAdapters, SectionActsOnTheRowItNames) {
  auto center = ShareCenter::sample(kAdaptersNow);
  SamplePeopleRows people(kAdaptersNow);
  SharedSectionModel::Seams seams;
  seams.facts = [] {
    SharedSectionModel::Facts facts;
    facts.hasDrive = true;
    facts.mountPoint = "/home/ann/Brevanto";
    return facts;
  };
  seams.copy = copyToClipboard;
  SharedSectionModel model(center, people, std::move(seams));
  SharedSectionAdapter adapter(model);
  EXPECT_TRUE(adapter.newRequestEnabled());
  EXPECT_FALSE(adapter.shareEnabled());
  const QVariantList parts = adapter.parts();
  ASSERT_FALSE(parts.empty());
  EXPECT_EQ(parts.front().toMap()["key"].toString(), "waiting");

  const drive::ShareRecord link = center->links().front();
  adapter.act(QStringLiteral("share"), QString::fromStdString(link.id), QStringLiteral("Copy Link"));
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
            link.link("https://brevanto.example"));
  // Stop only raises a question; confirmStop carries it out and clears the question.
  adapter.act(QStringLiteral("share"), QString::fromStdString(link.id), QStringLiteral("Stop"));
  EXPECT_EQ(adapter.question()["button"].toString(), "Stop Sharing");
  adapter.confirmStop();
  EXPECT_TRUE(adapter.question().isEmpty());
  EXPECT_EQ(center->links().size(), 1u);

  // A start value other than empty tells a signal that did not come from one that reports no
  // problem.
  QString answer = QStringLiteral("unset");
  QObject::connect(&adapter, &SharedSectionAdapter::entered,
                   [&](const QString&, const QString& problem) { answer = problem; });
  // Eleven characters besides the hyphens are refused; the twelve entered next pass, though in
  // lower case and with spaces for hyphens.
  EXPECT_FALSE(adapter.codeValid(QStringLiteral("K7QF-2MXA-9TR")));
  adapter.enter(QStringLiteral("ask"), QStringLiteral("a1"), QStringLiteral("k7qf 2mxa 9trd"));
  EXPECT_EQ(answer, "");
  EXPECT_TRUE(people.waiting().empty());
}

// A Motion-JPEG AVI of `frames` frames, each `colour` all over: the smallest real movie that
// Debian's decoders read, written without an encoder.
void writeMovie(const std::string& path, int width, int height, QColor colour, int frames = 5) {
  QImage picture(width, height, QImage::Format_RGB32);
  picture.fill(colour);
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(picture.save(&buffer, "JPEG"));
  std::string out;
  // Low byte first, as RIFF wants: 200000 is 0x00030D40 and goes out as 40 0D 03 00.
  const auto u32 = [](std::string& to, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) to.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  const auto u16 = [](std::string& to, std::uint16_t v) {
    to.push_back(static_cast<char>(v & 0xff));
    to.push_back(static_cast<char>(v >> 8));
  };
  // The size leaves out the pad byte that keeps chunks on even offsets: 5 bytes of data give 4 + 4
  // + 5 + 1 = 14 bytes, with the size field saying 5.
  const auto chunk = [&](const std::string& fourcc, const std::string& data) {
    std::string c = fourcc;
    u32(c, static_cast<std::uint32_t>(data.size()));
    c += data;
    if (data.size() % 2) c.push_back('\0');
    return c;
  };
  const auto list = [&](const std::string& kind, const std::string& data) {
    return chunk("LIST", kind + data);
  };
  // The length is passed because JPEG data holds zero bytes, at which a plain C string would end.
  const std::string frame(jpeg.constData(), static_cast<std::size_t>(jpeg.size()));
  std::string avih;
  // 200000 microseconds per frame must agree with the rate of 5 over scale 1 in the stream header;
  // five frames last one second. The 8 added to the frame size is the chunk's tag and size field.
  for (std::uint32_t v :
       {200000u, 0u, 0u, 0x10u, static_cast<std::uint32_t>(frames), 0u, 1u,
        static_cast<std::uint32_t>(frame.size() + 8), static_cast<std::uint32_t>(width),
        static_cast<std::uint32_t>(height), 0u, 0u, 0u, 0u})
    u32(avih, v);
  std::string strh = "vidsMJPG";
  u32(strh, 0);
  u16(strh, 0);
  u16(strh, 0);
  for (std::uint32_t v : {0u, 1u, 5u, 0u, static_cast<std::uint32_t>(frames),
                          static_cast<std::uint32_t>(frame.size() + 8), 0xFFFFFFFFu, 0u})
    u32(strh, v);
  for (std::uint16_t v :
       {std::uint16_t(0), std::uint16_t(0), std::uint16_t(width), std::uint16_t(height)})
    u16(strh, v);
  std::string strf;
  // 40 is the length of this whole format block: 4 + 4 + 4 + 2 + 2 + 4 + 20 bytes.
  u32(strf, 40);
  u32(strf, static_cast<std::uint32_t>(width));
  u32(strf, static_cast<std::uint32_t>(height));
  u16(strf, 1);
  u16(strf, 24);
  strf += "MJPG";
  for (std::uint32_t v : {static_cast<std::uint32_t>(width * height * 3), 0u, 0u, 0u, 0u})
    u32(strf, v);
  // The frames are identical, so the still has the same colour whichever one the tool picks.
  std::string movi;
  for (int i = 0; i < frames; ++i) movi += chunk("00dc", frame);
  // Built from the inside out, since a chunk's size is written ahead of data that must be
  // complete.
  const std::string body =
      "AVI " +
      list("hdrl", chunk("avih", avih) + list("strl", chunk("strh", strh) + chunk("strf", strf))) +
      list("movi", movi);
  std::ofstream(path, std::ios::binary) << chunk("RIFF", body);
}

TEST(SharingAdapters, AMovieGetsAStillOfItsPictures) {
  testing_support::TempDir dir;
  const std::string movie = dir.file("Lisbon.avi");
  writeMovie(movie, 160, 90, QColor(20, 160, 60));
  const auto png = movieStill(movie, 384);
  ASSERT_TRUE(png.has_value()) << "is ffmpegthumbnailer installed (scripts/install-deps.sh)?";
  QImage still;
  ASSERT_TRUE(still.loadFromData(reinterpret_cast<const uchar*>(png->data()),
                                 static_cast<int>(png->size()), "PNG"));
  EXPECT_EQ(still.width(), 384);
  const QColor middle = still.pixelColor(still.width() / 2, still.height() / 2);
  EXPECT_NEAR(middle.green(), 160, 12);
  EXPECT_NEAR(middle.red(), 20, 12);

  // What is no movie, a missing tool and a tool that hangs give none.
  const std::string text = dir.file("notes.avi");
  std::ofstream(text) << "not a movie";
  EXPECT_FALSE(movieStill(text, 384));
  EXPECT_FALSE(
      movieStill(movie, 384, MovieStillTool{dir.file("missing"), std::chrono::seconds(5)}));
  const std::string sleeper = dir.file("sleeper");
  // The temporary stream closes at the end of the statement; Linux refuses to run a file still
  // open for writing.
  std::ofstream(sleeper) << "#!/bin/sh\nsleep 30\n";
  std::filesystem::permissions(sleeper, std::filesystem::perms::owner_all);
  // The script would sleep 30 seconds, so ending within 10 shows that the 300 ms limit cut it
  // short.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(movieStill(movie, 384, MovieStillTool{sleeper, std::chrono::milliseconds(300)}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  // The sheet shows the still in place of the gradient once it is made.
  ShareSheetModel::Seams seams;
  seams.kindOf = fileKindOf;
  ShareSheetAdapter adapter(
      std::make_unique<ShareSheetModel>(movie, ShareCenter::sample(kAdaptersNow), 30, "password",
                                        true, "Brevanto", std::move(seams)));
  EXPECT_EQ(adapter.view()["thumbFace"].toString(), "movie");
  EXPECT_EQ(adapter.view()["thumbUrl"].toString(), "");
  QQmlEngine engine;
  ShareStills& stills = ShareStills::of(engine);
  adapter.makeStill(stills);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The URL appears only as events are processed. If it does not come within 20 seconds, the loop
  // ends and the ASSERT below fails.
  while (adapter.view()["thumbUrl"].toString().isEmpty() &&
         std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const QString url = adapter.view()["thumbUrl"].toString();
  ASSERT_TRUE(url.startsWith("image://sharestills/")) << url.toStdString();
  QSize size;
  // QML hands a provider the id without the scheme and provider name, so that prefix is cut off.
  // An empty QSize asks for no particular size, which gives the still's own width.
  const QImage shown =
      stills.requestImage(url.mid(QStringLiteral("image://sharestills/").size()), &size, QSize());
  EXPECT_EQ(shown.width(), 384);
}

}  // namespace
}  // namespace brevanto::sharing
