/*
 * Drives the set-up from sign-in to a mounted drive and the last choices. Where the user stands is
 * not stored as such: page and step derive it from a handful of flags, and the actions move on by
 * setting those flags. Slow calls go through background in two halves: the work half uses copies
 * and a shared result, and the done half applies the outcome to the model. A new drive goes from
 * setUpDrive to the code step and is mounted by savedCode; an existing one is restored, adopted
 * and mounted in one run, after which the window is asked to close.
 */
#include "Brevanto/setup/SetupModel.h"

#include <syslog.h>

#include <cerrno>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/account/CodeText.h"
#include "Brevanto/ideas/SuggestKinds.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/StorageProblemText.h"
#include "Brevanto/move/MoveProblemText.h"
#include "Brevanto/setup/LoginItem.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/people/DeviceApproval.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto {

namespace {

// A step's place in its list is the number its card carries. "bucket" shifts what follows: "code"
// is 1 with account storage and 2 with an own bucket.
const std::vector<std::string> kAccountSteps = {"name", "code", "ai", "choices", "space"};
const std::vector<std::string> kOwnSteps = {"name", "bucket", "code", "ai", "choices", "space"};

constexpr const char* kNoDriveYet = "Your account has no drive yet. Name one here to make it.";
constexpr const char* kNoDriveInBucket =
    "There is no drive in that bucket. Check the bucket\u2019s name, or go back and make a new "
    "drive.";
constexpr const char* kBucketHoldsDrive =
    "That bucket already holds a drive. Use an empty bucket, or open that drive with \u201cI "
    "already have a drive\u201d.";

bool blankAfterTrim(const std::string& text) {
  return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

}  // namespace

std::shared_ptr<SetupModel> SetupModel::make(DriveManager& manager, AccountCenter& account,
                                             Links links, std::string appName) {
  // The model has to be owned by a shared pointer, because the background steps keep it alive
  // through shared_from_this, which throws on an object that no shared pointer owns.
  return std::make_shared<SetupModel>(manager, account, std::move(links), std::move(appName));
}

SetupModel::SetupModel(DriveManager& manager, AccountCenter& account, Links links,
                       std::string appName)
    : manager_(manager), account_(account), links_(std::move(links)), appName_(std::move(appName)) {
  volumeName = appName_;
  // A missing availability callback counts as an available model, here and in applySmartFeatures;
  // smartWarning reads the same absence as an ineligible device.
  const bool modelAvailable =
      !links_.modelAvailability || links_.modelAvailability() == ModelAvailability::available;
  smartNames = modelAvailable;
  smartWhats = modelAvailable;
  lastSignedIn_ = account_.isSignedIn();
}

// ---- what shows

SetupModel::Page SetupModel::page() const {
  // The order decides: a removed computer shows its notice even while signingIn is set, and
  // signingIn hides whatever step the flags stand at, which shows again once it is cleared.
  if (account_.removedRemotely()) return Page::removedMac;
  if (signingIn) return Page::signIn;
  if (!started && !newCode && !codeSaved) return Page::welcome;
  return Page::step;
}

std::string SetupModel::step() const {
  // The flags pile up, so the latest stage is tested first. After a new drive in an own bucket,
  // `own` and `newCode` are both set and "code" must win; once savedCode adds `codeSaved`, the
  // last three steps win over it.
  if (codeSaved && !askedAboutAI) return "ai";
  if (codeSaved && !askedChoices) return "choices";
  if (codeSaved) return "space";
  if (newCode) return "code";
  if (own) return "bucket";
  if (!accountHasDrive) return "name";
  if (byCode) return "open";
  return "ask";
}

int SetupModel::stepNumber(const std::string& key) const {
  const auto& list = own ? kOwnSteps : kAccountSteps;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i] == key) return static_cast<int>(i);
  // "open" and "ask" are in neither list and get 0 here; card sets their numbers itself.
  return 0;
}

