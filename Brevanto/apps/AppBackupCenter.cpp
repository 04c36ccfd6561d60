/*
 * Keeps daily backups of the apps' data on the mounted drive and restores them, also from another
 * computer's backup. Once started, a timer runs tick(), which re-reads what the drive holds, backs
 * up when one is due, takes up restores left waiting and offers a first restore once. Surveys,
 * backups and restores go through offMain(), which works in the background and brings the outcome
 * back through environment_.post, where the state is changed and published. working_ and
 * restoring_ each keep a second job of their kind from starting. Choices and waiting restores live
 * in the preferences, so they outlast a run, while waiting_ is kept in memory.
 */
#include "Brevanto/apps/AppBackupCenter.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "DriveCore/platform/Places.h"
#include "DriveCore/platform/Preferences.h"
#include "DriveCore/space/DiskMapper.h"
#include "DriveCore/space/SpaceCleanError.h"

namespace brevanto {
namespace {

namespace fs = std::filesystem;

// std::unique drops neighbouring duplicates only, so the sort has to come first.
std::vector<std::string> sortedUnique(std::vector<std::string> list) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

std::string countText(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// A file that is missing or cannot be read gives an empty string, which matches none of the values
// onMainsPower() looks for.
std::string readLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

}  // namespace

// Each entry of `supplies` is a folder with the files "type", "online" and "scope". A connected
// charger decides at once; a battery is only noted, since a charger may come later in the listing.
// A laptop with a "Battery" entry and a "Mains" entry whose "online" is 0 gives false. A computer
// with no battery, or no such folder at all, counts as powered.
bool onMainsPower(const fs::path& supplies) {
  std::error_code error;
  bool battery = false;
  for (fs::directory_iterator entries(supplies, error), end; !error && entries != end;
       entries.increment(error)) {
    const std::string type = readLine(entries->path() / "type");
    if ((type == "Mains" || type == "USB") && readLine(entries->path() / "online") == "1")
      return true;
    // A mouse's or a headset's battery does not power the computer.
    if (type == "Battery" && readLine(entries->path() / "scope") != "Device") battery = true;
  }
  return !battery;
}

// The chosen name in `machineInfo` comes first, then the host name, then a fixed text, so the
// result is not empty.
std::string computerName(const fs::path& machineInfo) {
  std::ifstream in(machineInfo);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("PRETTY_HOSTNAME=", 0) != 0) continue;
    // "PRETTY_HOSTNAME=" is 16 characters long. A matching pair of quotes around the rest is taken
    // off, so "Den" in quotes gives Den; the size check keeps a lone quote from counting as both
    // ends.
    std::string value = line.substr(16);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (!value.empty()) return value;
  }
  // The buffer starts zeroed and its last byte is not offered to gethostname, so even a name cut
  // short stays terminated.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return host;
  return "This Computer";
}

// Starts empty and is returned by reference, so that whoever makes the app's center can put it
// here.
std::shared_ptr<AppBackupCenter>& AppBackupCenter::shared() {
  static std::shared_ptr<AppBackupCenter> center;
  return center;
}

// Fills in what follows from the computer alone. The preferences, the mount, the threads, the
// timers and the check for running apps are left to the caller; the preferences must be set before
// make(), as the constructor reads them.
AppBackupCenter::Environment AppBackupCenter::standardParts(const drive::Places& places) {
  Environment environment;
  environment.home = places.home();
  std::vector<std::string> folders = drive::DiskMapper::standardDesktopEntryFolders();
  environment.applications.assign(folders.begin(), folders.end());
  environment.keepBefore = places.appData() / "Before Restore";
  environment.temporary = places.cacheHome();
  environment.now = [] { return std::chrono::system_clock::now(); };
  environment.onPower = [] { return onMainsPower(); };
  environment.computerName = [] { return computerName(); };
  // The folders are copied into the function, which outlives this call.
  environment.isInstalled = [folders](const std::string& id) {
    return drive::DiskMapper::desktopEntryExists(folders, id);
  };
  return environment;
}

