// The new-file-request sheet as drawn from the app's QML, over a sharing controller with a
// real engine in a temporary home: what its controls allow and what a click, a key or a
// double click makes of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include "Brevanto/manager/MountTable.h"
#include "Brevanto/sharing/RequestPanel.h"
#include "Brevanto/sharing/ShareCenter.h"
#include "Brevanto/sharing/SharingAdapters.h"
#include "Brevanto/shell/ShellContext.h"
#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/platform/ManualClock.h"
#include "DriveCore/platform/Preferences.h"
#include "DriveCore/sharing/ShareEngine.h"
#include "DriveCore/stores/s3/S3Config.h"
#include "support/LoopbackPorts.h"
#include "support/MemoryStore.h"
#include "support/TempDir.h"
#include "views/ViewHarness.h"

namespace brevanto::sharing {
namespace {

namespace fs = std::filesystem;
using testing_views::ViewHarness;

class StillMounted : public MountTable {
 public:
  bool isDriveMounted(const fs::path&) override { return true; }
};

// A drive in a local folder, mounted; the page server on a free port unless told otherwise.
// Background work waits until the test runs it.
class RequestSheetTest : public ::testing::Test {
 protected:
  RequestSheetTest() {
    fs::create_directories(dir_.file("app/drive"));
    fs::create_directories(dir_.file("home/Brevanto"));
    fs::create_directories(dir_.file("pages"));
    std::ofstream(dir_.file("pages/index.html")) << "<!doctype html>";
    catalog_ = std::make_unique<drive::Catalog>(dir_.file("app/drive/catalog.sqlite"));
    facts_.config = drive::DriveConfig("7D6F2A1C-1111-4222-8333-944455556666", "Brevanto",
                                       drive::DriveConfig::Local{"store"}, 0, 0);
    facts_.stateDir = dir_.file("app/drive");
    facts_.mountPoint = dir_.file("home/Brevanto");
    facts_.mounted = true;
    environment_.appFolder = dir_.file("app");
    environment_.pages = dir_.file("pages");
    environment_.site = "https://brevanto.example";
    environment_.port = 0;
    environment_.clock = clock_;
    environment_.mounts = std::make_shared<StillMounted>();
    environment_.timeZone = "UTC";
  }

  std::shared_ptr<ShareCenter> start() {
    ShareCenter::Hooks hooks;
    hooks.drive = [this] { return facts_; };
    hooks.open = [this](const DriveFacts& facts, const ShareCenter::Environment& environment) {
      ShareCenter::Opened opened;
      opened.store = store_;
      opened.key = std::make_shared<drive::MasterKey>(master_);
      opened.engine = std::make_shared<drive::ShareEngine>(
          (environment.appFolder / "shares.json").string(),
          (environment.appFolder / "inbox").string(), (facts.stateDir / "catalog.sqlite").string(),
          master_, store_);
      opened.engine->setClock(clock_);
      return opened;
    };
    hooks.post = [this](std::function<void()> job) { posted_.push_back(std::move(job)); };
    hooks.background = [this](std::function<void()> work) {
      background_.push_back(std::move(work));
    };
    hooks.arm = [](double, std::function<void()>) {};
    hooks.collectFromBrowsers = [](const ShareCenter::BrowserFiles&) { return std::size_t{0}; };
    auto center = ShareCenter::make(environment_, std::move(hooks));
    center->start();
    return center;
  }