int SetupModel::stepCount() const {
  return static_cast<int>((own ? kOwnSteps : kAccountSteps).size());
}

bool SetupModel::nameIsValid() const {
  // A name of blanks trims to nothing and is refused, as is one with a slash, such as "a/b".
  const std::string name = trimSpacesAndTabs(volumeName);
  return !name.empty() && name.find('/') == std::string::npos;
}

std::string SetupModel::bucketFooter() const {
  return brevanto::bucketFooter(links_.keysInFile);
}

std::string SetupModel::codeBoxDrive() const {
  return manager_.config() ? manager_.config()->volumeName : volumeName;
}

bool SetupModel::smartUnavailable() const {
  if (links_.commandRun && links_.aiOff) return true;
  return links_.modelAvailability && links_.modelAvailability() != ModelAvailability::available;
}

std::string SetupModel::smartWarning() const {
  // The adapter's view asks for this sentence on each read, also when the model is available, so
  // that state must yield one too.
  const ModelAvailability now =
      links_.modelAvailability ? links_.modelAvailability() : ModelAvailability::deviceNotEligible;
  if (now == ModelAvailability::deviceNotEligible)
    return *unavailableSentence(ModelAvailability::deviceNotEligible);
  // "--ai-off" shows a computer with no model file in place.
  if (now == ModelAvailability::available) return *unavailableSentence(ModelAvailability::notEnabled);
  if (auto why = links_.modelReason ? links_.modelReason() : std::nullopt) return *why;
  return *unavailableSentence(now);
}

bool SetupModel::smartWarningOffersChoice() const {
  if (!links_.modelAvailability || !links_.chooseModelFile) return false;
  const ModelAvailability now = links_.modelAvailability();
  return now != ModelAvailability::deviceNotEligible && now != ModelAvailability::modelNotReady;
}

void SetupModel::chooseModelFile() {
  if (!smartWarningOffersChoice() || !links_.chooseModelFile()) return;
  // Availability is asked again, since the chosen file may still not give a usable model. The test
  // above has made sure that the callback exists.
  if (links_.modelAvailability() == ModelAvailability::available) smartNames = smartWhats = true;
}

SetupModel::Card SetupModel::card() const {
  Card c;
  const std::string key = step();
  c.step = stepNumber(key);
  c.count = stepCount();
  // Busy follows working_ unless a step below overrides it; the last three steps do, as they start
  // no waiting work of their own.
  c.busy = working_;
  if (key == "name") {
    c.title = "Name your drive";
    c.text =
        "Files are encrypted on this computer first. The storage only ever holds scrambled "
        "pieces with random names.";
    c.go = working_ ? "Creating\u2026" : "Create Drive";
    c.canGo = nameIsValid();
    c.other = "I already have a drive";
  } else if (key == "bucket") {
    c.title = restoring ? "Open your drive on this computer" : "Connect your bucket";
    c.text = restoring ? "Your drive is in your own bucket. Enter the bucket, its key and the "
                         "drive\u2019s recovery code."
                       : "Make a bucket with your provider first, and a key that can read and "
                         "write it.";
    c.go = working_ ? "Connecting\u2026" : "Connect";
    c.canGo = nameIsValid() && bucket.isComplete() && (!restoring || !recoveryInput.empty());
    c.other = "How to make a bucket";
  } else if (key == "open" || key == "ask") {
    // These two steps are in neither list, so they are given the first place of five, the length
    // of the account list.
    c.step = 0;
    c.count = 5;
    c.title = "Open your drive on this computer";
    c.text =
        "Your account already has a drive. Enter its recovery code to open it here. The code is "
        "the key to your files, and only you have it.";
    c.go = working_ ? "Opening\u2026" : "Open Drive";
    c.canGo = nameIsValid() && !blankAfterTrim(recoveryInput);
    if (canAsk()) c.other = "Ask my other computer instead";
  } else if (key == "code") {
    c.title = "Save your recovery code";
    c.text =
        "The only way to open your files on another computer, or on this one after a reset. We "
        "cannot see it or reset it.";
    c.go = working_ ? "Opening\u2026" : "I Saved It";
    c.canGo = true;
  } else if (key == "ai") {
    c.title = "Smart features on this computer";
    c.text =
        "The on-device model and text recognition, working on this computer. Nothing is sent "
        "anywhere.";
    c.go = "Continue";
    c.busy = false;
    c.canGo = true;
    c.other = "Turn All Off";
  } else if (key == "choices") {
    c.title = "A few last choices";
    c.text = "You can change any of these later in Settings.";
    c.go = "Continue";
    c.busy = false;
    c.canGo = true;
  } else {
    c.title = "Your drive is in the file manager";
    c.text = "Anything you put in it is uploaded and stops taking room on this computer.";
    c.go = "Look for Space";
    c.busy = false;
    c.canGo = true;
    c.other = "Not now";
  }
  return c;
}

