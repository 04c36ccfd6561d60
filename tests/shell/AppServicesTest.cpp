// The app's account and notices glue over a real drive manager (state directory in a temporary
// home, nothing mounted), the fake account server and a fake Google on loopback: the watcher is
// fed after polls and account changes, a remote sign-out reports a removal only when the drive
// went, and Google's answer arrives through a later launch over the real single instance.
#include <gtest/gtest.h>

#include <fstream>

#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/MountTable.h"
#include "Brevanto/manager/Notifier.h"
#include "Brevanto/manager/Processes.h"
#include "Brevanto/app/AppServices.h"
#include "Brevanto/shell/SingleInstance.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/platform/ManualClock.h"
#include "DriveCore/platform/Preferences.h"
#include "shell/HandOff.h"
#include "signin/MemoryPreferences.h"
#include "support/FakeAccountServer.h"
#include "support/FakeGoogleServer.h"
#include "support/TempDir.h"
#include "support/TestSecretStore.h"

namespace brevanto {
namespace {

namespace fs = std::filesystem;
using testing_support::FakeAccountServer;

// Builds AppServices in one fixture and checks what it passes between the drive manager, the
// account centre, the notice watcher and the Google sign-in. Where a test needs a drive, it writes
// the drive's files first, then calls make, signs in and starts the services. Later engine reports
// reach the watcher through poll, and account changes through accountChanged. The sign-in's time
// moves only when a test advances the manual clock, and posted tasks run only when a test runs
// them, so the tests decide the order of steps.
constexpr std::uint64_t kTiB = 1ull << 40;  // the fake account's quota
constexpr std::uint64_t kMiB = 1ull << 20;
const char kClientID[] = "1234-abcd.apps.googleusercontent.com";
// The redirect's scheme is the client ID with its dotted parts reversed. The sign-in settings
// below carry only the ID, so the two constants must be changed together.
const char kRedirect[] = "com.googleusercontent.apps.1234-abcd:/oauth2redirect";

class NoMounts : public MountTable {
 public:
  bool isDriveMounted(const fs::path&) override { return false; }
};

// Keeps the identifiers in the order shown, repeats included, so a notice given twice fails a
// comparison.
class RecordingNotifier : public Notifier {
 public:
  void show(const Notice& notice) override { shown.push_back(notice.identifier); }
  std::vector<std::string> shown;
};

void quiet(const std::string&) {}

class AppServicesTest : public ::testing::Test {
 protected:
  // The configuration and the master secret share one id; the secret's name is that id plus
  // .master, so a change to one must be made in both.
  void recordDrive(const drive::DriveConfig::Backend& backend, std::uint64_t quota) {
    drive::DriveConfig("6F9619FF-8B86-D011-B42D-00C04FC964FF", "Work", backend, 1, quota)
        .save(places.stateDir());
    secrets->set("6F9619FF-8B86-D011-B42D-00C04FC964FF.master", drive::Bytes(32, 7));
  }
  drive::DriveConfig::Backend onAccount() const {
    return drive::AccountStorageConfig{server.site(), "account-1"};
  }
  // What the engine would write; the manager reads it on its next poll.
  void engineReports(std::uint64_t used, bool signedOut = false) {
    // Opening truncates the file, so a call replaces the whole earlier report, and the temporary
    // stream closes before the next poll reads it.
    std::ofstream(places.stateDir() / "status.json")
        << R"({"usedBytes":)" << used << R"(,"quotaBytes":)" << kTiB
        << R"(,"itemCount":0,"pending":0,"uploading":[],"cacheBytes":0,"signedOut":)"
        << (signedOut ? "true" : "false") << "}";
  }
  // The manager has to reread the status first, or the services would be fed the previous report.
  void poll() {
    manager->refreshStatus();
    services->statusPolled();
  }
  void make(bool commandRun = false) {
    DriveManagerEnvironment environment(places);
    environment.secrets = secrets;
    environment.processes = std::make_shared<SystemProcesses>();
    environment.mounts = std::make_shared<NoMounts>();
    environment.clock = clock;
    environment.print = &quiet;
    environment.stateLockWait = std::chrono::milliseconds(0);
    environment.site = server.site();
    manager = std::make_unique<DriveManager>(std::move(environment));

    AppServices::Links links;
    links.clock = clock;
    links.notifier = notifier;
    links.commandRun = commandRun;
    links.openBrowser = [this](const std::string& url) { opened.push_back(url); };
    links.googleTransport = drive::AccountClient::transportOver(http);
    links.startWaitTicks = [this] { ++waitTicksStarted; };
    // Queued, not run, so a test can see that work was put off and choose when it happens.
    links.post = [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
    links.wantsSignIn = [this] { ++wantsSignIn; };
    // The icon state lives in the fixture, so it outlasts a service object replaced by a second
    // make.
    links.menuIconFull = [this] { return iconFull; };
    links.setMenuIconFull = [this](bool full) { iconFull = full; };
    GoogleSignIn::Settings google;
    google.clientID = kClientID;
    google.authorizationEndpoint = googleServer.authorizationEndpoint();
    google.tokenEndpoint = googleServer.tokenEndpoint();
    google.timeout = std::chrono::seconds(300);
    services = std::make_unique<AppServices>(
        *manager, *secrets, preferences,
        drive::AccountClient(server.site(), drive::AccountClient::deviceHash("HW"), "laptop",
                             drive::AccountClient::transportOver(http)),
        google, std::move(links));
  }
  // sendCode has the fake server issue a code, which codeSentTo reads back for verify, so it must
  // come first. accountChanged then tells the services of the new state.
  void signIn() {
    AccountCenter& center = services->account();
    center.client().sendCode("ann@example.com");
    center.signedIn(center.client().verify("ann@example.com", server.codeSentTo("ann@example.com")),
                    AccountCenter::Way::email);
    services->accountChanged();
  }

  testing_support::TempDir home;
  drive::Places places{home.path()};
  FakeAccountServer server;
  testing_support::FakeGoogleServer googleServer{kClientID, kRedirect,
                                                 FakeAccountServer::googleIdToken};
  std::shared_ptr<drive::HttpClient> http = std::make_shared<drive::HttpClient>();
  std::shared_ptr<testing_support::TestSecretStore> secrets =
      std::make_shared<testing_support::TestSecretStore>();
  MemoryPreferences preferences;
  std::shared_ptr<drive::ManualClock> clock = std::make_shared<drive::ManualClock>();
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  // Destroyed in reverse order: the services go before the manager, preferences and secrets they
  // are built on.
  std::unique_ptr<DriveManager> manager;
  std::unique_ptr<AppServices> services;
  std::vector<std::string> opened;
  std::vector<std::function<void()>> tasks;
  int waitTicksStarted = 0;
  int wantsSignIn = 0;
  bool iconFull = false;
};

TEST_F(AppServicesTest, TheWatcherIsFedAfterEachPollAndAccountChangeAndCommandRunsTellNothing) {
  for (const bool commandRun : {false, true}) {
    SCOPED_TRACE(commandRun ? "command run" : "normal start");
    // make replaces the services but not these two, which would carry the first pass into the
    // second.
    notifier->shown.clear();
    iconFull = false;
    recordDrive(onAccount(), kTiB);
    // One MiB below the quota already counts as full; half the quota, further down, does not.
    engineReports(kTiB - kMiB);
    make(commandRun);
    signIn();
    poll();  // before the watch starts nothing is fed
    EXPECT_FALSE(services->full().full());

    services->start();
    EXPECT_TRUE(services->account().isSignedIn());  // the refresh kept the account
    ASSERT_TRUE(services->full().full());
    EXPECT_TRUE(iconFull);
    // Polls with the same report add no second notice; the list at the end holds drive-full once.
    poll();
    poll();
    EXPECT_TRUE(services->full().toldFull());

    engineReports(kTiB / 2);
    poll();
    EXPECT_FALSE(services->full().full());
    EXPECT_FALSE(iconFull);

    // Signed out from elsewhere: the account change alone brings the notice.
    services->account().forget();
    services->accountChanged();
    EXPECT_TRUE(services->full().waitsForSignIn());
    // The icon also marks a drive waiting for sign-in, though it is only half full now.
    EXPECT_TRUE(iconFull);
    EXPECT_TRUE(services->full().toldSignedOut());
    const std::vector<std::string> told = {"drive-full", "signed-out"};
    // A command run shows nothing, yet toldFull and toldSignedOut were true above: the watcher
    // marks a notice as told either way.
    EXPECT_EQ(notifier->shown, commandRun ? std::vector<std::string>{} : told);
  }
}

TEST_F(AppServicesTest, AnEngineSignOutAsksTheServerLaterNotInsideTheWatch) {
  recordDrive(onAccount(), kTiB);
  engineReports(0, true);
  make();
  signIn();
  services->start();
  EXPECT_TRUE(services->full().waitsForSignIn());
  ASSERT_EQ(tasks.size(), 1u);  // a task for later, not a request inside the watcher's step
  poll();
  // Another poll with the same sign-out report queues no second task.
  EXPECT_EQ(tasks.size(), 1u);

  // The server confirms the sign-out: the drive on its storage goes, so nothing waits and no
  // notice is given.
  server.signOutRemotely();
  const std::size_t before = server.requests().size();
  // Taken out of the list before it runs, since a task that posts another would change the vector
  // it is running from.
  auto task = std::move(tasks.front());
  tasks.clear();
  task();
  EXPECT_GT(server.requests().size(), before);
  EXPECT_FALSE(services->account().isSignedIn());
  EXPECT_TRUE(services->account().removedRemotely());
  EXPECT_FALSE(manager->hasDrive());
  EXPECT_FALSE(services->full().waitsForSignIn());
  EXPECT_TRUE(notifier->shown.empty());
}

TEST_F(AppServicesTest, ARemoteSignOutReportsARemovalOnlyWhenTheDriveWent) {
  const struct {
    const char* name;
    std::optional<drive::DriveConfig::Backend> backend;
    bool removed;
  } cases[] = {
      {"on the account's storage", onAccount(), true},
      {"in a local folder", drive::DriveConfig::Local{"store"}, false},
      {"no drive", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one home: without this the local folder's config.json would still be there
    // in the case with no drive.
    fs::remove_all(places.stateDir());
    wantsSignIn = 0;
    if (c.backend) recordDrive(*c.backend, kTiB);
    make();
    signIn();
    // Signed out at the server before start, so the refresh inside start is what finds out.
    server.signOutRemotely();
    services->start();
    EXPECT_FALSE(services->account().isSignedIn());
    EXPECT_EQ(wantsSignIn, 1);
    EXPECT_EQ(services->account().removedRemotely(), c.removed);
    // A drive is left in the local case alone: true and not true is false, true and not false is
    // true, and no backend is false.
    EXPECT_EQ(manager->hasDrive(), c.backend && !c.removed);
    EXPECT_EQ(fs::exists(places.stateDir() / "config.json"), c.backend && !c.removed);
  }
}

TEST_F(AppServicesTest, GoogleAnswersArriveThroughALaterLaunchAndTheTimerEndsAStaleWait) {
  make();
  const std::string socket = home.file("run/app.socket");
  SingleInstance first(socket);
  ASSERT_TRUE(first.listen());
  std::vector<std::string> left;
  QObject::connect(&first, &SingleInstance::launched, [&](const QStringList& args) {
    std::vector<std::string> arguments;
    for (const QString& argument : args) arguments.push_back(argument.toStdString());
    // launched returns the arguments it has not used; of the four sent below, the settings link
    // and x come back.
    left = services->launched(arguments);
  });

  std::vector<std::string> outcomes;
  const auto record = [&](const GoogleSignIn::Outcome& outcome) {
    outcomes.push_back(outcome.signedIn ? "signed in" : "failed");
  };
  services->google().start(record);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(waitTicksStarted, 1);
  EXPECT_TRUE(services->waitTick());
  // Plays the user's browser: it takes the opened address and returns the redirect that the second
  // launch carries.
  const std::string answer = googleServer.consent(opened[0]);
  EXPECT_TRUE(testing_shell::handOffWhileServing(
      socket, {"/usr/bin/Brevanto", "dodadoruder://settings", answer, "x"}));
  EXPECT_EQ(outcomes, std::vector<std::string>{"signed in"});
  EXPECT_TRUE(services->account().isSignedIn());
  EXPECT_EQ(services->account().way(), AccountCenter::Way::google);
  EXPECT_EQ(left, (std::vector<std::string>{"dodadoruder://settings", "x"}));
  EXPECT_FALSE(services->waitTick());  // the timer stops

  // A sign-in the browser never answers ends at the time-out, on the timer's tick.
  services->google().start(record);
  EXPECT_EQ(waitTicksStarted, 2);
  // The time-out is 300 seconds: at 299 the tick still waits, at 301 it reports the failure and
  // returns false in the same call.
  clock->advance(std::chrono::seconds(299));
  EXPECT_TRUE(services->waitTick());
  clock->advance(std::chrono::seconds(2));
  EXPECT_FALSE(services->waitTick());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"signed in", "failed"}));
}

TEST_F(AppServicesTest, GoogleSettingsComeFromTheBuildUnlessAPreferenceGivesThem) {
  drive::Preferences stored(places);
  GoogleSignIn::Settings settings = AppServices::googleSettings(stored, "");
  EXPECT_EQ(settings.clientID, "");  // Google is not offered
  EXPECT_EQ(settings.tokenEndpoint, GoogleSignIn::Settings{}.tokenEndpoint);
  EXPECT_EQ(AppServices::googleSettings(stored, "built.id").clientID, "built.id");

  stored.setString("GoogleClientID", " ");  // blank: the build's
  stored.setString("GoogleTokenEndpoint", "");
  settings = AppServices::googleSettings(stored, "built.id");
  EXPECT_EQ(settings.clientID, "built.id");
  EXPECT_EQ(settings.tokenEndpoint, GoogleSignIn::Settings{}.tokenEndpoint);

  stored.setString("GoogleClientID", "preferred.id");
  stored.setString("GoogleTokenEndpoint", "http://127.0.0.1:9/token");
  settings = AppServices::googleSettings(stored, "built.id");
  EXPECT_EQ(settings.clientID, "preferred.id");
  EXPECT_EQ(settings.tokenEndpoint, "http://127.0.0.1:9/token");
  // Each setting falls back on its own: no authorization endpoint was stored, so it keeps the
  // default beside a replaced token endpoint.
  EXPECT_EQ(settings.authorizationEndpoint, GoogleSignIn::Settings{}.authorizationEndpoint);
}

}  // namespace
}  // namespace brevanto
