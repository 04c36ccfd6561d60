// The set-up's state and actions over a real drive manager and account centre against the fake
// account server: which step shows and its number, the sign-in gate, where the window closes
// itself, and the sentence each failure shows.
#include <gtest/gtest.h>

#include "Brevanto/setup/LoginItem.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/config/DriveSecrets.h"
#include "DriveCore/platform/Preferences.h"
#include "setup/SetupFixture.h"

namespace testing_setup {
namespace {

using brevanto::SetupModel;

// Sets the flags directly instead of going through the actions, so the table checks only how a
// step is chosen from state. An own bucket adds one step and moves the later ones along: the code
// step is 1 of 5 on the account's storage and 2 of 6 with a bucket. Steps outside the count, such
// as name, ask and open, have number 0.
TEST_F(SetupFixture, StepTableAndStepNumbers) {
  struct Case {
    const char* name;
    std::function<void(SetupModel&)> state;
    const char* step;
    int number, count;
  };
  const std::vector<Case> cases = {
      {"nothing yet", [](SetupModel&) {}, "name", 0, 5},
      {"own bucket", [](SetupModel& m) { m.own = true; }, "bucket", 1, 6},
      {"code, account", [](SetupModel& m) { m.newCode = "A-B"; }, "code", 1, 5},
      {"code, own",
       [](SetupModel& m) {
         m.newCode = "A-B";
         m.own = true;
       },
       "code", 2, 6},
      {"ai",
       [](SetupModel& m) {
         m.newCode = "A";
         m.codeSaved = true;
       },
       "ai", 2, 5},
      {"choices", [](SetupModel& m) { m.codeSaved = m.askedAboutAI = true; }, "choices", 3, 5},
      {"space", [](SetupModel& m) { m.codeSaved = m.askedAboutAI = m.askedChoices = true; },
       "space", 4, 5},
      {"space, own",
       [](SetupModel& m) { m.own = m.codeSaved = m.askedAboutAI = m.askedChoices = true; }, "space",
       5, 6},
      {"ask", [](SetupModel& m) { m.accountHasDrive = true; }, "ask", 0, 5},
      {"open", [](SetupModel& m) { m.accountHasDrive = m.byCode = true; }, "open", 0, 5},
      // The saved code wins over everything before it.
      {"saved over own", [](SetupModel& m) { m.own = m.codeSaved = true; }, "ai", 3, 6},
  };
  for (const Case& c : cases) {
    // A new model for each row, because the rows only switch flags on and would otherwise add up.
    auto model = makeModel();
    model->started = true;
    c.state(*model);
    EXPECT_EQ(model->step(), c.step) << c.name;
    const SetupModel::Card card = model->card();
    EXPECT_EQ(card.step, c.number) << c.name;
    EXPECT_EQ(card.count, c.count) << c.name;
  }
  auto model = makeModel();
  EXPECT_EQ(model->stepNumber("open"), 0);
  // An unknown name gives the same 0 as a step without a number, so 0 does not tell the two apart.
  EXPECT_EQ(model->stepNumber("nothing"), 0);
}

// The gate depends on the account centre, while the name and bucket fields belong to the model.
// Signing out therefore only covers the current step, and signing in again shows it with its
// fields as they were.
TEST_F(SetupFixture, SignInGateKeepsWhatWasTyped) {
  auto model = makeModel();
  model->appeared();
  EXPECT_EQ(model->page(), SetupModel::Page::signIn);  // before the welcome page
  signIn();
  // The centre must hold the account before this call, since the model looks there to decide
  // whether the gate opens.
  model->signInDone();
  EXPECT_EQ(model->page(), SetupModel::Page::step);  // the welcome page is skipped
  EXPECT_EQ(model->step(), "name");
  EXPECT_TRUE(closed.empty());

  model->volumeName = "Work";
  model->useOwnStorage();
  model->bucket.endpoint = "https://s3.example.com";
  center->forget();  // signed out while the bucket step shows
  // Forgetting the account does not change the page by itself here; the model is told through this
  // call.
  model->accountChanged();
  EXPECT_EQ(model->page(), SetupModel::Page::signIn);
  signIn();
  model->signInDone();
  EXPECT_EQ(model->step(), "bucket");
  EXPECT_EQ(model->volumeName, "Work");
  EXPECT_EQ(model->bucket.endpoint, "https://s3.example.com");

  // An action that needs the account goes to sign-in instead of failing.
  center->forget();
  // This time accountChanged is not called, so the action itself has to notice that the account is
  // gone. The count of bucket tests staying at 0 shows that it does so before any work starts.
  model->connectBucket();
  EXPECT_TRUE(model->signingIn);
  EXPECT_FALSE(model->problem());
  EXPECT_EQ(bucketTests, 0);

  // A command run (the renderer) never gates.
  brevanto::SetupModel::Links rendering = links();
  rendering.commandRun = true;
  auto still = makeModel(rendering);
  still->appeared();
  EXPECT_EQ(still->page(), SetupModel::Page::welcome);
}

TEST_F(SetupFixture, WindowClosesOnlyWhereTheSetUpEnds) {
  // Signing in on a computer that has a drive closes the window.
  signIn();
  // A local store is enough here: what matters is that the manager already has a drive when the
  // sign-in ends.
  manager->setUpDrive("Work", drive::DriveConfig::Local{"store"}, std::nullopt, std::nullopt);
  auto model = makeModel();
  model->signInDone();
  EXPECT_EQ(closed, std::vector<std::string>{"setup"});

  closed.clear();
  model->finishInMainWindow();
  // The window is opened first and the section shown after it, and the shared list keeps that
  // order.
  EXPECT_EQ(opened, (std::vector<std::string>{"main", "main/freeUp"}));
  EXPECT_EQ(closed, std::vector<std::string>{"setup"});
  closed.clear();
  model->finishInFileManager();
  // The file manager is given the mount point, where the user's files appear, not the state
  // folder.
  EXPECT_EQ(shown, std::vector<fs::path>{manager->mountPoint()});
  EXPECT_EQ(closed, std::vector<std::string>{"setup"});
}

// Making a drive and mounting it are two separate actions. createDrive stores the configuration
// and key and stops at the code step; savedCode then makes the first mount attempt. A mount that
// fails there must not hold the user on the code step, because the drive already exists and the
// manager reports the failure itself.
TEST_F(SetupFixture, CreateDriveOnTheAccountStorage) {
  signIn();
  auto model = makeModel();
  model->started = true;
  model->volumeName = "  Work ";
  model->createDrive();
  ASSERT_FALSE(model->problem()) << *model->problem();
  ASSERT_TRUE(model->newCode);
  EXPECT_EQ(model->step(), "code");
  ASSERT_TRUE(manager->config());
  EXPECT_EQ(manager->config()->volumeName, "Work");
  // std::get throws when the backend is of another kind, so this also checks that the account's
  // storage was chosen and not a bucket or a local folder.
  EXPECT_EQ(std::get<drive::AccountStorageConfig>(manager->config()->backend).accountID,
            center->account()->id);
  // The code on the page must be the one the manager can give again later; a different one would
  // leave the user with a saved code that opens nothing.
  EXPECT_EQ(*model->newCode, manager->recoveryCode());
  EXPECT_EQ(program->runs, 0);  // the code step mounts, not the making
  EXPECT_TRUE(closed.empty());

  // "I Saved It" mounts and goes on to the smart features, mounted or not.
  program->refuses = true;
  model->savedCode();
  EXPECT_EQ(program->runs, 1);
  EXPECT_EQ(model->step(), "ai");
  EXPECT_TRUE(manager->message());  // the manager reports the failed mount
  EXPECT_FALSE(model->problem());
}

// Each row signs in, arranges the world, acts on a started model, and names the step and sentence
// left on the page. An empty problem means the action went through and the step is where it led.
// In the rows with a sentence the model stays on a step where the user can correct the input or
// try again.
TEST(SetupActions, EachActionsFailureSentence) {
  struct Case {
    const char* name;
    std::function<void(SetupWorld&)> arrange;
    std::function<void(SetupModel&)> act;
    std::optional<std::string> problem;
    const char* step;
  };
  // The rows put an object under either catalog/head or c/1 and get the same open step, so the
  // name of the object does not matter for finding a drive in the account's storage.
  const std::vector<Case> cases = {
      {"storage holds a drive: ask, which this build answers with the code",
       [](SetupWorld& w) { w.server.putObject("catalog/head", "x"); },
       [](SetupModel& m) { m.createDrive(); }, std::nullopt, "open"},
      {"already have one, but the storage is empty", [](SetupWorld&) {},
       [](SetupModel& m) { m.haveDrive(); },
       "Your account has no drive yet. Name one here to make it.", "name"},
      {"already have one, and it is there", [](SetupWorld& w) { w.server.putObject("c/1", "x"); },
       [](SetupModel& m) { m.haveDrive(); }, std::nullopt, "open"},
      {"own storage goes to the bucket step without a call",
       [](SetupWorld& w) {
         auto account = drive::Account::fromJSON(w.server.accountJSON());
         account.storage = "own";
         w.server.setAccountJSON(account.toJSON());
         // Changing the server's account does not reach the centre until it refreshes. After this
         // the model can see from the centre alone that the account uses its own storage, which is
         // why the next line may cut the site off.
         w.center->refresh();
         w.site = "http://127.0.0.1:9";  // no call may reach it now
       },
       [](SetupModel& m) { m.createDrive(); }, std::nullopt, "bucket"},
      {"already have one in own storage: the bucket step opens",
       [](SetupWorld& w) {
         auto account = drive::Account::fromJSON(w.server.accountJSON());
         account.storage = "own";
         w.server.setAccountJSON(account.toJSON());
         w.center->refresh();
       },
       [](SetupModel& m) {
         m.haveDrive();
         EXPECT_TRUE(m.restoring);
       },
       std::nullopt, "bucket"},
      {"signed out from another device", [](SetupWorld& w) { w.server.signOutRemotely(); },
       [](SetupModel& m) { m.createDrive(); },
       "This computer is no longer signed in. Sign in again in Settings, under Account.", "name"},
      {"unreachable", [](SetupWorld& w) { w.site = "http://127.0.0.1:9"; },
       [](SetupModel& m) { m.haveDrive(); },
       "Could not reach the storage: Could not connect to the server.", "name"},
      {"a drive set up meanwhile",
       [](SetupWorld& w) {
         // The manager gets a drive behind the model's back, so the refusal comes from the manager
         // when createDrive reaches it, not from a check of the page.
         w.manager->setUpDrive("Old", drive::DriveConfig::Local{"s"}, std::nullopt, {});
       },
       [](SetupModel& m) { m.createDrive(); }, "A drive is already set up", "name"},
      {"a code with typing mistakes", [](SetupWorld& w) { w.server.putObject("c/1", "x"); },
       [](SetupModel& m) {
         m.haveDrive();
         m.recoveryInput = "not a code";
         m.openDrive();
       },
       "That recovery code is not valid. Check it for typing mistakes.", "open"},
      {"the code of another drive",
       [](SetupWorld& w) {
         w.server.putObject("c/1", "x");
         // The catalog opens with this key, while the code typed below belongs to another one. The
         // code is well formed, so it passes the typing check and fails only when the catalog is
         // decrypted, hence a different sentence from the row above.
         w.drivesKey = drive::MasterKey::generate();
       },
       [](SetupModel& m) {
         m.haveDrive();
         m.recoveryInput = std::string(drive::MasterKey::generate().recoveryCode().view());
         m.openDrive();
       },
       "That recovery code does not match this storage.", "open"},
      {"a bucket that already holds a drive, for a new one",
       [](SetupWorld& w) { w.bucketHoldsDrive = true; },
       [](SetupModel& m) {
         // Choosing own storage only moves to the bucket step; the bucket is tried in
         // connectBucket. The same flag that stops a new drive here is what an opening needs, so
         // the answer depends on whether the user is restoring.
         m.useOwnStorage();
         m.connectBucket();
       },
       "That bucket already holds a drive. Use an empty bucket, or open that drive with \u201cI "
       "already have a drive\u201d.",
       "bucket"},
      {"a new drive in a bucket while the account's storage holds one",
       [](SetupWorld& w) { w.server.putObject("catalog/head", "x"); },
       [](SetupModel& m) {
         // The bucket itself is empty here. The refusal comes from the object in the account's
         // storage, since going on would leave that drive behind while the account moves to the
         // bucket.
         m.useOwnStorage();
         m.connectBucket();
       },
       "Your account already has a drive in Brevanto Storage. Open it with \u201cI already have "
       "a drive\u201d, then move it in Settings \u203a Account.",
       "bucket"},
      {"opening from an empty bucket", [](SetupWorld&) {},
       [](SetupModel& m) {
         m.own = m.restoring = true;
         // This is not a valid code either, yet the sentence is about the bucket: whether the
         // bucket holds a drive is settled before the code is read.
         m.recoveryInput = "x";
         m.connectBucket();
       },
       "There is no drive in that bucket. Check the bucket\u2019s name, or go back and make a new "
       "drive.",
       "bucket"},
      {"a bucket that refuses the keys",
       [](SetupWorld& w) {
         // Held as an exception pointer so that the link throws it with its own type, and the
         // model can pick the sentence from the 403 status.
         w.bucketFailure = std::make_exception_ptr(drive::BlobError::http(403, "AccessDenied"));
       },
       [](SetupModel& m) {
         m.useOwnStorage();
         m.connectBucket();
       },
       "The bucket refused the keys (403). Check the access key, secret key and that the key may "
       "read and write this bucket.",
       "bucket"},
      {"the account server refuses own storage",
       [](SetupWorld& w) {
         auto account = drive::Account::fromJSON(w.server.accountJSON());
         account.canUseOwnStorage = false;
         // Unlike the rows that change the storage, this one does not refresh the centre. The
         // model still holds the older account, so the refusal has to come from the server when
         // the model asks to use own storage.
         w.server.setAccountJSON(account.toJSON());
       },
       [](SetupModel& m) {
         m.useOwnStorage();
         m.connectBucket();
       },
       "This account cannot use that storage.", "bucket"},
  };
  for (const Case& c : cases) {
    // A world for each row keeps stored secrets, server objects and drives from reaching the next
    // one.
    SetupWorld world;
    world.signIn();
    // Must come after signing in, because some rows change or end that session, and before the
    // model is made, because its links copy the site.
    c.arrange(world);
    auto model = world.makeModel();
    model->started = true;
    model->volumeName = "Work";
    // Filled in for every row, so a bucket action fails for the arranged reason and not for a
    // missing field. The empty second field is the region, which may be left out.
    model->bucket = {"https://s3.example.com", "", "drive", "key", "secret"};
    c.act(*model);
    EXPECT_EQ(model->problem(), c.problem) << c.name;
    EXPECT_EQ(model->step(), std::string(c.step)) << c.name;
    // A working flag left set would make the model ignore the next press, and the user could not
    // try again.
    EXPECT_FALSE(model->working()) << c.name;
    EXPECT_TRUE(world.closed.empty()) << c.name;
    // The row left out has a drive of its own, put there by its arrangement, so the check for no
    // drive cannot hold for it.
    if (c.problem && std::string(c.name) != "a drive set up meanwhile") {
      // A failed step stores nothing: no configuration, no key of a half-made drive.
      EXPECT_FALSE(world.manager->hasDrive()) << c.name;
      // At most one item, not exactly one, since a row may also end without a session.
      EXPECT_TRUE(world.secrets->items().size() <= 1u) << c.name;  // the session only
    }
  }
}

// Follows an opening to its end: the code is read, the catalog restored, the drive mounted, its
// folder shown and the window closed. No code, smart features or choices step comes in between, as
// it does for a new drive.
TEST_F(SetupFixture, OpeningWithTheCodeMountsShowsAndCloses) {
  signIn();
  // This object is what makes createDrive go to the open step instead of making a second drive.
  server.putObject("catalog/head", "x");
  drivesKey = drive::MasterKey::generate();
  auto model = makeModel();
  model->started = true;
  model->createDrive();
  ASSERT_EQ(model->step(), "open");
  model->recoveryInput = "   ";
  EXPECT_FALSE(model->card().canGo);  // only white space
  // Lower case, no dashes, a line break: the key reader takes it as typed.
  std::string typed;
  // The cast keeps std::tolower defined, since a negative char passed to it is not.
  for (char c : std::string(drivesKey->recoveryCode().view()))
    if (c != '-') typed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  model->recoveryInput = typed.substr(0, 20) + "\n" + typed.substr(20);
  EXPECT_TRUE(model->card().canGo);
  model->openDrive();
  ASSERT_FALSE(model->problem()) << *model->problem();
  ASSERT_TRUE(manager->config());
  // The size limit comes from the signed-in account, not from anything typed on the page.
  EXPECT_EQ(manager->config()->quotaBytes,
            static_cast<std::uint64_t>(center->account()->quotaBytes));
  EXPECT_TRUE(manager->mounted());
  EXPECT_EQ(shown, std::vector<fs::path>{manager->mountPoint()});
  EXPECT_EQ(closed, std::vector<std::string>{"setup"});
  EXPECT_FALSE(model->working());
}

// The drive is usable once its configuration and keys are stored, so a mount that fails afterwards
// does not undo the opening or keep the window open. Only showing the folder is left out, because
// nothing is mounted there.
TEST_F(SetupFixture, OpeningFromAnOwnBucketClosesEvenWhenTheMountFails) {
  signIn();
  drivesKey = drive::MasterKey::generate();
  bucketHoldsDrive = true;
  program->refuses = true;
  auto model = makeModel();
  model->started = true;
  // The account's storage is empty, so this leaves the sentence that there is no drive yet. The
  // check after connectBucket therefore also shows that an earlier problem is cleared by an action
  // that works.
  model->haveDrive();  // the account still uses the service's storage
  model->own = model->restoring = true;
  // Spaces and tabs around pasted values are cut off before use: the bucket becomes drive and the
  // access key becomes key. The region is a single space, so it counts as empty and becomes auto.
  model->bucket = {"https://s3.example.com", " ", " drive ", " key\t", "secret "};
  model->recoveryInput = std::string(drivesKey->recoveryCode().view());
  ASSERT_TRUE(model->card().canGo);
  model->connectBucket();
  ASSERT_FALSE(model->problem()) << *model->problem();
  ASSERT_TRUE(manager->config());
  const auto& config = std::get<drive::S3Config>(manager->config()->backend);
  EXPECT_EQ(config.bucket, "drive");
  EXPECT_EQ(config.region, "auto");
  // The keys are read from the secret store under the drive's ID; they are kept there, apart from
  // the backend's settings checked above.
  EXPECT_EQ(drive::DriveSecrets(*secrets, manager->config()->driveID).s3Credentials().accessKey,
            "key");
  EXPECT_EQ(center->account()->storage, "own");  // told to the server, kept here
  EXPECT_TRUE(shown.empty());                    // not mounted: nothing to show
  EXPECT_EQ(closed, std::vector<std::string>{"setup"});
}

TEST_F(SetupFixture, ANewDriveInAnOwnBucketCountsSixSteps) {
  signIn();
  auto model = makeModel();
  model->started = true;
  model->useOwnStorage();
  // A plain http address on the local network is accepted as an endpoint, here with the region
  // left empty.
  model->bucket = {"http://192.168.1.20:9000", "", "drive", "key", "secret"};
  model->connectBucket();
  ASSERT_FALSE(model->problem()) << *model->problem();
  EXPECT_EQ(model->step(), "code");
  // The bucket step was 1, so the code step is 2 of 6; on the account's storage it would be 1 of
  // 5.
  EXPECT_EQ(model->card().step, 2);
  EXPECT_EQ(model->card().count, 6);
  EXPECT_EQ(center->account()->storage, "own");
  model->bucketBack();  // the code step does not go back, but back clears own
  // A recovery code that has been made keeps the code step in front whatever own says, so going
  // back cannot hide a code the user has not saved yet.
  EXPECT_EQ(model->step(), "code");
}

TEST_F(SetupFixture, TheBucketStepSaysWhereTheKeysAreKept) {
  for (const bool inFile : {false, true}) {
    // New links on each pass, since the model takes them over by move.
    auto l = links();
    l.keysInFile = inFile;
    EXPECT_EQ(makeModel(std::move(l))->bucketFooter(),
              std::string("Works with S3 storage; tested with Cloudflare R2. ") +
                  (inFile ? "Your keys stay in a file only you can read on this computer."
                          : "Your keys stay in this computer\u2019s keyring."));
  }
}

// With work queued, the state between a press and its outcome can be seen. The first press queues
// one piece of work and sets the working flag; later presses, of the same button or another,
// return without queueing. Otherwise two drives could be in the making at once.
TEST_F(SetupFixture, WhileWorkingTheButtonIsBusyAndASecondPressDoesNothing) {
  signIn();
  queueWork = true;
  auto model = makeModel();
  model->started = true;
  model->createDrive();
  EXPECT_TRUE(model->working());
  EXPECT_EQ(model->card().go, "Creating\u2026");
  EXPECT_TRUE(model->card().busy);
  model->createDrive();
  model->haveDrive();
  EXPECT_EQ(queued.size(), 1u);
  runQueued();
  EXPECT_FALSE(model->working());
  EXPECT_EQ(model->step(), "code");

  // Work that comes back after the window went still finishes the manager's part.
  model->savedCode();
  // A weak pointer shows whether the queued work keeps the model alive for good, without itself
  // keeping it alive.
  std::weak_ptr<SetupModel> gone = model;
  model.reset();
  // The mount belongs to the manager, which outlives the window, so it must be done even though
  // nobody is left to see the step change. Once the queue is empty nothing may hold the model any
  // more.
  runQueued();
  EXPECT_TRUE(gone.expired());
  EXPECT_TRUE(manager->mounted());
}

// Five switches on the page decide ten stored keys. Search and pictures work without the model;
// everything else also needs it. In the third row, with no model, only searchInsideFiles and
// aiPictures end up true although every switch but the model is on. In the second row, with names
// and pictures off, the names switch takes five keys with it, while aiWhats and aiRules stay on.
TEST_F(SetupFixture, SmartFeaturesWriteTheTenKeys) {
  // One preferences file serves all the rows, so each row must write every key, the false ones
  // too. The last row would find searchInsideFiles still true from the third if turning all off
  // merely skipped it.
  drive::Preferences prefs(fs::path(home.path()) / "prefs.json");
  struct Case {
    bool model, search, names, pictures, whats;
    bool turnAllOff;
  };
  // The order must match the list of expected values below, which is compared by position.
  const char* keys[] = {
      "searchInsideFiles", "aiEnabled",  "smartSuggestions", "aiNames", "aiTidy",
      "aiPlaces",          "aiReadText", "aiPictures",       "aiWhats", "aiRules"};
  for (const Case& c : std::vector<Case>{{true, true, true, true, true, false},
                                         {true, true, false, false, true, false},
                                         {false, true, true, true, true, false},
                                         {true, true, true, true, true, true}}) {
    int content = 0, pictures = 0;
    std::vector<bool> rules;
    auto l = links();
    l.preferences = &prefs;
    l.contentIndexUpdate = [&] { ++content; };
    l.pictureIndexUpdate = [&] { ++pictures; };
    // The tenth key is written through this link rather than by the page itself, so the rules
    // feature learns of the change at once. The recorded calls show it is told exactly once for
    // each press, also when the value is off.
    l.setRulesEnabled = [&](bool on) {
      rules.push_back(on);
      prefs.setBool("aiRules", on);
    };
    l.modelAvailability = [&] {
      return c.model ? brevanto::ModelAvailability::available
                     : brevanto::ModelAvailability::deviceNotEligible;
    };
    auto model = makeModel(l);
    // The switches that need the model start on only where it is available.
    EXPECT_EQ(model->smartNames, c.model);
    EXPECT_EQ(model->smartUnavailable(), !c.model);
    model->smartSearch = c.search;
    model->smartNames = c.names;
    model->smartPictures = c.pictures;
    model->smartWhats = c.whats;
    if (c.turnAllOff)
      model->turnAllOff();
    else
      model->smartContinue();
    EXPECT_EQ(model->step(), "name");  // no code saved in this fixture: the flag moved on
    EXPECT_TRUE(model->askedAboutAI);
    const bool m = c.model && !c.turnAllOff;
    const bool off = c.turnAllOff;
    const std::vector<bool> expected = {
        !off && c.search, m && c.search, m && c.names,       m && c.names, m && c.names,
        m && c.names,     m && c.names,  !off && c.pictures, m && c.whats, m && c.whats};
    for (std::size_t i = 0; i < 10; ++i)
      EXPECT_EQ(prefs.boolValue(keys[i]), expected[i])
          << keys[i] << " case " << c.model << c.names << c.turnAllOff;
    // The same counts hold in every row, turning all off included: an index has to hear that its
    // feature went off just as it hears that it went on.
    EXPECT_EQ(content, 2);
    EXPECT_EQ(pictures, 1);
    EXPECT_EQ(rules, std::vector<bool>{expected[9]});
  }
}

TEST_F(SetupFixture, SmartWarningOnAComputerWithoutTheModel) {
  auto l = links();
  l.modelAvailability = [] { return brevanto::ModelAvailability::deviceNotEligible; };
  auto model = makeModel(l);
  // No modelReason link is set, so this sentence is the model's own for a device that cannot run
  // it.
  EXPECT_EQ(model->smartWarning(), "This computer cannot run the on-device model.");
  EXPECT_FALSE(model->smartWarningOffersChoice());
  brevanto::NoModel none;
  EXPECT_EQ(brevanto::modelUnavailableReason(none), "This computer cannot run the on-device model.");
  // A command run with --ai-off shows the unavailable state on a computer with the model.
  l.modelAvailability = [] { return brevanto::ModelAvailability::available; };
  l.commandRun = true;
  // The switch counts only in a command run. With commandRun false again and aiOff still true, the
  // features are available.
  l.aiOff = true;
  EXPECT_TRUE(makeModel(l)->smartUnavailable());
  l.commandRun = false;
  EXPECT_FALSE(makeModel(l)->smartUnavailable());
}

// The page says what is really the case, and its button chooses a model file: one that can
// be used turns the features that need it on.
TEST_F(SetupFixture, SmartWarningSaysWhatIsTheCaseAndItsButtonChoosesAModelFile) {
  using brevanto::ModelAvailability;
  const std::string place = "/home/ann/.local/share/com.orvane.drive/model.gguf";
  struct Case {
    ModelAvailability availability;
    std::optional<std::string> reason;
    std::string warning;
    bool offersChoice;
  };
  // A reason given by the link is shown word for word; without one the state's own sentence is
  // used. The button is offered for a missing or unusable file, which choosing another can cure,
  // and not where waiting or other hardware is needed.
  const Case cases[] = {
      {ModelAvailability::notEnabled,
       "Put an on-device model (a GGUF file) at " + place + " first.",
       "Put an on-device model (a GGUF file) at " + place + " first.", true},
      {ModelAvailability::other, "\u201c" + place + "\u201d is not a model file: it is not in the GGUF format.",
       "\u201c" + place + "\u201d is not a model file: it is not in the GGUF format.", true},
      {ModelAvailability::modelNotReady, std::nullopt,
       "The on-device model is still getting ready on this computer. Try again in a while.", false},
      {ModelAvailability::deviceNotEligible, "This computer cannot run the on-device model.",
       "This computer cannot run the on-device model.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    auto l = links();
    l.modelAvailability = [&c] { return c.availability; };
    l.modelReason = [&c] { return c.reason; };
    int chosen = 0;
    // Returning false stands for a user who closes the file dialog without choosing, so nothing
    // may turn on.
    l.chooseModelFile = [&] {
      ++chosen;
      return false;
    };
    auto model = makeModel(l);
    EXPECT_TRUE(model->smartUnavailable());
    EXPECT_EQ(model->smartWarning(), c.warning);
    EXPECT_EQ(model->smartWarningOffersChoice(), c.offersChoice);
    model->chooseModelFile();
    // The model checks for itself whether a choice is offered. Calling the action in the other
    // states must not reach the link, even if something other than the button calls it.
    EXPECT_EQ(chosen, c.offersChoice ? 1 : 0);
    EXPECT_FALSE(model->smartNames);
  }
  // A file chosen that the model can use: its features go on, as on a computer that had one.
  ModelAvailability now = ModelAvailability::notEnabled;
  // The links read the availability by reference, so the change made during the choice is seen
  // only because the model asks again after the link returns true. A value remembered from when
  // the model was made would leave the features off.
  auto l = links();
  l.modelAvailability = [&] { return now; };
  l.modelReason = [] { return std::optional<std::string>("Put one in place first."); };
  l.chooseModelFile = [&] {
    now = ModelAvailability::available;
    return true;
  };
  auto model = makeModel(l);
  EXPECT_FALSE(model->smartNames);
  model->chooseModelFile();
  EXPECT_FALSE(model->smartUnavailable());
  EXPECT_TRUE(model->smartNames);
  EXPECT_TRUE(model->smartWhats);
}

// The choices are applied when the user continues, not as each one is switched. The same model
// continues twice with opposite choices, which shows that off is carried out too: the entry is
// removed and the speed goes back to full.
TEST_F(SetupFixture, LastChoicesOpenAtLoginAndUploadSpeed) {
  manager->setUpDrive("Work", drive::DriveConfig::Local{"store"}, std::nullopt, std::nullopt);
  // The autostart folder does not exist yet, so registering also has to make it.
  brevanto::LoginItem item(fs::path(home.path()) / "autostart", "/usr/bin/Brevanto", "Brevanto");
  auto l = links();
  l.loginItem = &item;
  bool serverThere = true;
  l.notificationsAvailable = [&] { return serverThere; };
  auto model = makeModel(l);
  model->readNotificationSetting();
  EXPECT_TRUE(model->notificationsOn);
  model->gentle = true;
  model->choicesContinue();
  // opensAtLogin was not touched before this, so it is on unless the user turns it off.
  EXPECT_EQ(item.status(), brevanto::LoginItem::Status::enabled);
  EXPECT_EQ(manager->uploadSpeed().kind, brevanto::DriveManager::SpeedKind::gentle);
  EXPECT_TRUE(model->askedChoices);

  model->opensAtLogin = false;
  model->gentle = false;
  model->choicesContinue();
  EXPECT_EQ(item.status(), brevanto::LoginItem::Status::notRegistered);
  EXPECT_EQ(manager->uploadSpeed().kind, brevanto::DriveManager::SpeedKind::full);

  // A file where the autostart folder should be: one log line, and the step goes on.
  std::ofstream(fs::path(home.path()) / "autostart-file") << "x";
  brevanto::LoginItem blocked(fs::path(home.path()) / "autostart-file", "/usr/bin/Brevanto",
                              "Brevanto");
  l.loginItem = &blocked;
  // Without a notification service, asking leaves the switch off instead of promising messages
  // that cannot be shown.
  serverThere = false;
  auto other = makeModel(l);
  other->askForNotifications();
  EXPECT_FALSE(other->notificationsOn);
  other->choicesContinue();
  EXPECT_TRUE(other->askedChoices);
  // The list covers the whole test, so this also shows that the two earlier passes logged nothing.
  ASSERT_EQ(logged.size(), 1u);
  // A search that may start only at position 0 checks the beginning of the line; the error text
  // after it is left open.
  EXPECT_EQ(logged[0].rfind("open at login: ", 0), 0u) << logged[0];

  // A command run does not read the notification setting.
  l.commandRun = true;
  serverThere = true;
  auto rendering = makeModel(l);
  rendering->readNotificationSetting();
  EXPECT_FALSE(rendering->notificationsOn);
}

}  // namespace
}  // namespace testing_setup

namespace testing_setup {
namespace {

// Calls the manager directly, without a model or a signed-in account, so the secret store starts
// empty and anything found in it later was left by the opening. The failure is timed to come after
// the key and catalog are in place, when there is something to undo.
TEST_F(SetupFixture, AnOpeningThatFailsLateLeavesNothingBehind) {
  drivesKey = drive::MasterKey::generate();
  const std::string code(drivesKey->recoveryCode().view());
  const drive::AccountStorageConfig storage{server.site(), "account-1"};
  // Another drive is set up while the catalog comes down: its config.json must stay, and the
  // opening must take its key and catalog with it.
  duringRestore = [](const fs::path& stateDir) { std::ofstream(stateDir / "config.json") << "{}"; };
  try {
    manager->restoreWithRecoveryCode("Work", storage, std::nullopt, code, 5);
    ADD_FAILURE() << "the opening went through";
  } catch (const drive::DriveError& error) {
    EXPECT_EQ(error.message(), "A drive is already set up");
  }
  // One restore proves the opening got as far as the catalog, so the empty store and missing file
  // below come from cleaning up and not from an early refusal.
  EXPECT_EQ(restores, 1);
  EXPECT_TRUE(secrets->items().empty());
  EXPECT_FALSE(fs::exists(stateDir() / "catalog.sqlite"));
  // The clean-up may remove only what this opening wrote. This file belongs to the other drive,
  // and deleting the whole state folder would destroy that drive's set-up.
  EXPECT_TRUE(fs::exists(stateDir() / "config.json"));
  // With that config.json there, the next opening is refused before anything is stored.
  EXPECT_THROW(manager->restoreWithRecoveryCode("Work", storage, std::nullopt, code, 5),
               drive::DriveError);
  // Still 1: the second call was refused before the catalog was asked for.
  EXPECT_EQ(restores, 1);
}

}  // namespace
}  // namespace testing_setup