// ---- the window's life

void SetupModel::appeared() {
  lastSignedIn_ = account_.isSignedIn();
  if (!lastSignedIn_ && !links_.commandRun) enterSignIn();
}

void SetupModel::accountChanged() {
  const bool now = account_.isSignedIn();
  // Acts on a change alone, so repeated polls with the same answer leave the user's step in peace.
  // A sign-in is just recorded; signInDone is what clears signingIn.
  if (now == lastSignedIn_) return;
  lastSignedIn_ = now;
  if (!now) enterSignIn();
}

void SetupModel::signInDone() {
  signingIn = false;
  started = true;
  lastSignedIn_ = account_.isSignedIn();
  // With a drive already set up, signing in was all that was left to do.
  if (manager_.hasDrive() && links_.closeWindow) links_.closeWindow("setup");
}

void SetupModel::enterSignIn() {
  // The callback fires on entry alone; a second call while the pages are up does not start them
  // anew.
  if (!signingIn && links_.signInStarts) links_.signInStarts();
  signingIn = true;
}

void SetupModel::signInAgain() {
  // Cleared first, because page tests the removal before signingIn and would go on showing the
  // notice.
  account_.clearRemovedRemotely();
  enterSignIn();
}

// ---- plumbing

void SetupModel::background(std::function<void()> work, std::function<void()> done) {
  // Without a background callback both halves run here, one after the other, before the caller
  // goes on. So callers set working_ and clear problem_ before this call, not after it, or they
  // would undo what `done` has set. Nothing here catches what `work` throws, which is why the
  // usage, bucket and restore steps keep the exception in a result.
  if (links_.background) {
    links_.background(std::move(work), std::move(done));
    return;
  }
  work();
  done();
}

void SetupModel::fail(const std::exception_ptr& error) {
  // Does not redraw by itself: a background step follows it with finishWorking, and openDrive's
  // early return leaves the redraw to its caller.
  problem_ = moveProblemText(error);
  working_ = false;
}

void SetupModel::finishWorking() {
  working_ = false;
  if (changed) changed();
}

void SetupModel::note(const std::string& line) const {
  if (links_.log)
    links_.log(line);
  else
    syslog(LOG_NOTICE, "%s", line.c_str());
}

std::optional<drive::AccountStorageConfig> SetupModel::accountStorage() const {
  if (!account_.account()) return std::nullopt;
  return drive::AccountStorageConfig{links_.site, account_.account()->id};
}

std::uint64_t SetupModel::accountQuota() const {
  const std::int64_t quota = account_.account() ? account_.account()->quotaBytes : 0;
  // A negative quota becomes 0; cast as it is, -1 would turn into 18446744073709551615.
  return quota < 0 ? 0 : static_cast<std::uint64_t>(quota);
}

