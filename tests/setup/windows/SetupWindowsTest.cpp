// The set-up window of the real app, clicked through on an X display with real mounts of the
// built mount program, one road per test, each step drawn light and dark into
// shots/setup/<road>/:
//   account: sign-in by e-mail code, a drive made on the account's storage (fake account
//            server), its recovery code copied, mounted, a file written through the mount that
//            reaches the storage sealed, the last steps, and both indexes read the new drive;
//   bucket:  the user's own bucket: a slow store keeps "Connecting…" painting and ignores a
//            second press, buckets that ignore conditional writes are refused (the fake S3 and
//            plain s3rver), s3rver honouring them takes the drive; a second home opens it with
//            the recovery code typed in lower case without dashes, after a wrong code that
//            leaves no secret, and reads the file;
//   sign-out: a sign-out from the account settings while the set-up is open brings the
//            sign-in pages back at their first page, and the steps keep what was typed;
//   test-drive: the quick start's test drive, then a launch without an account: the window
//            opens on sign-in, signing in closes it, the drive is mounted; the tray's URL
//            action then plays the drop tray's demonstration.
// A process runs one home (the app keeps its secret store for the process's life): a road
// that finds a home made before it in this process runs again as a child, and the second
// home is a child of the bucket road.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QQuickItem>
#include <QTest>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/setup/SetupAdapter.h"
#include "Brevanto/shell/AppShell.h"
#include "DriveCore/keys/MasterKey.h"
#include "setup/windows/RealApp.h"
#include "setup/windows/SetupSteps.h"
#include "support/ChildProcess.h"
#include "support/FakeAccountServer.h"
#include "support/FakeS3Server.h"
#include "support/TempDir.h"

