/*
 * Measures the disk into a report, tracks which items are ticked and frees the ticked ones one at
 * a time. A scan runs in the background and posts its report to applyReport, which makes the phase
 * ready; free then copies the ticked items into jobs for runJobs. Results are posted back, the
 * phase becomes finished, and finish starts a new scan. The phase gates these steps, so a scan and
 * a run don't overlap. Background work uses copies and shared pointers and changes the model's
 * fields only through posted functions.
 */
#include "Brevanto/space/SpaceModel.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/CancellationToken.h"

namespace brevanto {
namespace {

// Forwards each call unchanged to the drive::SpaceCleaner it owns. Exceptions pass straight
// through, which runJobs and putBack rely on to tell one kind of failure from another.
class RealCleaning : public SpaceCleaning {
 public:
  explicit RealCleaning(drive::SpaceCleanOptions options) : cleaner_(std::move(options)) {}
  std::string drive() const override { return cleaner_.options().drive; }
  std::uint64_t remove(const drive::SpaceItem& item, const std::string& group) override {
    return cleaner_.remove(item, group);
  }
  std::uint64_t moveToBin(const drive::SpaceItem& item, const std::string& group) override {
    return cleaner_.moveToBin(item, group);
  }
  drive::OffloadRecord offload(const drive::SpaceItem& item, const std::string& group,
                               const std::function<void(const drive::OffloadRecord&)>& progress,
                               const drive::CancellationToken* cancel) override {
    return cleaner_.offload(item, group, progress, cancel);
  }
  void putBack(const drive::OffloadRecord& record) override { cleaner_.putBack(record); }
  std::vector<drive::OffloadRecord> journal() const override { return cleaner_.journal(); }