void SetupModel::mountThen(std::function<void(bool)> then) {
  bool answer = false;
  auto job = manager_.beginMount(answer);
  // No job means beginMount has settled the matter and `answer` holds the outcome; otherwise
  // runMount works on a copy of the job and finishMount takes its result back into the manager.
  // Either way `then` is called once, possibly before mountThen returns.
  if (!job) {
    then(answer);
    return;
  }
  auto run = std::make_shared<DriveManager::MountRun>();
  auto self = shared_from_this();
  background([job = *job, run] { *run = DriveManager::runMount(job); },
             [self, job = *job, run, then = std::move(then)] {
               then(self->manager_.finishMount(job, *run));
             });
}

// ---- the name step

void SetupModel::createDrive() {
  if (working_) return;
  const auto& account = account_.account();
  if (!account) {
    enterSignIn();
    return;
  }
  if (account->isOwnStorage()) {
    own = true;
    return;
  }
  working_ = true;
  problem_.reset();
  const drive::AccountStorageConfig storage = *accountStorage();
  // The drive is made only when the account's storage is empty. setUpDrive runs in the done half,
  // and if it throws, newCode stays unset and the step is still "name", with the problem shown.
  afterUsage(storage, [storage](SetupModel& self) {
    try {
      self.newCode = self.manager_.setUpDrive(trimSpacesAndTabs(self.volumeName), storage,
                                              std::nullopt, self.accountQuota());
    } catch (...) {
      self.fail(std::current_exception());
    }
  });
}

void SetupModel::haveDrive() {
  if (working_) return;
  const auto& account = account_.account();
  if (!account) {
    enterSignIn();
    return;
  }
  working_ = true;
  problem_.reset();
  // With own storage there is no usage to ask for: the bucket step opens the drive, and
  // `restoring` turns its texts and its work to that.
  if (account->isOwnStorage()) {
    restoring = true;
    own = true;
    working_ = false;
    return;
  }
  const drive::AccountStorageConfig storage = *accountStorage();
  afterUsage(storage, [](SetupModel& self) { self.problem_ = kNoDriveYet; });
}

void SetupModel::afterUsage(const drive::AccountStorageConfig& storage,
                            std::function<void(SetupModel&)> whenEmpty) {
  struct Result {
    std::uint64_t used = 0;
    std::exception_ptr failure;
  };
  auto result = std::make_shared<Result>();
  auto self = shared_from_this();
  background(
      [result, storage, usedBytes = links_.usedBytes] {
        try {
          result->used = usedBytes(storage);
        } catch (...) {
          result->failure = std::current_exception();
        }
      },
      [self, result, whenEmpty = std::move(whenEmpty)] {
        if (result->failure) {
          self->fail(result->failure);
        } else if (result->used != 0) {
          // The account's storage already holds a drive: it is opened, not made again.
          self->accountHasDrive = true;
          self->restoring = true;
          // This starts the ask or, when no ask callback exists, sets byCode, so that step gives
          // "ask" or "open".
          self->startAsking();
        } else {
          whenEmpty(*self);
        }
        // Runs after each of the three outcomes; the redraw comes last so that it sees the flags
        // they set.
        self->finishWorking();
      });
}

void SetupModel::useOwnStorage() {
  problem_.reset();
  own = true;
}

// ---- the bucket step

void SetupModel::bucketBack() {
  problem_.reset();
  restoring = false;
  // `own` selects the step list as well as the step, so going back also takes the count from 6 to
  // 5.
  own = false;
}

void SetupModel::openBucketGuide() {
  if (links_.openAddress) links_.openAddress(bucketHelpPage);
}