namespace setup_windows {
namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::FakeAccountServer;
using testing_support::FakeS3Server;

// The count that `query` gives in the app's index database; 0 while there is none.
std::int64_t rowsIn(const fs::path& database, const char* query) {
  if (!fs::exists(database)) return 0;
  sqlite3* db = nullptr;
  std::int64_t count = 0;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, query, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return count;
}

// ---- s3rver, with or without conditional writes

class S3rver {
 public:
  explicit S3rver(bool conditionalWrites) {
    const std::string package = std::string(BREVANTO_SOURCE_DIR) + "/.tools/node_modules/s3rver";
    const std::string script = std::string(BREVANTO_SOURCE_DIR) + "/tests/support/s3rver-sigv4.js";
    std::vector<std::string> argv = {
        "node", "--openssl-legacy-provider", script, package, data_.path(), "bucket"};
    if (conditionalWrites) argv.push_back("--conditional-writes");
    process_ = std::make_unique<ChildProcess>(argv);
    const auto line = process_->waitForLine("S3rver listening on", 30s);
    if (!line) throw std::runtime_error("s3rver did not start (run scripts/install-deps.sh)");
    port_ = std::stoi(line->substr(line->rfind(':') + 1));
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // When the drive's catalog head was last written; none before the first.
  std::optional<fs::file_time_type> headWritten() const {
    const fs::path head = fs::path(data_.path()) / "bucket/catalog/head._S3rver_object";
    std::error_code error;
    const auto time = fs::last_write_time(head, error);
    if (error) return std::nullopt;
    return time;
  }
  // Every stored object's bytes, by file.
  std::vector<std::string> objects() const {
    std::vector<std::string> all;
    for (const auto& entry : fs::recursive_directory_iterator(data_.path()))
      if (entry.is_regular_file() &&
          entry.path().filename().string().find("._S3rver_object") != std::string::npos &&
          entry.path().extension() != ".md5" &&
          entry.path().filename().string().find("metadata") == std::string::npos)
        all.push_back(readFile(entry.path()));
    return all;
  }

 private:
  testing_support::TempDir data_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

// ---- steps shared by the roads

// Counts the set-up's actions that start work (its `working` turning on) while it lives.
class WorkStarts {
 public:
  explicit WorkStarts(const Window& window)
      : adapter_(qobject_cast<brevanto::SetupAdapter*>(setupAdapter(window))) {
    working_ = adapter_->view().value("working").toBool();
    connection_ = QObject::connect(adapter_, &brevanto::SetupAdapter::changed, [this] {
      const bool now = adapter_->view().value("working").toBool();
      if (now && !working_) ++count_;
      working_ = now;
    });
  }
  ~WorkStarts() { QObject::disconnect(connection_); }
  WorkStarts(const WorkStarts&) = delete;
  WorkStarts& operator=(const WorkStarts&) = delete;
  int count() const { return count_; }
  bool working() const { return working_; }

 private:
  brevanto::SetupAdapter* adapter_;
  QMetaObject::Connection connection_;
  bool working_ = false;
  int count_ = 0;
};

// Fills the bucket step's field of that key.
void fill(const Window& window, const char* field, const std::string& text) {
  window.type(field, QString::fromStdString(text));
}

// ---- (a) the account's storage

TEST(SetupWindows, AccountStorageFromSignInToAMountedDrive) {
  REQUIRE_FUSE_OR_SKIP();
  if (ranInAChild()) return;
  FakeAccountServer account;
  Home home(account.site());
  Shots shots("account");
  RealApp app;

  const Window window = Window::find(kSetupTitle);
  ASSERT_TRUE(window.isOpen());
  ASSERT_NO_FATAL_FAILURE(signIn(window, shots, [&] { return account.codeSentTo(kEmail); }));

  // Signed in, the welcome page is skipped.
  window.waitFor("nameStep");
  shots.take(window, "name");
  window.type("nameField", "Work");
  window.click("goButton");
  window.waitFor("codeStep", 30s);
  shots.take(window, "recovery-code");

  window.click("copyButton");
  const std::string code = app.manager().recoveryCode().view().data();
  const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->text().toStdString(), code);
  EXPECT_EQ(copied->data("x-kde-passwordManagerHint"), QByteArray("secret"));
  EXPECT_EQ(window.text("copyButton"), "Copied");
  shots.take(window, "recovery-code-copied");

  window.click("goButton");  // I Saved It
  window.waitFor("aiStep", 60s);
  ASSERT_TRUE(app.manager().mounted()) << app.manager().message().value_or("");
  EXPECT_EQ(app.manager().mountPoint(), home.path() / "Work Drive");

  // Written through the mount, the file reaches the account's storage as sealed pieces.
  const std::string letter = "Dear Ann, the plans for Tuesday are in the blue folder.\n";
  writeThroughMount(app.manager().mountPoint() / "letter.txt", letter);
  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(Qt::darkGreen);
  ASSERT_TRUE(picture.save(
      QString::fromStdString((app.manager().mountPoint() / "meadow.png").string()), "PNG"));
  const auto chunks = [&] {
    int found = 0;
    for (const auto& [key, data] : account.objects()) {
      if (key.rfind("c/", 0) == 0) ++found;
      EXPECT_EQ(data.find("the plans for Tuesday"), std::string::npos) << key << " is not sealed";
    }
    return found;
  };
  EXPECT_TRUE(waitUntil([&] { return chunks() > 0; }, 60s)) << "no piece reached the storage";
  EXPECT_EQ(readFile(app.manager().mountPoint() / "letter.txt"), letter);

  lastSteps(window, shots, home, app);

  // Search and Pictures were left on: both indexes read the new drive without a restart.
  const fs::path databases = home.stateDir().parent_path();
  EXPECT_TRUE(waitUntil(
      [&] {
        return rowsIn(databases / "inside.sqlite", "SELECT count(*) FROM seen WHERE words = 1") > 0;
      },
      60s))
      << "the letter's words were not indexed";
  EXPECT_TRUE(waitUntil(
      [&] { return rowsIn(databases / "pictures.sqlite", "SELECT count(*) FROM pics") > 0; }, 60s))
      << "the picture was not indexed";
}

// ---- (b) the user's own bucket

// The second home of the bucket road (run only as its child): opens the drive in the bucket
// with a wrong code first, then with the right one in lower case and without dashes, and
// reads the file the first home wrote.
TEST(SetupWindows, SecondHomeOpensTheBucketDrive) {
  const std::string endpoint = getenvOr("SETUP_WINDOWS_ENDPOINT");
  if (endpoint.empty()) GTEST_SKIP() << "run by BucketRoad as its second home";
  homesMadeHere()++;
  Home home(getenvOr("SETUP_WINDOWS_SITE"));
  Shots shots("bucket-second-home");
  RealApp app;
  const Window window = Window::find(kSetupTitle);
  ASSERT_TRUE(window.isOpen());
  ASSERT_NO_FATAL_FAILURE(
      signIn(window, shots, [] { return getenvOr("SETUP_WINDOWS_MAILED_CODE"); }));

  // The account keeps its drive in its own storage: "I already have a drive" asks for the
  // bucket and the code.
  window.waitFor("nameStep");
  window.click("otherButton");
  window.waitFor("bucketStep");
  window.waitFor("recoveryInputField");
  fill(window, "volumeNameField", "Own");
  fill(window, "endpointField", endpoint);
  fill(window, "bucketField", "bucket");
  fill(window, "accessKeyField", "S3RVER");
  fill(window, "secretKeyField", "S3RVER");
  fill(window, "recoveryInputField", getenvOr("SETUP_WINDOWS_WRONG_CODE"));
  shots.take(window, "open-from-bucket");
  window.click("goButton");
  ASSERT_TRUE(waitUntil([&] { return window.shows("problemText"); }, 60s));
  EXPECT_EQ(window.text("problemText"), "That recovery code does not match this storage.");
  shots.take(window, "wrong-code");
  // No key of a drive that was not opened stays behind: the account's session is the one
  // secret.
  std::vector<std::string> secrets;
  for (const auto& entry : fs::directory_iterator(home.secretsFolder()))
    if (entry.path().filename().string()[0] != '.') secrets.push_back(entry.path().filename());
  EXPECT_EQ(secrets, std::vector<std::string>{"account-session"});
  EXPECT_FALSE(app.manager().hasDrive());

  std::string code = getenvOr("SETUP_WINDOWS_CODE");
  std::string typed;
  for (char c : code)
    if (c != '-') typed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  fill(window, "recoveryInputField", typed);
  window.click("goButton");
  // Opened: the window closes and the drive is mounted and shown.
  EXPECT_TRUE(waitUntil([&] { return !window.isOpen(); }, 90s)) << window.text("problemText");
  ASSERT_TRUE(app.manager().hasDrive());
  ASSERT_TRUE(waitUntil([&] { return app.manager().mounted(); }, 30s));
  EXPECT_EQ(readFile(app.manager().mountPoint() / getenvOr("SETUP_WINDOWS_FILE")),
            getenvOr("SETUP_WINDOWS_FILE_TEXT"));
  EXPECT_TRUE(app.opened().contains(
      QUrl::fromLocalFile(QString::fromStdString(app.manager().mountPoint().string())).toString()));
}

TEST(SetupWindows, BucketRoadFromConnectToASecondHome) {
  REQUIRE_FUSE_OR_SKIP();
  if (ranInAChild()) return;
  FakeAccountServer account;
  S3rver plain(false);
  S3rver conditional(true);
  // A slow bucket that ignores conditional writes, as some providers' do.
  FakeS3Server slow;
  slow.setHonoursConditions(false);
  Home home(account.site());
  Shots shots("bucket");
  RealApp app;

  const Window window = Window::find(kSetupTitle);
  ASSERT_TRUE(window.isOpen());
  // The fake mails the same code each time: the second home types it as well.
  std::string mailed;
  ASSERT_NO_FATAL_FAILURE(
      signIn(window, shots, [&] { return mailed = account.codeSentTo(kEmail); }));
  window.waitFor("nameStep");
  window.click("ownStorageLink");
  window.waitFor("bucketStep");
  shots.take(window, "bucket");
  fill(window, "volumeNameField", "Own");
  fill(window, "endpointField", slow.address());
  fill(window, "bucketField", slow.bucket());
  fill(window, "accessKeyField", FakeS3Server::accessKey);
  fill(window, "secretKeyField", FakeS3Server::secretKey);

  // Behind a slow store the window keeps painting "Connecting…" while the test runs on the
  // worker thread, and a second press starts nothing.
  slow.closePutGate("connection-test-");
  // A check that fails while the gate is shut must end the test, not leave the app's worker
  // waiting on a put that never ends while the app is taken down.
  struct OpenAtEnd {
    FakeS3Server& server;
    ~OpenAtEnd() { server.openPutGate(); }
  } openAtEnd{slow};
  std::optional<WorkStarts> starts(std::in_place, window);
  window.click("goButton");
  ASSERT_TRUE(slow.waitForGatedPuts(1));
  EXPECT_EQ(window.text("goText"), "Connecting\u2026");
  // The spinner before "Connecting…" turns, and the window keeps drawing it.
  QQuickItem* arc = window.waitFor("goSpinnerArc");
  ASSERT_NE(arc, nullptr);
  const qreal turnedBefore = arc->rotation();
  int frames = 0;
  const auto counter =
      QObject::connect(window.view(), &QQuickWindow::frameSwapped, [&frames] { ++frames; });
  pump(1000ms);
  QObject::disconnect(counter);
  EXPECT_GE(frames, 10) << "the window stopped painting while connecting";
  EXPECT_NE(arc->rotation(), turnedBefore) << "the spinner stands still";
  shots.take(window, "connecting");
  window.click("goButton");
  pump(300ms);
  const auto testPuts = [&] {
    int puts = 0;
    for (const auto& request : slow.requests())
      if (request.method == "PUT" && request.path.find("connection-test-") != std::string::npos)
        ++puts;
    return puts;
  };
  EXPECT_EQ(testPuts(), 1) << "a second press started a second test";
  EXPECT_EQ(starts->count(), 1);
  EXPECT_EQ(window.text("goText"), "Connecting\u2026");
  slow.openPutGate();
  ASSERT_TRUE(waitUntil([&] { return window.shows("problemText"); }, 30s));
  EXPECT_NE(window.text("problemText").find("cannot be shared between computers"),
            std::string::npos)
      << window.text("problemText");
  EXPECT_EQ(window.text("goText"), "Connect");

  // Plain s3rver ignores the conditions too: the connection test refuses it.
  fill(window, "endpointField", plain.endpoint());
  fill(window, "bucketField", "bucket");
  fill(window, "accessKeyField", "S3RVER");
  fill(window, "secretKeyField", "S3RVER");
  starts.emplace(window);
  window.click("goButton");
  ASSERT_TRUE(waitUntil([&] { return starts->count() == 1 && !starts->working(); }, 30s));
  EXPECT_NE(window.text("problemText").find("it let an out-of-date change through"),
            std::string::npos)
      << window.text("problemText");
  shots.take(window, "refused");
  EXPECT_FALSE(app.manager().hasDrive());

  // s3rver honouring them takes the drive.
  fill(window, "endpointField", conditional.endpoint());
  window.click("goButton");
  window.waitFor("codeStep", 60s);
  shots.take(window, "recovery-code");
  const std::string code = app.manager().recoveryCode().view().data();
  window.click("goButton");  // I Saved It
  window.waitFor("aiStep", 60s);
  ASSERT_TRUE(app.manager().mounted()) << app.manager().message().value_or("");

  const std::string text = "Budget 2027: rent, bikes, a week by the sea.\n";
  const auto written = writeThroughMount(app.manager().mountPoint() / "budget.txt", text);
  lastSteps(window, shots, home, app);
  // The drive's catalog with the file is published within a sync pass.
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto head = conditional.headWritten();
        return head && *head > written;
      },
      90s))
      << "the catalog was not published";
  for (const std::string& object : conditional.objects())
    EXPECT_EQ(object.find("Budget 2027"), std::string::npos) << "an object is not sealed";

  // A second home, signed in to the same account, opens it with the code.
  std::string output;
  const int status = runChild("SetupWindows.SecondHomeOpensTheBucketDrive",
                              {{"SETUP_WINDOWS_ENDPOINT", conditional.endpoint()},
                               {"SETUP_WINDOWS_SITE", account.site()},
                               {"SETUP_WINDOWS_MAILED_CODE", mailed},
                               {"SETUP_WINDOWS_CODE", code},
                               {"SETUP_WINDOWS_WRONG_CODE",
                                std::string(drive::MasterKey::generate().recoveryCode().view())},
                               {"SETUP_WINDOWS_FILE", "budget.txt"},
                               {"SETUP_WINDOWS_FILE_TEXT", text}},
                              &output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// ---- (c) a sign-out in the middle of the set-up

TEST(SetupWindows, ASignOutBringsTheSignInBackAtItsStart) {
  if (ranInAChild()) return;
  FakeAccountServer account;
  Home home(account.site());
  Shots shots("sign-out");
  RealApp app;

  const Window window = Window::find(kSetupTitle);
  ASSERT_TRUE(window.isOpen());
  ASSERT_NO_FATAL_FAILURE(signIn(window, shots, [&] { return account.codeSentTo(kEmail); }));
  window.waitFor("nameStep");
  window.type("nameField", "Keep");

  // Signed out from the account settings, as a person does it.
  app.manager().handleURL("dodadoruder://settings");
  const Window settings = Window::find(QStringLiteral("Brevanto Settings"));
  ASSERT_TRUE(settings.isOpen());
  QObject* pane = settings.view()->rootObject()->property("accountModel").value<QObject*>();
  ASSERT_NE(pane, nullptr);
  ASSERT_TRUE(QMetaObject::invokeMethod(pane, "signOutTapped"));
  ASSERT_TRUE(QMetaObject::invokeMethod(pane, "confirmSignOut"));
  settings.view()->close();

  // The sign-in pages come back on their first page, not on the last one of the sign-in before.
  ASSERT_TRUE(waitUntil([&] { return window.shows("signInPage") || window.shows("readyPage"); }))
      << "the sign-in pages did not come back";
  ASSERT_TRUE(window.shows("signInPage")) << signInState(window);
  shots.take(window, "signed-out");
  // Signing in again leads back to the step left, with the name typed there.
  ASSERT_NO_FATAL_FAILURE(signIn(window, shots, [&] { return account.codeSentTo(kEmail); }));
  window.waitFor("nameStep");
  EXPECT_EQ(setupAdapter(window)->property("view").toMap().value("volumeName").toString(),
            QStringLiteral("Keep"));
}

// ---- (d) the quick start's test drive, then a launch without an account

TEST(SetupWindows, TestDriveThenALaunchWithoutAnAccount) {
  REQUIRE_FUSE_OR_SKIP();
  if (ranInAChild()) return;
  FakeAccountServer account;
  Home home(account.site());
  Shots shots("test-drive");
  {
    // The quick start: a drive on a local folder, mounted, and the app ends.
    RealApp quickStart({"Brevanto", "--create-test-drive", "--exit-after-mount"});
    ASSERT_TRUE(quickStart.manager().hasDrive());
    EXPECT_TRUE(quickStart.manager().mounted());
  }
  // The drive stays mounted; a normal launch finds it, and no account. The drive works without
  // one: the start asks for no sign-in (the set-up window would open 0.4 s after the account's
  // refresh).
  RealApp app;
  EXPECT_TRUE(app.manager().mounted());
  pump(3s);
  const auto setupShown = [] {
    for (QWindow* shown : QGuiApplication::topLevelWindows())
      if (shown->isVisible() && shown->title() == kSetupTitle) return true;
    return false;
  };
  EXPECT_FALSE(setupShown()) << "the start asked for a sign-in";
  // The person signs in when they choose to, from the home page.
  app.manager().handleURL("dodadoruder://free-up-space");
  const Window main = Window::find(QStringLiteral("Brevanto"));
  QObject* model = main.view()->rootObject()->property("model").value<QObject*>();
  ASSERT_NE(model, nullptr);
  QObject* homePage = model->property("home").value<QObject*>();
  ASSERT_NE(homePage, nullptr);
  ASSERT_TRUE(QMetaObject::invokeMethod(homePage, "signIn"));
  const Window window = Window::find(kSetupTitle);
  ASSERT_TRUE(window.isOpen());
  ASSERT_NO_FATAL_FAILURE(signIn(window, shots, [&] { return account.codeSentTo(kEmail); }));
  // This machine has a drive: signing in closes the window.
  EXPECT_TRUE(waitUntil([&] { return !window.isOpen(); }, 10s)) << "the window stayed";
  EXPECT_TRUE(app.manager().mounted());
  EXPECT_TRUE(fs::is_directory(app.manager().mountPoint()));

  // "dodadoruder://tray" reaches the app's drop tray: it comes out at the top of the screen
  // (its panel bypasses the window manager) and plays a drop.
  const auto trayShown = [] {
    for (QWindow* shown : QGuiApplication::topLevelWindows())
      if (shown->isVisible() && shown->flags().testFlag(Qt::X11BypassWindowManagerHint))
        return true;
    return false;
  };
  ASSERT_FALSE(trayShown());
  app.manager().handleURL("dodadoruder://tray");
  EXPECT_TRUE(waitUntil(trayShown, 10s)) << "the tray did not come out";
}

}  // namespace
}  // namespace setup_windows
