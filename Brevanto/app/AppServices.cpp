/*
 * Joins the drive manager, the account centre, Google sign-in, the drive-full watcher and the
 * upload log, which reach one another through callbacks set up here. start() opens the upload log
 * at once but begins the watch only when the account refresh reports back. From then on feed()
 * passes configuration, status and account to the watcher whenever one of them differs from the
 * last set. statusPolled() drives both the watcher and the log.
 */
#include "Brevanto/app/AppServices.h"

#include "Brevanto/manager/DriveManager.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto {

namespace {

constexpr const char* kDriveScheme = "dodadoruder:";

}  // namespace

GoogleSignIn::Settings AppServices::googleSettings(const drive::Preferences& preferences,
                                                   const std::string& builtClientID) {
  // A preference counts when it holds a text with something in it.
  const auto preferred = [&](const char* key, std::string& value) {
    // clientIDOf() serves only as the test for emptiness, for the endpoints too; the stored text
    // itself is what gets used. A missing or empty preference leaves the value already in the
    // settings.
    const std::optional<std::string> stored = preferences.stringValue(key);
    if (stored && !GoogleSignIn::clientIDOf(*stored).empty()) value = *stored;
  };
  GoogleSignIn::Settings settings;
  settings.clientID = builtClientID;
  preferred("GoogleClientID", settings.clientID);
  preferred("GoogleAuthorizationEndpoint", settings.authorizationEndpoint);
  preferred("GoogleTokenEndpoint", settings.tokenEndpoint);
  return settings;
}

// links_ has to be initialised before full_ and uploadLog_, as watcherLinks() and the log's clock
// read it.
AppServices::AppServices(DriveManager& manager, const drive::SecretStore& secrets,
                         AccountPreferences& preferences, drive::AccountClient client,
                         GoogleSignIn::Settings google, Links links)
    : manager_(manager), links_(std::move(links)), full_(watcherLinks()), uploadLog_(links_.clock) {
  AccountCenter::Neighbours neighbours;
  neighbours.background = links_.background;
  neighbours.followAccount = [this](const drive::Account& account) {
    manager_.followAccount(account);
    accountChanged();
  };
  neighbours.forgetAfterRemoteSignOut = [this] {
    // The manager keeps a drive that is not the account's, or that it could not safely
    // remove; only a drive that went counts as removed.
    const bool had = manager_.hasDrive();
    manager_.forgetAfterRemoteSignOut();
    // Without `had`, a run that never had a drive would report a removal. A drive that was there
    // and was kept gives true && !true, so false.
    return had && !manager_.hasDrive();
  };
  neighbours.wantsSignIn = [this] {
    accountChanged();
    if (links_.wantsSignIn) links_.wantsSignIn();
  };
  neighbours.accountChanged = links_.accountChanged;
  account_ = std::make_unique<AccountCenter>(secrets, preferences, std::move(client),
                                             std::move(neighbours), links_.appVersion,
                                             links_.systemVersion);

  // The browser comes first: if opening it throws, no wait ticks are asked for.
  GoogleSignIn::Opener open = [this](const std::string& url) {
    if (links_.openBrowser) links_.openBrowser(url);
    if (links_.startWaitTicks) links_.startWaitTicks();
  };
  google_ = std::make_unique<GoogleSignIn>(*account_, std::move(google), std::move(open),
                                           links_.googleTransport, links_.clock);
}

AppServices::~AppServices() = default;

FullCenter::Links AppServices::watcherLinks() {
  FullCenter::Links watcher;
  watcher.clock = links_.clock;
  watcher.notifier = links_.notifier;
  watcher.commandRun = links_.commandRun;
  watcher.menuIconFull = links_.menuIconFull;
  watcher.setMenuIconFull = links_.setMenuIconFull;
  // Both run only once the watch has started, when the centre exists.
  watcher.signedOutHere = [this] { return account_->signedOutHere(); };
  watcher.refreshAccount = [this] {
    // Later, on the main thread: the watcher is in the middle of its step.
    auto refresh = [this] { account_->refresh([this] { accountChanged(); }); };
    // Without a post link the refresh starts at once, inside the watcher's step.
    if (links_.post)
      links_.post(refresh);
    else
      refresh();
  };
  return watcher;
}

void AppServices::start(std::function<void()> refreshed) {
  uploadLog_.start(UploadLog::fileFor(manager_.stateDir()), manager_.status());
  // The watch starts with the refreshed account, so that its first notice is not an old one.
  account_->refresh([this, refreshed = std::move(refreshed)] {
    full_.watch();
    feed();
    if (refreshed) refreshed();
  });
}

// The log gets each polled status once it has started, even an unchanged one that feed() drops.
void AppServices::statusPolled() {
  feed();
  if (uploadLog_.started()) uploadLog_.note(manager_.status());
}

// Returns the arguments no sign-in took, in their order and without the program name at index 0.
// An argument that begins with the drive scheme is never offered to Google, because the prefix
// test comes first and ends the condition.
std::vector<std::string> AppServices::launched(const std::vector<std::string>& arguments) {
  std::vector<std::string> left;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.rfind(kDriveScheme, 0) != 0 && google_->handleCallback(argument)) {
      accountChanged();
      continue;
    }
    left.push_back(argument);
  }
  return left;
}

// checkTimeout() may end the wait, so waiting() is asked again for the answer; false tells the
// caller to stop its timer.
bool AppServices::waitTick() {
  if (google_->waiting()) google_->checkTimeout();
  return google_->waiting();
}

void AppServices::feed() {
  if (!full_.watching()) return;
  // fed_ is empty at first, so the first feed after the watch begins always gets through. It is
  // stored before update(), so a nested feed with the same values returns at once.
  Fed now{manager_.config(), manager_.status(), account_->account()};
  if (fed_ && fed_->config == now.config && fed_->status == now.status &&
      fed_->account == now.account)
    return;
  fed_ = now;
  full_.update(now.config, now.status, now.account);
}

}  // namespace brevanto