void SetupModel::connectBucket() {
  if (working_) return;
  const auto& account = account_.account();
  if (!account) {
    enterSignIn();
    return;
  }
  working_ = true;
  problem_.reset();
  // What the work needs, copied now: the model's fields belong to the main thread.
  struct Job {
    BucketDetails details;
    std::string name;
    std::string code;
    bool restoring = false;
    bool accountOwn = false;
    drive::AccountStorageConfig storage;
  };
  struct Result {
    std::optional<BucketTest> tested;
    std::optional<drive::DriveConfig> opened;
    std::optional<drive::Account> account;  // the account after it chose own storage
    std::optional<std::string> sentence;    // a fixed sentence of the step
    std::exception_ptr failure;
  };
  Job job{bucket,    trimSpacesAndTabs(volumeName), recoveryInput,
          restoring, account->isOwnStorage(),       *accountStorage()};
  auto result = std::make_shared<Result>();
  auto self = shared_from_this();
  background(
      [job, result, links = links_, appName = appName_, &manager = manager_] {
        try {
          // Nothing is made or switched before the bucket has answered, and the configuration from
          // this test serves both the restore below and setUpDrive in the done half.
          result->tested = links.testBucket(job.details);
          const drive::DriveConfig::Backend backend = result->tested->config;
          if (job.restoring) {
            if (!result->tested->holdsDrive) {
              result->sentence = kNoDriveInBucket;
              return;
            }
            result->opened = manager.restoreWithRecoveryCode(
                job.name, backend, job.details.credentials(), job.code, std::nullopt);
            if (!job.accountOwn) {
              try {
                result->account = links.useStorage("own");
              } catch (const std::exception&) {
                // The drive is open; the account server learns of it next time.
              }
            }
            return;
          }
          if (result->tested->holdsDrive) {
            result->sentence = kBucketHoldsDrive;
            return;
          }
          if (!job.accountOwn) {
            // The account must be empty before it is switched to own storage: with even one byte
            // used, this stops with a sentence and useStorage is not called.
            if (links.usedBytes(job.storage) != 0) {
              result->sentence = "Your account already has a drive in " + appName +
                                 " Storage. Open it with \u201cI already have a drive\u201d, then "
                                 "move it in Settings \u203a Account.";
              return;
            }
            result->account = links.useStorage("own");
          }
        } catch (...) {
          result->failure = std::current_exception();
        }
      },
      [self, job, result] {
        // Stored ahead of the exits below, since an opened drive returns early and may come with a
        // changed account.
        if (result->account) self->account_.store(*result->account);
        if (result->failure) {
          self->fail(result->failure);
          self->finishWorking();
          return;
        }
        if (result->sentence) {
          self->problem_ = result->sentence;
          self->finishWorking();
          return;
        }
        if (result->opened) {
          // openedDrive ends the busy state itself, after the mount, so finishWorking is not
          // called here.
          self->openedDrive(*result->opened, std::nullopt);
          return;
        }
        try {
          // Uses the name copied at the press, so an edit made while the bucket was tested does
          // not reach the drive.
          self->newCode = self->manager_.setUpDrive(job.name, result->tested->config,
                                                    job.details.credentials(), std::nullopt);
        } catch (...) {
          self->fail(std::current_exception());
        }
        self->finishWorking();
      });
}

// Records the opened drive, mounts it, shows it and closes the window, mounted or not.
void SetupModel::openedDrive(const drive::DriveConfig& config,
                             const std::optional<drive::Account>& account) {
  try {
    // If adopting fails, the window stays open with the problem shown and no mount is tried.
    manager_.adoptOpenedDrive(config);
  } catch (...) {
    fail(std::current_exception());
    finishWorking();
    return;
  }
  auto self = shared_from_this();
  mountThen([self](bool mounted) {
    if (mounted && self->links_.showFolder) self->links_.showFolder(self->manager_.mountPoint());
    if (self->links_.closeWindow) self->links_.closeWindow("setup");
    self->finishWorking();
  });
}

// ---- opening an existing drive on the account's storage

void SetupModel::startAsking() {
  const auto storage = accountStorage();
  if (!storage) return;
  if (!links_.startAsking) {
    // No other computer can be asked in this build: the recovery code is the way in.
    byCode = true;
    return;
  }
  links_.startAsking(*storage, accountQuota());
}

void SetupModel::askOtherMac() {
  if (!canAsk()) return;
  byCode = false;
  problem_.reset();
  startAsking();
}

void SetupModel::useRecoveryCode() {
  // The ask is cancelled first; then byCode turns the step from "ask" to "open".
  if (links_.cancelAsking) links_.cancelAsking();
  byCode = true;
}

