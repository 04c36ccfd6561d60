#include "Brevanto/apps/AppsCenter.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include "Brevanto/manager/DriveManager.h"
#include "DriveCore/appbackup/OffloadAdmin.h"
#include "DriveCore/space/DesktopEntries.h"
#include "DriveCore/appbackup/OffloadShared.h"
#include "DriveCore/appbackup/ProcWatcher.h"
#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/platform/Places.h"
#include "DriveCore/space/SpaceCleanError.h"

namespace brevanto {
namespace {

constexpr const char* kMark = "X-Brevanto-StandIn=true";

std::string userEntries() { return (drive::Places::fromEnvironment().dataHome() / "applications").string(); }
std::string appsFolder() { return drive::Places::fromEnvironment().appsFolder().string(); }

// Tells an entry written by setIcon() from one the user made, by an exact match of the mark line.
// A file that cannot be opened counts as not ours.
bool ourEntry(const std::string& file) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line == kMark) return true;
  return false;
}

}  // namespace

AppsCenter::AppsCenter(Links links) : links_(std::move(links)) {}

void AppsCenter::notify() {
  if (links_.changed) links_.changed();
}

void AppsCenter::showPanel() {
  panelShown_ = true;
  if (links_.showPanel) links_.showPanel();
}

void AppsCenter::closePanel() {
  if (panelShown_ && links_.closePanel) links_.closePanel();
  panelShown_ = false;
}

void AppsCenter::refresh() {
  offloaded_ = links_.engine()->offloaded();
  notify();
}

void AppsCenter::offload(const std::vector<drive::SpaceItem>& items) {
  // A second request during a batch is dropped, not queued.
  if (working_) return;
  problem_.reset();
  working_ = true;
  notify();
  std::vector<std::string> paths;
  for (const drive::SpaceItem& item : items) paths.push_back(item.path);
  // The member lets stop() reach the running batch; the worker keeps its own reference, so
  // resetting `job_` later does not take the token from it.
  job_ = std::make_shared<drive::CancellationToken>();
  auto token = job_;
  auto engine = links_.engine();
  auto post = links_.post;
  auto alive = alive_;
  // Posts `change` to the main thread, where it runs only while the controller lives.
  auto onMain = [this, post, alive](std::function<void(AppsCenter&)> change) {
    post([this, alive, change = std::move(change)] {
      // Checked on the main thread just before `this` is used; the worker itself only carries the
      // pointer along.
      if (!*alive) return;
      change(*this);
      notify();
    });
  };
  links_.background([engine, paths, onMain, token] {
    std::vector<std::string> errors;
    for (const std::string& path : paths) {
      if (token->isCancelled()) break;
      // Gives the row a text at once, before the engine reports its first phase.
      onMain([path](AppsCenter& c) { c.doing_[path] = "Packing"; });
      try {
        engine->offload(
            path, [&](const std::string& phase) { onMain([path, phase](AppsCenter& c) { c.doing_[path] = phase; }); },
            *token);
        onMain([path](AppsCenter& c) {
          // A success also clears the error an earlier try left for this app.
          c.failed_.erase(path);
          c.doing_.erase(path);
        });
      } catch (const drive::CancelledError&) {
        // Being stopped is not a failure, so nothing is recorded; the closing step below clears
        // the app's phase.
        break;
      } catch (const std::exception& error) {
        const std::string text = drive::detail::errorText(error);
        errors.push_back(text);
        // One app's failure does not end the batch: it is noted for its row and the next app is
        // tried.
        onMain([path, text](AppsCenter& c) {
          c.failed_[path] = text;
          c.doing_.erase(path);
        });
      }
    }
    // Runs after the loop however it ended, so `working_` is released after a stop as well. The
    // joined errors are set after refresh(), and the notification that follows this change is the
    // one that shows them.
    onMain([errors](AppsCenter& c) {
      c.doing_.clear();
      c.working_ = false;
      c.job_.reset();
      c.refresh();
      if (errors.empty()) return;
      std::string joined;
      for (const std::string& text : errors) joined += (joined.empty() ? "" : "\n") + text;
      c.problem_ = joined;
    });
  });
}

void AppsCenter::stop() {
  // The app being packed stops at the engine's next look; the others are not tried.
  if (job_) job_->cancel();
}

void AppsCenter::bringBack(const std::string& path) {
  // While one app is on its way, even if still waiting for the drive, another request just brings
  // up the panel and its path is not used.
  if (bringing_) {
    showPanel();
    notify();
    return;
  }
  bringing_ = std::make_shared<drive::CancellationToken>();
  notify();
  waitForDrive(path, 0, bringing_);
}

void AppsCenter::waitForDrive(const std::string& path, int checks, std::shared_ptr<drive::CancellationToken> token) {
  // Up to 60 looks half a second apart; then the engine is asked anyway and says what is wrong.
  if (checks >= 60 || token->isCancelled() || (links_.mounted && links_.mounted())) {
    startBringBack(path, token);
    return;
  }
  auto alive = alive_;
  links_.after(std::chrono::milliseconds(500), [this, alive, path, checks, token] {
    if (*alive) waitForDrive(path, checks + 1, token);
  });
}