  // The sheet as the app opens it: the sheets' chrome with the request page.
  std::unique_ptr<NewRequestAdapter> adapter(std::shared_ptr<ShareCenter> center, bool canAsk,
                                             NewRequestModel::Seams seams = {}) {
    seams.copy = copyToClipboard;
    seams.storeFrom = [this](const std::string& from) { storedFrom_ = from; };
    auto made = std::make_unique<NewRequestAdapter>(
        std::make_unique<NewRequestModel>(std::move(center), canAsk ? 0 : 1, canAsk, "Ann", 14,
                                          "VX7K-QP2M-8RTD", "Brevanto", std::move(seams)));
    made->visible = true;
    QObject::connect(made.get(), &NewRequestAdapter::closeWanted, [this] { ++closes_; });
    return made;
  }
  static std::unique_ptr<ViewHarness> draw(NewRequestAdapter& adapter) {
    return std::make_unique<ViewHarness>(
        QStringLiteral("sharing/ShareChrome.qml"),
        QVariantMap{{"model", QVariant::fromValue(static_cast<QObject*>(&adapter))},
                    {"page", QStringLiteral("NewRequestSheet.qml")}});
  }
  static QQuickItem* input(ViewHarness& view, const char* row) {
    return view.property(row, "input").value<QQuickItem*>();
  }
  static QPointF middleOf(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  }
  void drain() {
    while (!background_.empty() || !posted_.empty()) {
      for (auto& work : std::exchange(background_, {})) work();
      for (auto& job : std::exchange(posted_, {})) job();
    }
  }
  std::vector<drive::ShareRecord> requests(ShareCenter& center) {
    std::vector<drive::ShareRecord> found;
    for (const auto& record : center.engine()->all())
      if (record.kind == drive::ShareKind::request) found.push_back(record);
    return found;
  }