// The center has to be owned by a shared_ptr from the start, because start() and offMain() call
// shared_from_this().
std::shared_ptr<AppBackupCenter> AppBackupCenter::make(Environment environment) {
  return std::shared_ptr<AppBackupCenter>(new AppBackupCenter(std::move(environment)));
}

// enabled_ is read through environment_, as the parameter has been moved from by then;
// environment_ must therefore stay declared before enabled_. Without a stored choice the backup is
// off.
AppBackupCenter::AppBackupCenter(Environment environment)
    : environment_(std::move(environment)),
      enabled_(environment_.preferences->getBool(onKey, false)) {}

std::shared_ptr<AppBackupCenter> AppBackupCenter::sample(
    SampleState state, std::shared_ptr<drive::Preferences> preferences) {
  Environment environment;
  environment.preferences = std::move(preferences);
  environment.mounted = [mounted = state.mounted] { return mounted; };
  environment.mountPoint = [] { return fs::path(); };
  environment.now = [] { return std::chrono::system_clock::now(); };
  environment.onPower = [] { return true; };
  environment.isAppRunning = [](const std::string&) { return false; };
  environment.isInstalled = [installed = state.installed](const std::string& id) {
    return installed.count(id) != 0;
  };
  environment.computerName = [] { return std::string("This Computer"); };
  // A sample runs nothing: its jobs are dropped.
  environment.post = [](std::function<void()>) {};
  environment.background = [](std::function<void()>) {};
  environment.after = [](std::chrono::seconds, std::function<void()>) {};
  environment.every = [](std::chrono::seconds, std::function<void()>) {};
  environment.showBackupSettings = [] {};
  auto center = make(std::move(environment));
  // Replaces what the constructor read from the preferences.
  center->enabled_ = state.enabled;
  center->working_ = state.working;
  center->candidates_ = std::move(state.candidates);
  center->notFound_ = std::move(state.notFound);
  center->manifest_ = std::move(state.manifest);
  center->backups_ = std::move(state.backups);
  center->waiting_ = std::move(state.waiting);
  center->problem_ = std::move(state.problem);
  center->restoredNote_ = std::move(state.restoredNote);
  // From here refresh() returns early, so the given manifest and backups are not replaced by a
  // look at a drive.
  center->sample_ = true;
  return center;
}

void AppBackupCenter::publish() {
  if (changed) changed();
}

// `then` gets either a result or a failure text, the other being empty. Result cannot be deduced
// from the lambdas passed in, so callers name it. The job holds the center itself, so it lives
// until the outcome is posted.
template <class Result>
void AppBackupCenter::offMain(
    std::function<Result()> work,
    std::function<void(std::optional<Result>, std::optional<std::string>)> then) {
  auto self = shared_from_this();
  environment_.background([self, work = std::move(work), then = std::move(then)] {
    std::optional<Result> result;
    std::optional<std::string> failure;
    try {
      result = work();
    } catch (const drive::SpaceCleanError& error) {
      failure = error.description();
    } catch (const std::exception& error) {
      failure = error.what();
    }
    self->environment_.post([then, result = std::move(result), failure] { then(result, failure); });
  });
}

// Switching on does not wait for the next tick: a backup starts at once if checkDue() finds one
// due.
void AppBackupCenter::setEnabled(bool on) {
  enabled_ = on;
  try {
    environment_.preferences->setBool(onKey, on);
  } catch (const std::exception&) {
    // The switch still holds for this run; the next change tries to store it again.
  }
  publish();
  if (on) checkDue();
}

void AppBackupCenter::setWantsRestore(bool wants) {
  wantsRestore_ = wants;
  publish();
}