void AppsCenter::startBringBack(const std::string& path, std::shared_ptr<drive::CancellationToken> token) {
  auto engine = links_.engine();
  auto post = links_.post;
  auto background = links_.background;
  auto alive = alive_;
  auto onMain = [this, post, alive](std::function<void(AppsCenter&)> change) {
    post([this, alive, change = std::move(change)] {
      if (!*alive) return;
      change(*this);
      notify();
    });
  };
  const auto finish = [](AppsCenter& c) {
    c.bringing_.reset();
    c.refresh();
  };
  background([engine, path, token, onMain, background, finish] {
    const auto app = engine->standIn(path);
    onMain([engine, path, token, onMain, background, finish, app](AppsCenter& c) {
      if (!app) {
        c.bringing_.reset();
        return;
      }
      c.returning_ = app;
      c.returned_ = 0;
      c.problem_.reset();
      c.showPanel();
      background([engine, path, token, onMain, finish, app] {
        try {
          engine->bringBack(
              path, [&](std::uint64_t bytes) { onMain([bytes](AppsCenter& c) { c.returned_ = bytes; }); }, *token);
          onMain([finish, app](AppsCenter& c) {
            c.returning_.reset();
            c.closePanel();
            clearIcon(*app);
            if (c.links_.open) c.links_.open(*app);
            finish(c);
          });
        } catch (const drive::CancelledError&) {
          onMain([finish](AppsCenter& c) {
            c.returning_.reset();
            c.closePanel();
            finish(c);
          });
        } catch (const std::exception& error) {
          const std::string text = drive::detail::errorText(error);
          onMain([finish, text](AppsCenter& c) {
            // `returning_` and the panel are left in place, so the panel can name the app beside
            // its error until it is dismissed.
            c.problem_ = text;
            finish(c);
          });
        }
      });
    });
  });
}

// Has two meanings: during a run it just asks for cancellation, and the panel closes once the
// engine has stopped; after a failure nothing is running, so it clears the remains and closes at
// once.
void AppsCenter::dismissBringBack() {
  if (bringing_) {
    bringing_->cancel();
    return;
  }
  returning_.reset();
  problem_.reset();
  closePanel();
  notify();
}

drive::AppOffloadOptions AppsCenter::makeOptions(const std::string& mountPoint,
                                                 std::function<std::optional<drive::Bytes>(const std::string&)> badgeIcon) {
  drive::AppOffloadOptions options(appsFolder(), mountPoint);
  options.roomLeft = [] { return DriveManager::roomLeft(); };
  options.isRunning = isRunning;
  options.asAdmin = drive::checkedAdmin(drive::pkexecRunner("/usr/bin/pkexec"), options.adminHelper,
                                        options.applications);
  // Without a drawing function the option keeps its default.
  if (badgeIcon) options.badgeIcon = std::move(badgeIcon);
  options.setIcon = [](const drive::Bytes& icon, const std::string& item) { setIcon(icon, item); };
  return options;
}

bool AppsCenter::isRunning(const std::string& app) {
  // The path is standardized first, so that different spellings of one path compare equal.
  return drive::runningApps(drive::ProcPlaces::standard()).count(drive::detail::standardized(app)) > 0;
}

void AppsCenter::setIcon(const drive::Bytes& icon, const std::string& standIn) {
  setIcon(icon, standIn, drive::AppOffloadOptions(appsFolder(), ""), userEntries());
}

void AppsCenter::clearIcon(const drive::OffloadedApp& app) { clearIcon(app, userEntries()); }

void AppsCenter::setIcon(const drive::Bytes& icon, const std::string& standIn, const drive::AppOffloadOptions& places,
                         const std::string& userFolder) {
  // The size is tested first, so taking the first four bytes cannot run past the end.
  if (icon.size() < 8 || std::string(icon.begin(), icon.begin() + 4) != "\x89PNG") return;
  drive::AppOffloader reader(places);
  const auto record = reader.standIn(standIn);
  if (!record || !record->bundleID) return;
  const std::string file = userFolder + "/" + *record->bundleID + ".desktop";
  // A user entry of the person's own stays theirs.
  if (std::filesystem::exists(file) && !ourEntry(file)) return;
  // The system's entry, read past the user's own folder where this one is written.
  std::vector<std::string> folders;
  // An entry written here earlier would otherwise be found as its own source, and the new one
  // would be built from the altered copy.
  for (const std::string& folder : places.entryFolders)
    if (folder != userFolder) folders.push_back(folder);
  std::string source;
  for (const drive::AppEntry& entry : drive::appEntries(folders, {places.applications}))
    if (entry.id == *record->bundleID) source = entry.file;
  if (source.empty()) return;
  std::ifstream in(source);
  std::ostringstream out;
  bool main = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '[') {
      // The mark belongs at the end of the main group, so it is written when the next header
      // arrives, or after the loop if none does. For "[Desktop Entry]", "Icon=gimp", "[Desktop
      // Action New]" it lands just before the third line.
      if (main) out << kMark << "\n";
      main = line == "[Desktop Entry]";
    }
    // Restricted to the main group, so the icons of an entry's actions stay as they were.
    if (main && line.rfind("Icon=", 0) == 0) line = "Icon=" + standIn + "/" + drive::AppOffloader::kIconFile;
    out << line << "\n";
  }
  if (main) out << kMark << "\n";
  std::filesystem::create_directories(userFolder);
  std::ofstream(file, std::ios::trunc) << out.str();
}

void AppsCenter::clearIcon(const drive::OffloadedApp& app, const std::string& userFolder) {
  if (!app.bundleID) return;
  const std::string file = userFolder + "/" + *app.bundleID + ".desktop";
  // An entry without the mark is the user's own and is left alone.
  if (ourEntry(file)) std::filesystem::remove(file);
}

std::string AppsCenter::minutesText(std::uint64_t bytes) {
  // Reckons with 40 MB a second: 12 GB takes 300 seconds, "about 5 minutes". 3 GB comes to 1.25
  // minutes, rounds to 1 and reads "about a minute", as does zero.
  const double minutes = std::round(static_cast<double>(bytes) / 40'000'000.0 / 60.0);
  if (minutes < 2) return "about a minute";
  return "about " + std::to_string(static_cast<long long>(minutes)) + " minutes";
}

}  // namespace brevanto