  testing_support::TempDir dir_;
  drive::MasterKey master_ = drive::MasterKey::generate();
  std::shared_ptr<testing_support::MemoryStore> store_ =
      std::make_shared<testing_support::MemoryStore>();
  std::shared_ptr<drive::ManualClock> clock_ = std::make_shared<drive::ManualClock>();
  std::unique_ptr<drive::Catalog> catalog_;
  DriveFacts facts_;
  ShareCenter::Environment environment_;
  std::deque<std::function<void()>> posted_;
  std::deque<std::function<void()>> background_;
  std::optional<std::string> storedFrom_;
  int closes_ = 0;
};

TEST_F(RequestSheetTest, TheControlsFollowWhatTheFormAllows) {
  auto center = ShareCenter::sample(drive::ShareDate{});
  auto sheet = adapter(center, true);
  auto view = draw(*sheet);
  // Signed in: a person is asked, so the address comes first and has the focus.
  EXPECT_TRUE(view->shows("toRow"));
  EXPECT_FALSE(view->shows("fromRow"));
  EXPECT_FALSE(view->shows("passwordChoice"));
  EXPECT_TRUE(input(*view, "toRow")->hasActiveFocus());
  EXPECT_FALSE(view->enabled("createButton"));
  EXPECT_EQ(view->text("createButton"), "Ask");

  view->edit(input(*view, "nameRow"), QStringLiteral("Lisbon shoot footage"));
  view->edit(input(*view, "toRow"), QStringLiteral("mia@example"));
  EXPECT_FALSE(view->enabled("createButton"));
  view->edit(input(*view, "toRow"), QStringLiteral("mia@example.com"));
  EXPECT_TRUE(view->enabled("createButton"));

  // Anyone with a link: the name takes the focus, the sender's name and the password show.
  sheet->setWay(1);
  view->settle();
  EXPECT_FALSE(view->shows("toRow"));
  EXPECT_TRUE(view->shows("fromRow"));
  EXPECT_TRUE(input(*view, "nameRow")->hasActiveFocus());
  EXPECT_EQ(view->text("createButton"), "Create and Copy Link");
  EXPECT_TRUE(view->enabled("createButton"));
  // Beside the widest button the lock note wraps rather than being cut.
  const std::function<QQuickItem*(QQuickItem*)> lockNote = [&](QQuickItem* from) -> QQuickItem* {
    if (from->property("text").toString() == QStringLiteral("Encrypted end to end") &&
        from->property("truncated").isValid())
      return from;
    for (QQuickItem* child : from->childItems())
      if (QQuickItem* found = lockNote(child)) return found;
    return nullptr;
  };
  QQuickItem* note = lockNote(view->root());
  ASSERT_NE(note, nullptr);
  EXPECT_FALSE(note->property("truncated").toBool()) << note->width() << " of " << note->implicitWidth();
  EXPECT_LE(note->mapToItem(view->root(), QPointF(note->width(), 0)).x(), view->root()->width());
  EXPECT_FALSE(view->has("passwordRow"));
  view->click("passwordSwitch");
  EXPECT_TRUE(sheet->model().usePassword);
  ASSERT_TRUE(view->has("passwordRow"));
  view->edit(view->item("passwordField"), QStringLiteral(" seven77 "));
  EXPECT_EQ(sheet->model().password, " seven77 ");
  EXPECT_FALSE(view->enabled("createButton"));
  view->click("passwordSwitch");
  EXPECT_TRUE(view->enabled("createButton"));  // a password turned off is not asked for

  // Signed out: only a link can be made, and the choice of way is not offered.
  auto signedOut = adapter(center, false);
  auto other = draw(*signedOut);
  EXPECT_FALSE(other->enabled("wayChoice"));
  EXPECT_TRUE(other->shows("fromRow"));
  other->click("cancelButton");
  EXPECT_EQ(closes_, 1);
}

// A double click on the create button makes one request: while it is being made the button
// is disabled, and once made the form is gone and a click more makes nothing.
TEST_F(RequestSheetTest, ADoubleClickMakesOneRequest) {
  for (const bool online : {false, true}) {
    SCOPED_TRACE(online ? "online" : "local");
    facts_.config =
        drive::DriveConfig("7D6F2A1C-1111-4222-8333-944455556666", "Brevanto",
                           online ? drive::DriveConfig::Backend(drive::AccountStorageConfig{
                                        "https://brevanto.example", "account-1"})
                                  : drive::DriveConfig::Backend(drive::DriveConfig::Local{"store"}),
                           0, 0);
    fs::remove(dir_.file("app/shares.json"));
    auto center = start();
    ASSERT_TRUE(center->engine()) << center->problem().value_or("");
    auto sheet = adapter(center, false);
    auto view = draw(*sheet);
    view->edit(input(*view, "nameRow"), QStringLiteral("Holiday photos"));
    view->layOut();
    const QPointF button = middleOf(view->item("createButton"));
    view->clickAt(button);
    view->clickAt(button);
    // A second click that still reaches the sheet after the first one's face changed.
    sheet->create();
    EXPECT_EQ(requests(*center).size(), 1u);
    EXPECT_EQ(sheet->view()["problem"].toString(), "");
    if (online) {
      // Still being put online: the button waits, disabled, and reads the same.
      EXPECT_TRUE(sheet->model().creating());
      EXPECT_FALSE(view->enabled("createButton"));
    } else {
      EXPECT_EQ(sheet->view()["face"].toString(), "link");
      EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), sheet->model().link());
      EXPECT_TRUE(fs::is_directory(facts_.mountPoint / "Requests/Holiday photos"));
      EXPECT_EQ(storedFrom_, "Ann");
    }
  }
}

TEST_F(RequestSheetTest, ReturnMakesTheRequestAndEscapeCloses) {
  auto center = start();
  auto sheet = adapter(center, false);
  auto view = draw(*sheet);
  QQuickItem* name = input(*view, "nameRow");
  // Return with nothing to send does nothing; Escape on the form closes it.
  view->signal(name, "accepted");
  EXPECT_TRUE(requests(*center).empty());
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(&view->window(), &escape);
  EXPECT_EQ(closes_, 1);

  view->edit(name, QStringLiteral("Signed forms"));
  view->click("passwordSwitch");
  view->edit(view->item("passwordField"), QStringLiteral("  paper-lamp-2027 "));
  view->signal(input(*view, "noteRow"), "accepted");
  const auto made = requests(*center);
  ASSERT_EQ(made.size(), 1u);
  ASSERT_TRUE(made.front().password);
  EXPECT_EQ(made.front().password->view(), "paper-lamp-2027");
  EXPECT_TRUE(view->shows("linkLine"));
  EXPECT_EQ(view->property("linkLine", "copied").toBool(), true);

  // The password line takes the copy; Return on the link face closes the sheet.
  sheet->copyPassword();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "paper-lamp-2027");
  EXPECT_EQ(view->property("linkLine", "copied").toBool(), false);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(&view->window(), &enter);
  EXPECT_EQ(closes_, 2);
  EXPECT_EQ(requests(*center).size(), 1u);
}

