// The account pane's model against the fake account server on loopback: its layout and texts
// from the centre, the drive and the move centre, and its actions (rename, sign-out, deletion,
// following a drive into the account's storage).
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/account/AccountPaneModel.h"
#include "DriveCore/platform/HttpClient.h"
#include "signin/MemoryPreferences.h"
#include "support/FakeAccountServer.h"
#include "support/TestSecretStore.h"

namespace brevanto {
namespace {

using Row = AccountPaneModel::StatusRow;
using drive::DriveConfig;

// Drives the pane's model through a real account centre whose requests go to the server held by
// the fixture. A test signs in with signIn, sets config, moving or mounted, presses something on
// the pane and then calls runTasks, because posted work waits in a queue until then. The model
// reads the drive's state through callbacks into the fixture, so a test can change it after the
// pane is built. Results are read from the pane, the centre, the requests the server recorded, and
// the log and followed lists that the callbacks fill.
const char kAccountID[] = "account-1";

// The id, name and last two numbers are fixed, so the drives in a table differ in their backend
// only.
DriveConfig driveOn(DriveConfig::Backend backend) {
  return DriveConfig("7f7c1f6e-55a4-4c4b-9a3e-3f0b8a1c2d3e", "Drive", std::move(backend), 1, 0);
}
DriveConfig::Backend bucket() {
  return drive::S3Config{"https://s3.example.com", "r", "b", "", true};
}
// The site is fixed and is not the fake server's own, so a drive made here can match the signed-in
// account by its id alone.
DriveConfig::Backend accountStorage(const std::string& id) {
  return drive::AccountStorageConfig{"https://example.com", id};
}

class AccountPaneModelTest : public ::testing::Test {
 protected:
  // The centre has to exist before the pane, which is built over it. The callbacks capture the
  // fixture and read its fields at the time of each call.
  AccountPaneModelTest() {
    AccountCenter::Neighbours neighbours;
    neighbours.accountDeleted = [this](const std::string& id) { log.push_back("deleted " + id); };
    // Leaves a line in the log, so an empty log proves that no remote sign-out removed the drive.
    neighbours.forgetAfterRemoteSignOut = [this] {
      log.push_back("drive removed");
      return true;
    };
    // The client's last argument is handed a duration and returns true without sleeping, so
    // repeated requests such as the rounds of a deletion cost no real time.
    center = std::make_unique<AccountCenter>(
        secrets, preferences,
        drive::AccountClient(server.site(), "device", "laptop",
                             drive::AccountClient::transportOver(http),
                             [](std::chrono::milliseconds, auto*) { return true; }),
        std::move(neighbours));
    AccountPaneModel::Surroundings surroundings;
    surroundings.config = [this] { return config; };
    surroundings.mounted = [this] { return mounted; };
    surroundings.isMoving = [this] { return moving; };
    surroundings.showMoveSheet = [this] { log.push_back("move sheet"); };
    // Records the target and quota, then answers with whatever followFailure holds at that moment:
    // a message for a failure, nullopt for success.
    surroundings.follow = [this](const DriveConfig::Backend& to,
                                 std::optional<std::uint64_t> quota) {
      followed.emplace_back(to, quota);
      return followFailure;
    };
    surroundings.wantsSignIn = [this] { log.push_back("wants sign-in"); };
    // Only queues the task, which lets a test look at the pane between a press and the work it
    // started.
    surroundings.post = [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
    surroundings.appName = "Brevanto";
    surroundings.keysInFile = false;
    pane = std::make_unique<AccountPaneModel>(*center, surroundings);
  }

  // Skips the mailed code and hands the centre a finished sign-in. It can be called again at any
  // point to replace the account, which is how the tables below move from case to case.
  void signIn(const nlohmann::json& changes = nlohmann::json::object()) {
    nlohmann::json account = {{"id", kAccountID},
                              {"email", "ann@example.com"},
                              {"quotaBytes", 1000},
                              {"createdAt", 1700000000000},
                              {"needsName", false}};
    // Keys in changes overwrite the defaults and new keys are added: {"quotaBytes", 5000} replaces
    // 1000 and leaves the address alone. A key that is not passed, such as storage, stays absent.
    // The argument must be a JSON object, or update throws.
    account.update(changes);
    // The server gets the same JSON as the centre, so both start from one account.
    server.setAccountJSON(account.dump());
    center->signedIn(
        drive::SignedIn{"session-token", drive::Account::fromJSON(account.dump()), false},
        AccountCenter::Way::email);
  }
  // Runs one batch only. The queue is moved out first, so a task that posts another does not
  // disturb the loop; the new one waits for the next call.
  void runTasks() {
    auto pending = std::move(tasks);
    tasks.clear();
    for (auto& task : pending) task();
  }
  // Counts exact matches of method and path since the server's list was last cleared. Each
  // comparison adds 0 or 1.
  int requestsTo(const std::string& method, const std::string& path) const {
    int count = 0;
    for (const auto& request : server.requests())
      count += request.method == method && request.path == path;
    return count;
  }

  // Declared before the centre and the pane, so it is destroyed after both.
  testing_support::FakeAccountServer server;
  std::shared_ptr<drive::HttpClient> http = std::make_shared<drive::HttpClient>();
  testing_support::TestSecretStore secrets;
  MemoryPreferences preferences;
  std::unique_ptr<AccountCenter> center;
  std::unique_ptr<AccountPaneModel> pane;
  // Empty when this computer has no drive.
  std::optional<DriveConfig> config;
  bool moving = false;
  bool mounted = true;
  // One entry for each call of follow, in order; nothing clears it within a test.
  std::vector<std::pair<DriveConfig::Backend, std::optional<std::uint64_t>>> followed;
  std::optional<std::string> followFailure;
  std::vector<std::function<void()>> tasks;
  std::vector<std::string> log;
};

TEST_F(AccountPaneModelTest, TheHeaderFollowsTheCentre) {
  EXPECT_FALSE(pane->signedIn());
  // With nobody signed in, the pane only passes the wish on; the centre is not touched.
  pane->signIn();
  EXPECT_EQ(log, std::vector<std::string>{"wants sign-in"});

  struct Case {
    nlohmann::json changes;
    const char* letter;
    const char* nameLine;
  };
  const Case cases[] = {
      {{{"name", "zoe"}}, "Z", "zoe"},
      {nlohmann::json::object(), "A", "ann@example.com"},  // no name: the address twice
      {{{"name", ""}}, "A", ""},                           // an empty name stays empty
  };
  for (const Case& c : cases) {
    signIn(c.changes);
    EXPECT_TRUE(pane->signedIn());
    // The letter falls back to the address both for a missing and for an empty name, while the
    // name line falls back only for a missing one.
    EXPECT_EQ(pane->badgeLetter(), c.letter);
    EXPECT_EQ(pane->nameLine(), c.nameLine);
    EXPECT_EQ(pane->addressLine(), "ann@example.com");
  }

  // The last case set no storage, and like "managed" that gives no note.
  EXPECT_EQ(pane->storageNote(), std::nullopt);
  signIn({{"storage", "managed"}});
  EXPECT_EQ(pane->storageNote(), std::nullopt);
  signIn({{"storage", "own"}});
  EXPECT_EQ(pane->storageNote(),
            "You pay your provider for the space. Your keys stay in this computer\u2019s keyring.");
  // Kept in the file store, the note names no keyring.
  AccountPaneModel::Surroundings inFile;
  // The callbacks of this second model stay empty, which is enough because the note needs only the
  // centre's account and this flag.
  inFile.keysInFile = true;
  const AccountPaneModel filePane(*center, inFile);
  EXPECT_EQ(filePane.storageNote(),
            "You pay your provider for the space. Your keys stay in a file only you can read on "
            "this computer.");
}

TEST_F(AccountPaneModelTest, StatusRowsFollowTheDriveAndTheMove) {
  struct Case {
    const char* storage;  // the account's
    std::optional<DriveConfig> drive;
    bool moving;
    Row row;
    const char* title;
    const char* button;
    bool changeBucket;
  };
  // The account's storage says where the drive belongs and the config says where it is here. When
  // they disagree the row offers to follow, a running move outranks both, and without a drive
  // there is no row.
  const Case cases[] = {
      {"own", std::nullopt, false, Row::none, "", "", false},
      {"own", driveOn(DriveConfig::Local{"/x"}), false, Row::connectThisMac,
       "Your drive moved to your bucket", "Connect This Computer\u2026", false},
      {"own", driveOn(accountStorage(kAccountID)), false, Row::connectThisMac,
       "Your drive moved to your bucket", "Connect This Computer\u2026", false},
      {"own", driveOn(bucket()), false, Row::changeBucket, "Your drive is in your own bucket",
       "Change Bucket\u2026", true},
      {"own", driveOn(bucket()), true, Row::moving, "", "Show", false},
      {"managed", driveOn(bucket()), false, Row::useItHere, "Your drive moved to Brevanto Storage",
       "Use It Here", true},
      {"managed", driveOn(bucket()), true, Row::moving, "", "Show", false},
      {"managed", driveOn(accountStorage(kAccountID)), false, Row::none, "", "", false},
      {nullptr, std::nullopt, false, Row::none, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.storage ? c.storage : "no storage") + " " +
                 std::to_string(static_cast<int>(c.row)));
    // A null storage leaves the key out of the JSON instead of sending an empty string.
    signIn(c.storage ? nlohmann::json{{"storage", c.storage}} : nlohmann::json::object());
    config = c.drive;
    moving = c.moving;
    EXPECT_EQ(pane->statusRow(), c.row);
    EXPECT_EQ(pane->statusRowTitle(), c.title);
    EXPECT_EQ(pane->statusRowButton(), c.button);
    EXPECT_EQ(pane->changeBucketShown(), c.changeBucket);
  }