void AppBackupCenter::start() {
  if (started_) return;
  started_ = true;
  // The timers hold the center weakly; a strong pointer in the repeating one would keep it alive
  // for good.
  std::weak_ptr<AppBackupCenter> weak = shared_from_this();
  environment_.every(checkEvery, [weak] {
    if (auto self = weak.lock()) self->tick();
  });
  environment_.after(firstCheck, [weak] {
    if (auto self = weak.lock()) self->tick();
  });
}

// refresh() goes first, because checkDue() compares against manifest_ and the two steps after it
// search backups_.
void AppBackupCenter::tick() {
  if (!environment_.mounted()) return;
  refresh();
  checkDue();
  restorePending();
  offerOnce();
}

void AppBackupCenter::refresh() {
  if (sample_ || !environment_.mounted()) return;
  const drive::AppBackup backup = makeBackup();
  manifest_ = backup.manifestHere();
  backups_ = backup.backups();
  publish();
}

// Without a manifest of this computer a backup is due right away; otherwise the last one must be
// at least dailyGap old.
void AppBackupCenter::checkDue() {
  if (!enabled_ || working_ || !environment_.mounted() || !environment_.onPower()) return;
  if (manifest_ && environment_.now() - manifest_->at < dailyGap) return;
  backUpNow(std::nullopt);
}

void AppBackupCenter::loadCandidates() {
  const drive::AppBackup backup = makeBackup();
  auto self = shared_from_this();
  // A failed survey leaves the earlier lists in place and is not shown as a problem.
  offMain<drive::AppBackup::Survey>([backup] { return backup.survey(); },
                                    [self](auto found, auto) {
                                      if (!found) return;
                                      self->candidates_ = std::move(found->candidates);
                                      self->notFound_ = std::move(found->notFound);
                                      self->publish();
                                    });
}

// Two lists hold the exceptions to two defaults. A candidate with offBecause is off unless listed
// under onAnywayKey; one without it is on unless listed under offKey.
bool AppBackupCenter::isIncluded(const drive::AppDataCandidate& candidate) const {
  if (candidate.offBecause)
    return contains(environment_.preferences->getStringList(onAnywayKey, {}), candidate.bundleID);
  return !contains(environment_.preferences->getStringList(offKey, {}), candidate.bundleID);
}

std::vector<drive::AppDataCandidate> AppBackupCenter::includedCandidates() const {
  std::vector<drive::AppDataCandidate> included;
  for (const auto& candidate : candidates_)
    if (isIncluded(candidate)) included.push_back(candidate);
  return included;
}

// Computers are told apart by name alone, so a manifest under a name this computer no longer has
// counts as another's.
std::vector<drive::AppBackupManifest> AppBackupCenter::backupsOfOtherMacs() const {
  std::vector<drive::AppBackupManifest> others;
  const std::string here = thisMacName();
  for (const auto& manifest : backups_)
    if (manifest.mac != here) others.push_back(manifest);
  return others;
}

void AppBackupCenter::setIncluded(const drive::AppDataCandidate& candidate, bool on) {
  publish();
  const char* key = candidate.offBecause ? onAnywayKey : offKey;
  // The list records departures from the default: an ordinary app is listed when switched off, one
  // with offBecause when switched on.
  const bool listed = candidate.offBecause ? on : !on;
  std::vector<std::string> list = environment_.preferences->getStringList(key, {});
  std::erase(list, candidate.bundleID);
  if (listed) list.push_back(candidate.bundleID);
  try {
    environment_.preferences->setStringList(key, sortedUnique(std::move(list)));
  } catch (const std::exception&) {
    // Nothing stored: the row shows the stored state again at its next drawing.
  }
  // Switching an app off also has its archive on the drive forgotten, which needs the drive
  // mounted.
  if (!on && environment_.mounted()) {
    try {
      makeBackup().forget(candidate.bundleID);
    } catch (const std::exception&) {
      // The switch is what counts; the archive goes at the next forget or stays harmlessly.
    }
  }
  refresh();
  // refresh() returns without publishing when the drive is not mounted, and the switch must be
  // redrawn then too.
  publish();
}