// Asking a person goes through the people controller's seam; its answer picks the face.
TEST_F(RequestSheetTest, AskingAPersonShowsTheirCodeOrThatTheyWereAsked) {
  auto center = start();
  struct Asked {
    std::string address, name, note;
    int days;
  };
  std::vector<Asked> asks;
  std::function<void(std::optional<std::string>, std::optional<std::string>)> answer;
  NewRequestModel::Seams seams;
  seams.ask = [&](const std::string& address, const std::string& name, const std::string& note,
                  int days, auto done) {
    asks.push_back({address, name, note, days});
    answer = std::move(done);
  };
  seams.shortName = [](const std::string& address) -> std::optional<std::string> {
    if (address == "mia@example.com") return "Mia";
    return std::nullopt;
  };
  auto sheet = adapter(center, true, seams);
  auto view = draw(*sheet);
  view->edit(input(*view, "toRow"), QStringLiteral("  mia@example.com "));
  view->edit(input(*view, "nameRow"), QStringLiteral("Lisbon shoot footage"));
  EXPECT_EQ(view->text("createButton"), "Ask Mia");
  view->click("createButton");
  view->click("createButton");
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks.front().address, "mia@example.com");
  EXPECT_EQ(asks.front().days, 14);
  EXPECT_EQ(view->text("createButton"), "Asking\u2026");
  EXPECT_FALSE(view->enabled("createButton"));

  answer(std::nullopt, "They could not be asked. Check the internet connection and try again.");
  view->settle();
  EXPECT_TRUE(view->shows("problemLine"));
  EXPECT_EQ(view->text("createButton"), "Ask Mia");
  EXPECT_EQ(sheet->model().name, "Lisbon shoot footage");  // nothing typed is lost

  view->click("createButton");
  ASSERT_EQ(asks.size(), 2u);
  answer("K7QF2MXA9TRD", std::nullopt);
  view->settle();
  EXPECT_EQ(sheet->view()["face"].toString(), "asked");
  EXPECT_EQ(sheet->view()["askedTitle"].toString(), "Tell Mia this code");
  sheet->create();  // a late second click: the person is not asked again
  EXPECT_EQ(asks.size(), 2u);
  ASSERT_TRUE(view->shows("codeLine"));
  QMetaObject::invokeMethod(view->item("codeLine"), "copy");
  view->settle();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "K7QF-2MXA-9TRD");
  EXPECT_EQ(view->property("codeLine", "copied").toBool(), true);
  view->click("askedDoneButton");
  EXPECT_EQ(closes_, 1);
}

// The link of a request names the port the page server holds: while it listens nowhere (its
// listener lost, until the next step listens again), no request is made, so no secret can go
// to whatever takes that port meanwhile.
TEST_F(RequestSheetTest, NoRequestIsMadeWhileThePageServerListensNowhere) {
  auto center = start();
  ASSERT_TRUE(center->linksCanOpen());
  const std::string base = center->linkText();
  const auto port = static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
  ASSERT_GE(testing_support::shutListenersAt(port), 1);
  for (int i = 0; i < 1000 && center->linksCanOpen(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(center->linksCanOpen());
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));

  auto sheet = adapter(center, false);
  sheet->setName(QStringLiteral("Holiday photos"));
  sheet->create();
  EXPECT_EQ(sheet->view()["face"].toString(), "form");
  EXPECT_EQ(sheet->view()["problem"].toString().toStdString(), "Links cannot be opened right now.");
  EXPECT_TRUE(requests(*center).empty());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
}