void SetupModel::openApproved(const drive::DevicePass& pass,
                              const drive::AccountStorageConfig& storage, std::uint64_t quota,
                              std::function<void(std::optional<std::string>)> done) {
  // The outcome goes to `done` and not to problem_: no value for success, a sentence for failure.
  // A drive may have been set up while the ask was waiting, so this is tested before the restore.
  if (manager_.hasDrive()) {
    done(storageProblemText(
        std::make_exception_ptr(drive::DriveError(EEXIST, "A drive is already set up"))));
    return;
  }
  struct Result {
    std::optional<drive::DriveConfig> opened;
    std::exception_ptr failure;
  };
  auto result = std::make_shared<Result>();
  auto self = shared_from_this();
  background(
      [result, name = pass.volumeName, storage, quota,
       code = std::string(pass.recoveryCode.view()), &manager = manager_] {
        try {
          result->opened = manager.restoreWithRecoveryCode(name, storage, std::nullopt, code, quota);
        } catch (...) {
          result->failure = std::current_exception();
        }
      },
      [self, result, done = std::move(done)] {
        if (!result->failure) {
          // A failed adoption joins a failed restore in one exit, so `done` gets one answer.
          try {
            self->manager_.adoptOpenedDrive(*result->opened);
          } catch (...) {
            result->failure = std::current_exception();
          }
        }
        if (result->failure) {
          done(storageProblemText(result->failure));
          return;
        }
        // A drive restored and adopted counts as success: `done` gets no error even when the mount
        // fails.
        self->mountThen([self, done](bool mounted) {
          if (mounted && self->links_.showFolder) self->links_.showFolder(self->manager_.mountPoint());
          if (self->links_.closeWindow) self->links_.closeWindow("setup");
          done(std::nullopt);
          if (self->changed) self->changed();
        });
      });
}

void SetupModel::openDrive() {
  if (working_) return;
  if (!account_.account()) {
    enterSignIn();
    return;
  }
  working_ = true;
  problem_.reset();
  if (manager_.hasDrive()) {
    fail(std::make_exception_ptr(drive::DriveError(EEXIST, "A drive is already set up")));
    return;
  }
  // Copied before the work starts, so typing in the fields meanwhile has no effect on it.
  const std::string name = trimSpacesAndTabs(volumeName);
  const drive::AccountStorageConfig storage = *accountStorage();
  const std::uint64_t quota = accountQuota();
  const std::string code = recoveryInput;
  struct Result {
    std::optional<drive::DriveConfig> opened;
    std::exception_ptr failure;
  };
  auto result = std::make_shared<Result>();
  auto self = shared_from_this();
  background(
      [result, name, storage, quota, code, &manager = manager_] {
        try {
          result->opened =
              manager.restoreWithRecoveryCode(name, storage, std::nullopt, code, quota);
        } catch (...) {
          result->failure = std::current_exception();
        }
      },
      [self, result] {
        if (result->failure) {
          self->fail(result->failure);
          self->finishWorking();
          return;
        }
        self->openedDrive(*result->opened, std::nullopt);
      });
}

// ---- the code step

void SetupModel::savedCode() {
  if (working_) return;
  working_ = true;
  auto self = shared_from_this();
  // A mount that fails is reported by the drive manager; the set-up goes on.
  mountThen([self](bool) {
    // Set before finishWorking, whose redraw then finds the "ai" step. It is set whether or not
    // the drive was mounted.
    self->codeSaved = true;
    self->finishWorking();
  });
}

// ---- smart features