  // The table ended on an account without storage and no drive, so both are set again. Its last
  // row also left moving false, which the first two presses need.
  signIn({{"storage", "own"}});
  config = driveOn(bucket());
  pane->statusRowPressed();
  EXPECT_EQ(pane->ownSheet(), AccountPaneModel::OwnSheet::changeBucket);
  pane->ownSheetClosed();
  config = driveOn(DriveConfig::Local{"/x"});
  pane->statusRowPressed();
  EXPECT_EQ(pane->ownSheet(), AccountPaneModel::OwnSheet::follow);
  moving = true;
  pane->statusRowPressed();
  // The single entry shows that the two earlier presses opened the pane's own sheets and did not
  // call showMoveSheet.
  EXPECT_EQ(log, std::vector<std::string>{"move sheet"});
}

TEST_F(AccountPaneModelTest, UseItHereFollowsWithTheAccountsQuota) {
  signIn({{"storage", "managed"}, {"quotaBytes", 5000}});
  config = driveOn(bucket());
  // Set before the press, because follow returns it when the queued task runs.
  followFailure = "The drive could not be reached.";
  pane->statusRowPressed();
  runTasks();
  ASSERT_EQ(followed.size(), 1u);
  // The target is put together from the centre's server and the account's id, not from the bucket
  // the config still names.
  EXPECT_EQ(followed[0].first,
            DriveConfig::Backend(drive::AccountStorageConfig{server.site(), kAccountID}));
  EXPECT_EQ(followed[0].second, std::optional<std::uint64_t>(5000));
  EXPECT_EQ(pane->following(), "The drive could not be reached.");
  EXPECT_EQ(pane->statusRowNote(), "The drive could not be reached.");

  // The next attempt clears the failure before it starts.
  signIn({{"storage", "managed"}, {"quotaBytes", 0}});
  followFailure.reset();
  pane->statusRowPressed();
  // Checked before runTasks, so it is the press itself that clears the old message and not the new
  // result.
  EXPECT_EQ(pane->following(), std::nullopt);
  EXPECT_EQ(pane->statusRowNote(),
            "It was moved from another computer. Use it from there on this computer too.");
  runTasks();
  // An account quota of 0 reaches follow as no quota, where 5000 was passed as it stands.
  EXPECT_EQ(followed[1].second, std::nullopt);  // no quota given
}

TEST_F(AccountPaneModelTest, SigningOutAsksOnlyForADriveInThisAccount) {
  const std::optional<DriveConfig> drives[] = {std::nullopt, driveOn(bucket()),
                                               driveOn(accountStorage("someone-else")),
                                               driveOn(accountStorage(kAccountID))};
  for (const auto& drive : drives) {
    // Each pass ends signed out, so the next needs a fresh sign-in.
    signIn();
    config = drive;
    // Only the last of the four drives gives true: the third is account storage too, but under
    // another id.
    const bool asks = drive && drive->backend == accountStorage(kAccountID);
    EXPECT_EQ(pane->signOutRowTitle(), asks ? "Sign Out\u2026" : "Sign Out");
    // Without this the count below would include the requests of earlier passes.
    server.clearRequests();
    pane->signOutTapped();
    EXPECT_EQ(pane->askingToSignOut(), asks);
    if (asks) {
      EXPECT_EQ(pane->signOutDialogTitle(), "Sign out of Brevanto on this computer?");
      EXPECT_STREQ(AccountPaneModel::signOutDialogMessage,
                   "Your drive stays in the file manager, and files this computer already has "
                   "still open. Nothing uploads or syncs until you sign in again; what you add "
                   "meanwhile waits on this computer.");
      // While the question is open nothing has been queued; the sign-out starts with the
      // confirmation.
      EXPECT_TRUE(tasks.empty());
      pane->confirmSignOut();
      EXPECT_FALSE(pane->askingToSignOut());
    }
    runTasks();
    EXPECT_EQ(requestsTo("POST", "/api/auth/signout"), 1);
    EXPECT_FALSE(center->isSignedIn());
    EXPECT_FALSE(center->hasToken());
    EXPECT_TRUE(center->signedOutHere());
    EXPECT_TRUE(secrets.items().empty());
  }

  // A server that fails the sign-out does not keep this machine signed in.
  signIn();
  // The loop ended on this account's own drive. If it stayed, the tap would stop at the question
  // and no sign-out would run.
  config.reset();
  // Ten failing answers, so a repeated request meets a failure as well.
  server.queue({500, {}, "", false}, 10);
  pane->signOutTapped();
  runTasks();
  EXPECT_FALSE(center->isSignedIn());
  EXPECT_TRUE(log.empty());  // the drive was not touched
}

TEST_F(AccountPaneModelTest, RenamingTrimsSpacesAndTabsOnly) {
  signIn({{"name", "Ann"}});
  pane->editName();
  EXPECT_TRUE(pane->renaming());
  EXPECT_EQ(pane->newName, "Ann");

  // Trims to nothing, so saving closes the editor without queueing a request.
  pane->newName = " \t ";
  pane->saveName();
  EXPECT_FALSE(pane->renaming());
  EXPECT_TRUE(tasks.empty());

  pane->newName = "\t Ann Lee  ";
  pane->saveName();
  runTasks();
  EXPECT_EQ(center->account()->name, "Ann Lee");
  // The leading space goes and the newline stays, since it is neither a space nor a tab.
  pane->newName = " Ann\n";
  pane->saveName();
  runTasks();
  EXPECT_EQ(center->account()->name, "Ann\n");

  // A failure lands in the problem line and the next success clears it. A rename is a direct
  // call: a remote sign-out answer passes on without removing anything.
  server.signOutRemotely();
  pane->newName = "Ann";
  pane->saveName();
  runTasks();
  EXPECT_EQ(pane->problem(), "This Mac was signed out on another device.");
  EXPECT_TRUE(center->isSignedIn());
  // The log would hold "drive removed" if the rename had taken the centre's path for a remote
  // sign-out.
  EXPECT_TRUE(log.empty());
}

TEST_F(AccountPaneModelTest, DeletingFollowsWhereTheDriveLives) {
  signIn();
  config = driveOn(bucket());
  pane->deleteTapped();
  EXPECT_TRUE(pane->askingToDelete());
  EXPECT_EQ(pane->deleteDialogTitle(), "Delete your Brevanto account?");
  EXPECT_EQ(pane->deleteDialogMessage(),
            "Your account is deleted and this computer is signed out. This cannot be undone. The "
            "files in the drive on this computer are not kept in your account and are not "
            "touched.");
  config = driveOn(accountStorage(kAccountID));  // read when the dialog is drawn
  EXPECT_EQ(pane->deleteDialogMessage(),
            "Your account and all the files stored in it are deleted for good, and this "
            "computer is signed out. This cannot be undone.");

  EXPECT_TRUE(pane->emptyEnabled());
  // Emptying depends on the mounted drive as well, and the model asks again on each call.
  mounted = false;
  EXPECT_FALSE(pane->emptyEnabled());
  // Leaves a failure message behind, so the empty problem line at the end shows that it does not
  // outlast the deletion.
  pane->emptyingFinished("Some of Recently Deleted could not be emptied. Try again in a moment.");
  server.setDeletionRounds(3);
  pane->confirmDelete();
  EXPECT_FALSE(pane->askingToDelete());
  runTasks();
  EXPECT_TRUE(server.accountDeleted());
  // Three rounds and the request that finishes make 3 + 1 = 4, all within one runTasks.
  EXPECT_EQ(requestsTo("DELETE", "/api/account"), 4);
  EXPECT_EQ(log, std::vector<std::string>{std::string("deleted ") + kAccountID});
  EXPECT_EQ(pane->problem(), std::nullopt);
  EXPECT_FALSE(pane->signedIn());
}

TEST_F(AccountPaneModelTest, ARemoteSignOutTakesOpenSheetsAway) {
  signIn();
  pane->editName();
  pane->openContact();
  // No tasks are run afterwards: the pane closes its sheets during this call.
  center->handleRemoteSignOut();
  EXPECT_FALSE(pane->signedIn());
  EXPECT_FALSE(pane->renaming());
  EXPECT_FALSE(pane->addingContact());
  // Signing in again from the pane starts from a clean pane.
  pane->signIn();
  signIn();
  EXPECT_FALSE(pane->renaming());
  EXPECT_FALSE(pane->addingContact());
}

TEST_F(AccountPaneModelTest, TasksOfAClosedPaneWriteNothing) {
  signIn();
  // Makes the rename fail, so the task has a message it would put in the pane's problem line.
  server.signOutRemotely();
  pane->newName = "Ann";
  pane->saveName();
  pane.reset();
  runTasks();  // would write into a pane that is gone
  // The request still goes out once, because the queue belongs to the fixture and outlives the
  // pane; only the result is dropped.
  EXPECT_EQ(requestsTo("PATCH", "/api/account"), 1);
}

}  // namespace
}  // namespace brevanto