// The web site that serves links cannot file into the user's own bucket: a request by link is
// refused before anything is made or sent, with the reason a link is refused for.
TEST_F(RequestSheetTest, AnOwnBucketMakesNoRequestByLinkAndSaysWhy) {
  facts_.config = drive::DriveConfig(
      "7D6F2A1C-1111-4222-8333-944455556666", "Brevanto",
      drive::S3Config{"https://s3.example.com", "us-east-1", "my-drive-bucket", "drive", true}, 0,
      0);
  auto center = start();
  ASSERT_TRUE(center->engine());
  auto sheet = adapter(center, false);
  sheet->setName(QStringLiteral("Holiday photos"));
  const std::size_t queued = background_.size();
  sheet->create();
  EXPECT_EQ(sheet->view()["face"].toString(), "form");
  EXPECT_EQ(sheet->view()["problem"].toString().toStdString(),
            "Links come with Brevanto Storage. Your drive is in your own bucket, which "
            "brevanto.example can't read.");
  EXPECT_TRUE(requests(*center).empty());
  EXPECT_EQ(background_.size(), queued) << "nothing is sent to the web site";
}

// The window the Shared section opens: its first values come from the preferences, the name
// of a link request's sender goes back to them (before one is stored, the account's first name
// or its address, never the computer's user), and a person can be asked only when signed in and
// the people controller lent its ask.
TEST_F(RequestSheetTest, ThePanelStartsFromThePreferencesAndAsksOnlyWhenItCan) {
  QQmlEngine engine;
  ShellContext shell(ViewContext{});
  shell.install(engine);
  drive::Preferences preferences(dir_.file("preferences.json"));
  preferences.setInt("shareRequestDays", 45);
  auto center = start();
  RequestPanel panel(engine, center, preferences, "Brevanto");
  int closed = 0;
  QObject::connect(&panel, &RequestPanel::closed, [&] { ++closed; });

  panel.present(true, "ann@example.com");
  EXPECT_EQ(panel.adapter()->view()["from"].toString(), "ann@example.com");
  panel.present(false, "");
  EXPECT_EQ(panel.adapter()->view()["from"].toString(), "");
  panel.present(true, "Ann Lee");
  ASSERT_TRUE(panel.showing());
  QVariantMap view = panel.adapter()->view();
  EXPECT_EQ(view["from"].toString(), "Ann");
  EXPECT_EQ(view["way"].toInt(), 1);
  EXPECT_FALSE(view["canAskUsers"].toBool());
  EXPECT_EQ(view["days"].toInt(), 45);  // none of the five choices, used as it is
  panel.adapter()->setName(QStringLiteral("Holiday photos"));
  panel.adapter()->setFrom(QStringLiteral("  Sam "));
  panel.adapter()->create();
  ASSERT_EQ(panel.adapter()->view()["face"].toString(), "link");
  ASSERT_EQ(requests(*center).size(), 1u);
  EXPECT_EQ(requests(*center).front().from, "Sam");
  ASSERT_TRUE(requests(*center).front().expires);
  EXPECT_EQ(preferences.stringValue("shareFromName"), "Sam");
  panel.adapter()->close();
  EXPECT_EQ(closed, 1);

  panel.setPeople(
      {[](const std::string&, const std::string&, const std::string&, int, auto) {}, {}});
  panel.present(true, "Ann Lee");
  view = panel.adapter()->view();
  EXPECT_EQ(view["way"].toInt(), 0);
  EXPECT_TRUE(view["canAskUsers"].toBool());
  EXPECT_EQ(view["from"].toString(), "Sam");
  EXPECT_EQ(view["name"].toString(), "");  // a new sheet starts afresh
  panel.present(false, "");
  EXPECT_EQ(panel.adapter()->view()["way"].toInt(), 1);
  EXPECT_FALSE(panel.adapter()->view()["canAskUsers"].toBool());
}

}  // namespace
}  // namespace brevanto::sharing