// `only` narrows the run to those bundle IDs; without it every included candidate is packed. A
// call during a running backup is dropped, not queued.
void AppBackupCenter::backUpNow(const std::optional<std::vector<std::string>>& only) {
  if (working_ || !environment_.mounted()) return;
  working_ = true;
  problem_.reset();
  publish();
  const drive::AppBackup backup = makeBackup();
  auto self = shared_from_this();
  auto pack = [self, backup, only] {
    // Chosen when pack runs, after a survey if one was needed, so the fresh candidates count. An
    // app named in `only` but switched off is still left out.
    std::vector<drive::AppDataCandidate> chosen = self->includedCandidates();
    if (only) std::erase_if(chosen, [&](const auto& c) { return !contains(*only, c.bundleID); });
    self->offMain<drive::AppBackup::BackUpResult>(
        [backup, chosen] {
          drive::CancellationToken never;
          return backup.backUp(chosen, never);
        },
        [self, only, chosen](auto result, auto failure) {
          if (result) {
            self->manifest_ = result->manifest;
            if (only) {
              // A narrowed run speaks for its own apps alone. With mail and notes waiting and a
              // run for mail, mail goes and notes stays; if mail is reported open again, it is put
              // back. A full run replaces the whole set below.
              for (const auto& c : chosen) self->waiting_.erase(c.bundleID);
              self->waiting_.insert(result->open.begin(), result->open.end());
            } else {
              self->waiting_ = std::set<std::string>(result->open.begin(), result->open.end());
            }
          } else {
            self->problem_ = failure;
          }
          self->working_ = false;
          self->publish();
          // Reads the backups from the drive again, so that the list includes the one just made.
          self->refresh();
        });
  };
  // Before the first survey there is nothing to choose from, so one runs first.
  if (!candidates_.empty()) return pack();
  offMain<drive::AppBackup::Survey>([backup] { return backup.survey(); },
                                    [self, pack](auto found, auto) {
                                      if (found) {
                                        self->candidates_ = std::move(found->candidates);
                                        self->notFound_ = std::move(found->notFound);
                                      }
                                      // Runs after a failed survey too: working_ is already set,
                                      // and it is pack's outcome that clears it.
                                      pack();
                                    });
}

// waiting_ holds the apps the last backup reported open. If a backup is running now, the call does
// nothing and the app stays in waiting_.
void AppBackupCenter::appDidQuit(const std::optional<std::string>& bundleID) {
  if (bundleID && enabled_ && waiting_.count(*bundleID))
    backUpNow(std::vector<std::string>{*bundleID});
}