 private:
  drive::SpaceCleaner cleaner_;
};

}  // namespace

std::shared_ptr<SpaceCleaning> makeSpaceCleaning(drive::SpaceCleanOptions options) {
  return std::make_shared<RealCleaning>(std::move(options));
}

SpaceModel::SpaceModel(Ports ports) : ports_(std::move(ports)) {}

// ---- Scanning and choosing

void SpaceModel::scan(std::optional<std::string> message) {
  if (phase_.kind == PhaseKind::working || phase_.kind == PhaseKind::scanning) return;
  phase_ = Phase{PhaseKind::scanning, "Measuring your folders"};
  message_.reset();
  ports_.background([this, message] {
    drive::DiskReport report;
    try {
      // Progress text comes from the background thread, so it is posted as a copy; a text that
      // arrives after the phase has moved on is ignored.
      report = ports_.scanDisk([this](const std::string& text) {
        ports_.post([this, text] {
          if (phase_.kind == PhaseKind::scanning) phase_ = Phase{PhaseKind::scanning, text};
        });
      });
    } catch (const drive::ScanStop&) {
      return;  // the app is going: nothing is shown any more
    }
    ports_.post([this, report = std::move(report), message]() mutable { applyReport(std::move(report), message); });
  });
}

// Replaces the report while carrying over the user's ticks by path. An unticked path stays
// unticked if the new report still lists it; a path in an offload group starts unticked unless the
// last report had it. Say A is new there: it goes into excluded_. The user ticks it, the next
// report lists it again, and seen_ keeps it ticked. Should one report lack A, its later return
// counts as new.
void SpaceModel::applyReport(drive::DiskReport report, std::optional<std::string> message) {
  std::set<std::string> all;
  std::set<std::string> fresh;
  for (const drive::SpaceGroup& group : report.groups) {
    for (const drive::SpaceItem& item : group.items) {
      all.insert(item.path);
      if (group.action == drive::SpaceAction::offload && !seen_.count(item.path)) fresh.insert(item.path);
    }
  }
  std::set<std::string> kept;
  for (const std::string& path : excluded_)
    if (all.count(path)) kept.insert(path);
  kept.insert(fresh.begin(), fresh.end());
  report_ = std::move(report);
  excluded_ = std::move(kept);
  seen_ = std::move(all);
  progress_.clear();
  phase_ = Phase{PhaseKind::ready, ""};
  // scan cleared the old message, so a run's failure text handed through it appears together with
  // the new figures.
  if (message) message_ = message;
}

// Age is counted in seconds from scannedAt, and the limits are exclusive: six hours for a ready
// report, ten minutes after a finished run. A ready report aged 18'000 s stays; a finished one
// aged 660 s is measured again. An unset hasDrive counts as no drive.
void SpaceModel::scanIfStale() {
  if (!(ports_.hasDrive && ports_.hasDrive()) || (ports_.isCommandRun && ports_.isCommandRun())) return;
  const double age = report_ ? std::chrono::duration<double>(ports_.now() - report_->scannedAt).count()
                             : std::numeric_limits<double>::infinity();
  if (phase_.kind == PhaseKind::idle || (phase_.kind == PhaseKind::ready && age > 21'600) ||
      (phase_.kind == PhaseKind::finished && age > 600))
    scan();
}

void SpaceModel::rescanIfAccessGranted() {
  if (!report_ || report_->fullAccess) return;
  if (phase_.kind == PhaseKind::scanning || phase_.kind == PhaseKind::working) return;
  if (ports_.hasFullAccess && ports_.hasFullAccess()) scan();
}

void SpaceModel::choose(const drive::SpaceGroup& group, bool on) {
  for (const drive::SpaceItem& item : group.items) choose(item, on);
}

// Ticks are stored as their opposite: a path absent from excluded_ is ticked, so new items need no
// entry. Repeating a choice changes nothing.
void SpaceModel::choose(const drive::SpaceItem& item, bool on) {
  if (on)
    excluded_.erase(item.path);
  else
    excluded_.insert(item.path);
}

std::uint64_t SpaceModel::chosenBytesOf(const drive::SpaceGroup& group) const {
  std::uint64_t sum = 0;
  for (const drive::SpaceItem& item : group.items)
    if (!excluded_.count(item.path)) sum += item.bytes;
  return sum;
}

std::uint64_t SpaceModel::chosenBytes(std::optional<drive::SpaceAction> action) const {
  if (!report_) return 0;
  std::uint64_t sum = 0;
  for (const drive::SpaceGroup& group : report_->groups)
    if (!action || group.action == *action) sum += chosenBytesOf(group);
  return sum;
}

std::uint64_t SpaceModel::chosenBytes(drive::DiskCategory category) const {
  if (!report_) return 0;
  std::uint64_t sum = 0;
  for (const drive::SpaceGroup& group : report_->groupsIn(category)) sum += chosenBytesOf(group);
  return sum;
}

std::vector<drive::SpaceGroup> SpaceModel::groups(drive::SpaceAction action) const {
  std::vector<drive::SpaceGroup> found;
  if (report_)
    for (const drive::SpaceGroup& group : report_->groups)
      if (group.action == action) found.push_back(group);
  return found;
}

int SpaceModel::failures() const {
  return static_cast<int>(std::count_if(progress_.begin(), progress_.end(), [](const auto& entry) {
    return entry.second.kind == ProgressKind::failed;
  }));
}

// Reuses the cleaner while the mount point stays the same. On a change it builds a new one and
// reloads moves_ from its journal; a run under way holds its own shared pointer and goes on with
// the old cleaner.
std::shared_ptr<SpaceCleaning> SpaceModel::currentCleaner() {
  const std::string mountPoint = ports_.mountPoint();
  if (cleaner_ && cleaner_->drive() == mountPoint) return cleaner_;
  cleaner_ = ports_.makeCleaner(mountPoint);
  moves_ = cleaner_->journal();
  return cleaner_;
}

// ---- The run

void SpaceModel::free() {
  if (phase_.kind == PhaseKind::finished) return scan();
  if (phase_.kind != PhaseKind::ready || !report_) return;
  bool keepChosen = false;
  for (const drive::SpaceGroup& group : groups(drive::SpaceAction::keep))
    for (const drive::SpaceItem& item : group.items)
      if (!excluded_.count(item.path)) keepChosen = true;
  for (const drive::SpaceGroup& group : groups(drive::SpaceAction::offload))
    for (const drive::SpaceItem& item : group.items) excluded_.insert(item.path);
  // Ticked items of keep groups are moved into the drive, so they need it mounted; without them
  // the run goes ahead with no mount.
  if (keepChosen && !(ports_.mounted && ports_.mounted())) {
    message_ = "The drive has to be in the file manager before anything can be moved to it.";
    return;
  }
  auto cleaner = currentCleaner();
  std::vector<drive::SpaceGroup> runGroups;
  for (const drive::SpaceGroup& group : report_->groups)
    if (group.action != drive::SpaceAction::offload && (!only || only->count(group.id))) runGroups.push_back(group);
  // Deletions come first and moves into the drive last; within each half the report's order stays.
  // Groups keep A, bin B, rebuild C run as B, C, A.
  std::stable_sort(runGroups.begin(), runGroups.end(), [](const drive::SpaceGroup& a, const drive::SpaceGroup& b) {
    return a.action != drive::SpaceAction::keep && b.action == drive::SpaceAction::keep;
  });
  std::vector<Job> jobs;
  for (const drive::SpaceGroup& group : runGroups)
    for (const drive::SpaceItem& item : group.items)
      if (!excluded_.count(item.path) && (!onlyItems || onlyItems->count(item.path))) jobs.push_back(Job{group, item});
  only.reset();
  onlyItems.reset();
  if (jobs.empty()) return;
  for (const Job& job : jobs) progress_[job.item.path] = Progress{ProgressKind::waiting, ""};
  freedBytes_ = 0;
  binnedBytes_ = 0;
  phase_ = Phase{PhaseKind::working, ""};
  message_.reset();
  work_ = std::make_shared<drive::CancellationToken>();
  ports_.background([this, jobs = std::move(jobs), cleaner, cancel = work_]() mutable {
    runJobs(std::move(jobs), std::move(cleaner), std::move(cancel));
  });
}

// Cancelling also cuts short the pause after a run, because runJobs hands the same token to
// `after`. A deletion under way is not interrupted.
void SpaceModel::stop() {
  if (work_) work_->cancel();
}

// A cleaner error brings its own text, a DriveError is told by its code, and other codes or types
// fall to the last sentence. An item that was already gone still counts as failed in runJobs.
std::string SpaceModel::deleteFailureText(const std::exception& error, const std::string& name) {
  if (const auto* clean = dynamic_cast<const drive::SpaceCleanError*>(&error)) return clean->description();
  if (const auto* system = dynamic_cast<const drive::DriveError*>(&error)) {
    if (system->code() == EACCES || system->code() == EPERM)
      return name + ": the system didn\u2019t allow it to be deleted. Quit the app it belongs to and try again.";
    if (system->code() == ENOENT) return name + " was already gone.";
  }
  return name + " couldn\u2019t be deleted this time. Nothing else was changed.";
}

// Off the main thread. Each change of the model is posted to the main thread in order.
void SpaceModel::runJobs(std::vector<Job> jobs, std::shared_ptr<SpaceCleaning> cleaner,
                         std::shared_ptr<drive::CancellationToken> cancel) {
  auto set = [this](const std::string& path, Progress progress) {
    ports_.post([this, path, progress] { progress_[path] = progress; });
  };
  for (const Job& job : jobs) {
    // Jobs after a stop keep their waiting state, so finish does not report them as failures.
    if (cancel->isCancelled()) break;
    const std::string& path = job.item.path;
    if (job.group.action == drive::SpaceAction::keep) {
      try {
        cleaner->offload(job.item, job.group.id,
                         [&](const drive::OffloadRecord& record) {
                           // The stage is read now because the posted function runs later, when
                           // the record reference may no longer hold.
                           const bool copying = record.stage == drive::OffloadRecord::Stage::copying;
                           ports_.post([this, path, copying, cleaner] {
                             progress_[path] = Progress{copying ? ProgressKind::copying : ProgressKind::uploading, ""};
                             moves_ = cleaner->journal();
                           });
                         },
                         cancel.get());
        const std::uint64_t bytes = job.item.bytes;
        ports_.post([this, path, bytes, cleaner] {
          progress_[path] = Progress{ProgressKind::done, ""};
          freedBytes_ += bytes;
          moves_ = cleaner->journal();
        });
      } catch (const drive::CancelledError&) {
        set(path, Progress{ProgressKind::failed, "Stopped. The original is still on this computer."});
      } catch (const drive::SpaceCleanError& error) {
        set(path, Progress{ProgressKind::failed, error.description()});
        ports_.post([this, cleaner] { moves_ = cleaner->journal(); });
      } catch (const std::exception&) {
        set(path, Progress{ProgressKind::failed,
                           job.item.name + " couldn\u2019t be moved this time. The original is still on this computer."});
        ports_.post([this, cleaner] { moves_ = cleaner->journal(); });
      }
      continue;
    }
    set(path, Progress{ProgressKind::deleting, ""});
    // Actions other than bin are removed outright. Binned bytes are summed apart, since files in a
    // bin still take up room.
    const bool bin = job.group.action == drive::SpaceAction::bin;
    try {
      const std::uint64_t bytes = bin ? cleaner->moveToBin(job.item, job.group.id) : cleaner->remove(job.item, job.group.id);
      ports_.post([this, path, bytes, bin] {
        progress_[path] = Progress{ProgressKind::done, ""};
        (bin ? binnedBytes_ : freedBytes_) += bytes;
      });
    } catch (const std::exception& error) {
      set(path, Progress{ProgressKind::failed, deleteFailureText(error, job.item.name)});
    }
  }
  // Posted after the items' changes, so the last item's result is in place before the phase says
  // finished.
  ports_.post([this] {
    phase_ = Phase{PhaseKind::finished, ""};
    if (ports_.refreshStatus) ports_.refreshStatus();
  });
  ports_.after(4.0, cancel, [this] { ports_.post([this] { finish(); }); });
}

// Does nothing if a scan was started during the pause. The failure texts are gathered first,
// because the new report clears progress_. That map is sorted by path, so with failures at /b and
// then /a the message begins "2 items were left as they were. First: " and goes on with the text
// for /a.
void SpaceModel::finish() {
  if (phase_.kind != PhaseKind::finished) return;
  std::vector<std::string> texts;
  for (const auto& [path, progress] : progress_)
    if (progress.kind == ProgressKind::failed) texts.push_back(progress.text);
  if (texts.empty())
    scan();
  else if (texts.size() == 1)
    scan("One item was left as it was: " + texts[0]);
  else
    scan(std::to_string(texts.size()) + " items were left as they were. First: " + texts[0]);
}

// Neither checks nor changes the phase. The journal is read again after success and failure alike,
// so moves_ matches what the cleaner recorded. A general failure names the file alone:
// /home/you/a.mov gives "a.mov".
void SpaceModel::putBack(const drive::OffloadRecord& record) {
  auto cleaner = currentCleaner();
  message_.reset();
  ports_.background([this, record, cleaner] {
    std::optional<std::string> failure;
    try {
      cleaner->putBack(record);
    } catch (const drive::SpaceCleanError& error) {
      failure = error.description();
    } catch (const std::exception&) {
      failure = std::filesystem::path(record.original).filename().string() +
                " couldn\u2019t be put back this time. It is still in the drive, and nothing else was changed.";
    }
    ports_.post([this, failure, cleaner] {
      if (failure) message_ = failure;
      moves_ = cleaner->journal();
      if (ports_.refreshStatus) ports_.refreshStatus();
    });
  });
}

}  // namespace brevanto
