// The sharing views' Qt faces over sample models, without a display.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "Brevanto/sharing/ShareCenter.h"
#include "Brevanto/sharing/SharingAdapters.h"

namespace brevanto::sharing {
namespace {

QGuiApplication& app() {
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* made = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QGuiApplication(argc, argv);
  }();
  return *made;
}

const drive::ShareDate kAdaptersNow = drive::ShareDate(std::chrono::hours(24 * 20600));

TEST(SharingAdapters, SheetViewFollowsThePasswordAndTheLink) {
  app();
  auto center = ShareCenter::sample(kAdaptersNow);
  ShareSheetModel::Seams seams;
  seams.copy = copyToClipboard;
  seams.kindOf = [](const std::filesystem::path&) { return FileKind::movie; };
  ShareSheetAdapter adapter(std::make_unique<ShareSheetModel>(
      "/nowhere/Lisbon.mov", center, 45, "short", false, "Brevanto", std::move(seams)));
  int changes = 0;
  QObject::connect(&adapter, &ShareSheetAdapter::changed, [&] { ++changes; });
  QVariantMap view = adapter.view();
  EXPECT_FALSE(view["canCreate"].toBool());
  EXPECT_FALSE(view["created"].toBool());
  EXPECT_EQ(view["thumbFace"].toString(), "movie");
  EXPECT_EQ(view["thumbUrl"].toString(), "");  // films keep their gradient
  EXPECT_EQ(view["days"].toInt(), 45);
  adapter.setPassword(QStringLiteral("  long enough "));
  EXPECT_TRUE(adapter.view()["canCreate"].toBool());
  EXPECT_EQ(adapter.passwordNote(QStringLiteral("seven77"))["alert"].toBool(), true);

  // The demo centre has no engine: the failure is shown and nothing was copied.
  app().clipboard()->setText(QStringLiteral("before"));
  adapter.create();
  view = adapter.view();
  EXPECT_EQ(view["problem"].toString(), "Set up the drive first.");
  EXPECT_EQ(app().clipboard()->text(), "before");
  EXPECT_GE(changes, 2);

  adapter.model().created = center->links().front();
  adapter.copyLink();
  EXPECT_EQ(app().clipboard()->text().toStdString(),
            center->links().front().link("https://brevanto.example"));
  EXPECT_EQ(adapter.view()["copied"].toString(), "link");
}

TEST(SharingAdapters, SectionActsOnTheRowItNames) {
  app();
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
  EXPECT_EQ(app().clipboard()->text().toStdString(), link.link("https://brevanto.example"));
  adapter.act(QStringLiteral("share"), QString::fromStdString(link.id), QStringLiteral("Stop"));
  EXPECT_EQ(adapter.question()["button"].toString(), "Stop Sharing");
  adapter.confirmStop();
  EXPECT_TRUE(adapter.question().isEmpty());
  EXPECT_EQ(center->links().size(), 1u);

  QString answer = QStringLiteral("unset");
  QObject::connect(&adapter, &SharedSectionAdapter::entered,
                   [&](const QString&, const QString& problem) { answer = problem; });
  EXPECT_FALSE(adapter.codeValid(QStringLiteral("K7QF-2MXA-9TR")));
  adapter.enter(QStringLiteral("ask"), QStringLiteral("a1"), QStringLiteral("k7qf 2mxa 9trd"));
  EXPECT_EQ(answer, "");
  EXPECT_TRUE(people.waiting().empty());
}

}  // namespace
}  // namespace brevanto::sharing
