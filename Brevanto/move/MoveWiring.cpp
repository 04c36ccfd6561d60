/*
 * Connects the move centre to its surroundings by filling structs of functions and values.
 * moveNeighbours wraps the drive manager and the account centre, capturing them without owning
 * them; giveMoveHooks goes the other way and lets the account pane ask the centre through a weak
 * pointer. With a `background` runner, unmounting and mounting also get a split form: begin on the
 * calling thread, run the job on a worker, then finish and answer on the main thread.
 */
#include "Brevanto/move/MoveWiring.h"

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/move/MoveProblemText.h"
#include "DriveCore/account/AccountRefusal.h"
#include "DriveCore/platform/Places.h"

namespace brevanto {

namespace {

// Made as an exception_ptr because the storage calls report through their `done` callback; the
// refusal is handed over there and not thrown at the caller.
std::exception_ptr signedOut() {
  return std::make_exception_ptr(
      drive::AccountRefusal(drive::AccountRefusal::Reason::signedOut, "Sign in again."));
}

}  // namespace

MoveCenter::Neighbours moveNeighbours(
    DriveManager& manager, AccountCenter* account, std::function<void(std::function<void()>)> post,
    std::function<void(std::function<void()> work, std::function<void()> done)> background) {
  MoveCenter::Neighbours n;
  n.config = [&manager] { return manager.config(); };
  n.status = [&manager] { return manager.status(); };
  n.mounted = [&manager] { return manager.mounted(); };
  n.refreshStatus = [&manager] { manager.refreshStatus(); };
  n.updateConfig = [&manager](const drive::DriveConfig& config) { manager.updateConfig(config); };
  n.unmount = [&manager] { return manager.unmount(); };
  n.mountDrive = [&manager] { return manager.mountDrive(); };
  // Without a runner, unmountLater and mountLater stay empty, and only the direct unmount and
  // mountDrive are there to call.
  if (background) {
    n.unmountLater = [&manager, background](std::function<void(bool)> answer) {
      const std::optional<DriveManager::UnmountJob> job = manager.beginUnmount();
      // No job means there is nothing to run, and the answer is false at once.
      if (!job) return answer(false);
      // Shared by the two closures: the worker writes it and the main thread reads it. It needs no
      // lock, since `done` runs only after `work` has ended.
      auto result = std::make_shared<CommandResult>();
      // The worker gets its own copy of the job and calls the runner through the class, so it does
      // not touch `manager`; only finishUnmount does, back on the main thread.
      background([job = *job, result] { *result = DriveManager::runUnmountJob(job); },
                 [&manager, job = *job, result, answer] {
                   answer(manager.finishUnmount(job, *result));
                 });
    };
    n.mountLater = [&manager, background](std::function<void(bool)> answer) {
      bool answered = false;
      // Unlike unmounting, a mount without a job can still have succeeded: beginMount leaves its
      // verdict in `answered`, and that is passed on.
      const std::optional<DriveManager::MountJob> job = manager.beginMount(answered);
      if (!job) return answer(answered);
      auto run = std::make_shared<DriveManager::MountRun>();
      background([job = *job, run] { *run = DriveManager::runMount(job); },
                 [&manager, job = *job, run, answer] { answer(manager.finishMount(job, *run)); });
    };
  }
  n.account = [account]() -> std::optional<drive::Account> {
    return account ? account->account() : std::nullopt;
  };
  n.refreshAccount = [account](std::function<void()> then) {
    // `then` runs even without an account, so a caller waiting for the refresh still goes on.
    if (!account) return then();
    account->refresh(std::move(then));
  };
  n.canUseStorage = [account](const std::string& word, MoveCenter::Done done) {
    if (!account) return done(signedOut());
    account->canUseStorage(word, std::move(done));
  };
  n.useStorage = [account](const std::string& word, MoveCenter::Done done) {
    if (!account) return done(signedOut());
    account->useStorage(word, std::move(done));
  };
  n.post = std::move(post);
  return n;
}

MoveCenter::Environment moveEnvironment(const DriveManager& manager,
                                        std::shared_ptr<const drive::SecretStore> secrets,
                                        std::string site, bool commandRun) {
  MoveCenter::Environment environment;
  environment.stateDir = manager.stateDir();
  environment.cacheDir = manager.places().cacheHome() / drive::Places::appFolderName;
  environment.secrets = std::move(secrets);
  environment.site = std::move(site);
  environment.commandRun = commandRun;
  return environment;
}

void giveMoveHooks(AccountPaneModel::Surroundings& surroundings, std::weak_ptr<MoveCenter> center) {
  // The centre is locked afresh on each call and held only for its length, so the pane does not
  // keep it alive. Once it is gone the answer is "not moving".
  surroundings.isMoving = [center] {
    const auto held = center.lock();
    return held && held->isMoving();
  };
  surroundings.showMoveSheet = [center] {
    if (const auto held = center.lock()) held->setSheetShown(true);
  };
  // Returns the text to show when following fails, and nothing on success. A centre that is gone
  // counts as a failure with its own text.
  surroundings.follow = [center](const drive::DriveConfig::Backend& to,
                                 std::optional<std::uint64_t> quota) -> std::optional<std::string> {
    const auto held = center.lock();
    if (!held) return std::string(MoveCenter::noDriveText);
    // The centre reports failure by throwing, while the pane expects a text, so standard
    // exceptions are translated here.
    try {
      held->follow(to, std::nullopt, quota);
    } catch (const std::exception& error) {
      return moveProblemText(error);
    }
    return std::nullopt;
  };
}

}  // namespace brevanto