void SetupModel::applySmartFeatures() {
  // A choice that needs the model is written as off when there is none: with smartNames on and no
  // model, "smartSuggestions" becomes false, while "aiPictures" keeps its choice.
  const bool model =
      !links_.modelAvailability || links_.modelAvailability() == ModelAvailability::available;
  drive::Preferences* preferences = links_.preferences;
  // A key that cannot be saved is logged and the rest are still written; without preferences,
  // nothing is written here.
  const auto write = [&](const char* key, bool value) {
    if (preferences == nullptr) return;
    try {
      preferences->setBool(key, value);
    } catch (const std::exception& error) {
      note(std::string("preference ") + key + " not saved: " + error.what());
    }
  };
  const auto tell = [](const std::function<void()>& update) {
    if (update) update();
  };
  write("searchInsideFiles", smartSearch);
  tell(links_.contentIndexUpdate);
  write("aiEnabled", smartSearch && model);
  write("smartSuggestions", smartNames && model);
  // Told again, because two more keys have been written since the first call.
  tell(links_.contentIndexUpdate);
  // Every suggestion kind follows the names' choice.
  for (const auto& kind : search::suggestKinds())
    write(std::string(kind.key).c_str(), smartNames && model);
  write("aiPictures", smartPictures);
  tell(links_.pictureIndexUpdate);
  write("aiWhats", smartWhats && model);
  // The rules centre writes its own key and re-arms itself; without one, the key is written
  // here so the choice is kept for it.
  if (links_.setRulesEnabled)
    links_.setRulesEnabled(smartWhats && model);
  else
    write("aiRules", smartWhats && model);
}

void SetupModel::smartContinue() {
  applySmartFeatures();
  askedAboutAI = true;
}

void SetupModel::turnAllOff() {
  // The off choices go through the same writing, so each is stored as false and not left at an
  // earlier value.
  smartSearch = smartNames = smartPictures = smartWhats = false;
  applySmartFeatures();
  askedAboutAI = true;
}

// ---- last choices

void SetupModel::readNotificationSetting() {
  if (links_.commandRun || !links_.notificationsAvailable) return;
  auto allowed = std::make_shared<bool>(false);
  auto self = shared_from_this();
  background([allowed, available = links_.notificationsAvailable] { *allowed = available(); },
             [self, allowed] {
               self->notificationsOn = *allowed;
               if (self->changed) self->changed();
             });
}

void SetupModel::askForNotifications() {
  // Linux asks no one: notifications can be shown exactly when a server takes them.
  if (!links_.notificationsAvailable) return;
  auto allowed = std::make_shared<bool>(false);
  auto self = shared_from_this();
  background([allowed, available = links_.notificationsAvailable] { *allowed = available(); },
             [self, allowed] {
               self->notificationsOn = *allowed;
               if (self->changed) self->changed();
             });
}

void SetupModel::applyChoices() {
  // The item is touched only when its state differs from the choice. A caught error is logged, and
  // the speed below is still set.
  if (links_.loginItem) {
    try {
      const bool enabled = links_.loginItem->status() == LoginItem::Status::enabled;
      if (opensAtLogin && !enabled) links_.loginItem->registerItem();
      if (!opensAtLogin && enabled) links_.loginItem->unregisterItem();
    } catch (const drive::DriveError& error) {
      note("open at login: " + error.message());
    } catch (const std::exception& error) {
      note(std::string("open at login: ") + error.what());
    }
  }
  DriveManager::UploadSpeed speed;
  speed.kind = gentle ? DriveManager::SpeedKind::gentle : DriveManager::SpeedKind::full;
  manager_.setUploadSpeed(speed);
}

void SetupModel::choicesContinue() {
  // The step moves on to "space" even when the login item could not be changed.
  applyChoices();
  askedChoices = true;
}

void SetupModel::finishInMainWindow() {
  if (links_.openWindow) links_.openWindow("main");
  // "Look for Space" leads where space is looked for, not to the page the window last showed.
  if (links_.showSection) links_.showSection("freeUp");
  if (links_.closeWindow) links_.closeWindow("setup");
}

void SetupModel::finishInFileManager() {
  if (links_.showFolder) links_.showFolder(manager_.mountPoint());
  if (links_.closeWindow) links_.closeWindow("setup");
}

}  // namespace brevanto