void AppBackupCenter::restoreApps(const std::vector<drive::BackedUpApp>& apps,
                                  const drive::AppBackupManifest& from) {
  if (restoring_) return;
  restoring_ = true;
  problem_.reset();
  publish();
  // Apps not installed here are not handed to the restore; their IDs are stored as waiting once it
  // succeeds.
  std::vector<drive::BackedUpApp> installed;
  std::vector<std::string> notInstalled;
  for (const auto& app : apps) {
    if (isInstalled(app.bundleID))
      installed.push_back(app);
    else
      notInstalled.push_back(app.bundleID);
  }
  const drive::AppBackup backup = makeBackup();
  auto self = shared_from_this();
  // The job takes copies of the apps and of `from`, which may refer into backups_, a list
  // refresh() replaces.
  offMain<drive::AppBackup::RestoreResult>(
      [backup, installed, from] {
        drive::CancellationToken never;
        return backup.restore(installed, from, never);
      },
      [self, notInstalled, mac = from.mac](auto result, auto failure) {
        // On failure the stored waiting list is left as it was, so restorePending() tries its apps
        // again at a later tick.
        if (!result) {
          self->problem_ = failure;
          self->restoring_ = false;
          self->publish();
          return;
        }
        auto pending = self->readPending();
        // With mail and notes waiting, mail restored, music not installed and maps open, the list
        // becomes maps, music, notes. An empty list is removed with its key, so no computer is
        // stored without waiting apps.
        std::vector<std::string> list = pending[mac];
        std::erase_if(list, [&](const std::string& id) { return contains(result->restored, id); });
        list.insert(list.end(), notInstalled.begin(), notInstalled.end());
        list.insert(list.end(), result->open.begin(), result->open.end());
        list = sortedUnique(std::move(list));
        if (list.empty())
          pending.erase(mac);
        else
          pending[mac] = list;
        try {
          self->environment_.preferences->setStringListMap(pendingKey, pending);
        } catch (const std::exception&) {
          // The waiting apps are named in the note; the next restore stores them again.
        }
        // Reads, for example, "3 apps restored · 1 waiting until quit · 2 once installed"; the
        // last two parts appear only when their count is not zero.
        std::string note = countText(result->restored.size(), "app", "apps") + " restored";
        if (!result->open.empty())
          note += " \u00B7 " + std::to_string(result->open.size()) + " waiting until quit";
        if (!notInstalled.empty())
          note += " \u00B7 " + std::to_string(notInstalled.size()) + " once installed";
        self->restoredNote_ = note;
        self->restoring_ = false;
        self->publish();
      });
}

void AppBackupCenter::restorePending() {
  if (restoring_) return;
  for (const auto& [mac, ids] : readPending()) {
    const auto source = std::find_if(backups_.begin(), backups_.end(),
                                     [&mac = mac](const auto& manifest) { return manifest.mac == mac; });
    // That computer's backup is not among those last read; its apps stay stored as waiting.
    if (source == backups_.end()) continue;
    std::vector<drive::BackedUpApp> apps;
    // Apps still not installed are passed over and stay waiting. One that is open is tried,
    // reported open and stored again, so it comes round at later ticks until it has been quit.
    for (const auto& app : source->apps)
      if (contains(ids, app.bundleID) && isInstalled(app.bundleID)) apps.push_back(app);
    if (apps.empty()) continue;
    restoreApps(apps, *source);
    // One computer at a time: restoring_ is set now, so the others have their turn at later ticks.
    return;
  }
}

// Meant for a computer with no backup of its own while the drive holds another's. The offer is
// marked as made before it is shown, so later ticks and launches do not repeat it.
void AppBackupCenter::offerOnce() {
  if (manifest_ || backupsOfOtherMacs().empty() ||
      environment_.preferences->getBool(offeredKey, false))
    return;
  try {
    environment_.preferences->setBool(offeredKey, true);
  } catch (const std::exception&) {
    // Offering again at a later launch is better than never offering.
  }
  wantsRestore_ = true;
  publish();
  environment_.showBackupSettings();
}

std::map<std::string, std::vector<std::string>> AppBackupCenter::readPending() const {
  return environment_.preferences->stringListMapValue(pendingKey)
      .value_or(std::map<std::string, std::vector<std::string>>{});
}

// Both makeBackup() and backupsOfOtherMacs() take the name from here; if they differed, this
// computer's own backups would pass for another's.
std::string AppBackupCenter::thisMacName() const {
  const std::string name = environment_.computerName();
  return name.empty() ? "This Computer" : name;
}

// Built anew for each use, so the mount point and the computer's name are the current ones. Jobs
// carry their own copy into the background.
drive::AppBackup AppBackupCenter::makeBackup() const {
  drive::AppBackupOptions options(environment_.home, environment_.mountPoint(), thisMacName(),
                                  environment_.keepBefore);
  options.applications = environment_.applications;
  options.temporary = environment_.temporary;
  options.isRunning = environment_.isAppRunning;
  options.now = environment_.now;
  return drive::AppBackup(std::move(options));
}

}  // namespace brevanto
