/*
 * Lays out what the drive stores, which computers use it, what is kept here and how much room
 * recent files may take, and passes the controls' actions on through the links. Each draw reads
 * the status once, so its sections agree with each other. "Choose…" opens a chooser held by the
 * tab; act() then steers it until "keep" or "cancel" closes it.
 */
#include "Brevanto/settings/StorageTab.h"

#include <algorithm>
#include <chrono>

#include "Brevanto/account/DeviceRows.h"
#include "Brevanto/manager/AppHelpers.h"
#include "DriveCore/move/DriveMove.h"

namespace brevanto::settings {

namespace {

std::string fileCount(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " file" : " files");
}

}  // namespace

// The lambdas hold a plain pointer to the manager, so it must outlive the links and any tab made
// with them. Each call asks the manager afresh; nothing is cached here.
StorageTab::Links StorageTab::over(DriveManager& manager, DriveManager::Confirm confirm) {
  Links links;
  DriveManager* drive = &manager;
  links.config = [drive] { return drive->config(); };
  links.status = [drive] { return drive->status(); };
  links.keptItems = [drive] { return drive->keptItems(); };
  links.mounted = [drive] { return drive->mounted(); };
  links.mountPoint = [drive] { return drive->mountPoint(); };
  links.cacheBudgetGB = [drive] { return drive->cacheBudgetGB(); };
  links.setCacheBudget = [drive](int gigabytes) { drive->setCacheBudget(gigabytes); };
  links.keep = [drive](const std::filesystem::path& item, bool on) {
    return drive->keep(item, on);
  };
  links.setMessage = [drive](std::optional<std::string> message) {
    drive->setMessage(std::move(message));
  };
  links.keepChosen = [drive,
                      confirm = std::move(confirm)](std::vector<std::filesystem::path> items) {
    drive->keepChosen(items, confirm);
  };
  return links;
}

StorageTab::StorageTab(const TabBasics& basics, Links links)
    : basics_(basics), links_(std::move(links)) {}

std::string StorageTab::byteText(std::uint64_t bytes) { return byteCountText(bytes); }

// The device record counts in milliseconds, hence the factor of 1000. A record with just this
// field set is enough to borrow the wording of lastUsedText.
std::string StorageTab::relativeDate(std::int64_t secondsSince1970) {
  drive::AccountClient::Device device;
  device.lastSeenAt = secondsSince1970 * 1000;
  return lastUsedText(device, std::chrono::system_clock::now());
}

// Tells the backends apart by the type held in the variant. Whatever is neither a local folder nor
// S3 is described as the app's own storage.
std::string StorageTab::storageDescription(const std::optional<drive::DriveConfig>& config,
                                           const std::string& app) {
  if (!config) return "Not set up";
  if (std::holds_alternative<drive::DriveConfig::Local>(config->backend))
    return "A folder on this computer, for trying things out";
  if (const auto* s3 = std::get_if<drive::S3Config>(&config->backend))
    return "Your own bucket " + s3->bucket + " on " + drive::DriveMove::provider(s3->endpoint);
  return app + " Storage";
}

// A budget outside the usual sizes gets its own place, so the popup can mark it: 8 gives 1, 2, 5,
// 8, 10, 25, 50. page() and choose() must both go through here, or an index would mean different
// sizes in the two.
std::vector<int> StorageTab::cacheChoices(int current) {
  std::vector<int> choices = {1, 2, 5, 10, 25, 50};
  if (std::find(choices.begin(), choices.end(), current) == choices.end()) {
    choices.push_back(current);
    std::sort(choices.begin(), choices.end());
  }
  return choices;
}

std::vector<Section> StorageTab::page() const {
  const drive::DriveStatus status = links_.status ? links_.status() : drive::DriveStatus{};
  const auto config = links_.config ? links_.config() : std::nullopt;
  std::vector<Section> out;

  Section cloud;
  cloud.title = "In the Cloud";
  cloud.rows.push_back(text(row("stored", "Stored", "cloud.fill", TileColour::cyan),
                            byteText(status.usedBytes) + " in " + fileCount(status.itemCount)));
  Row kept = text(row("keptIn", "Kept in", "externaldrive.fill", TileColour::violet),
                  storageDescription(config, basics_.appName));
  kept.line = true;
  cloud.rows.push_back(kept);
  Row trash = text(row("trash", "Recently Deleted", "trash.fill", TileColour::grey,
                       "Deleted files stay for 30 days, then are removed for good."),
                   status.trashItems ? fileCount(*status.trashItems) + ", " +
                                           byteText(status.trashBytes.value_or(0))
                                     : "Empty");
  trash.line = true;
  cloud.rows.push_back(trash);
  out.push_back(cloud);

  // With a single computer, or none reported, the section is left out.
  if (status.devices && status.devices->size() > 1) {
    Section devices;
    devices.title = "Computers on This Drive";
    devices.note =
        "Each computer sees what the others add, change and delete, usually within half a "
        "minute. A file changed on two computers at once is kept twice: the other computer's "
        "version is named \u201cconflicted copy\u201d.";
    bool first = true;
    for (const drive::DriveDevice& d : *status.devices) {
      // Without a deviceID no row is marked as this computer, and each shows its last change
      // instead.
      const bool self = status.deviceID && *status.deviceID == d.id;
      const auto seen =
          std::chrono::duration_cast<std::chrono::seconds>(d.seen.time_since_epoch()).count();
      Row r = text(
          row("device", d.name, "desktopcomputer", self ? TileColour::violet : TileColour::grey),
          self ? "This Computer" : "Last change " + relativeDate(seen));
      r.line = !first;
      first = false;
      devices.rows.push_back(r);
    }
    out.push_back(devices);
  }

  Section keptHere;
  keptHere.title = "Kept on This Computer";
  keptHere.note = status.keepWaitingForSpace.value_or(false)
                      ? "Waiting for free space on this computer."
                      : "Kept files open with no connection. In the file manager, right-click a "
                        "file or folder in the drive to keep it.";
  const auto items = links_.keptItems ? links_.keptItems() : std::vector<KeptItem>{};
  bool first = true;
  for (const KeptItem& item : items) {
    // The id carries the path inside the drive for press() to take apart. An empty path stands for
    // the whole drive and gives the id "stop:".
    Row r = row("stop:" + item.path,
                item.path.empty() ? "The whole drive"
                                  : std::filesystem::path(item.path).filename().string(),
                "arrow.down.circle.fill", TileColour::green);
    // Set by hand and not through button(), because this row needs both texts: the title goes into
    // buttonTitle, which leaves value free for the progress, such as "12 files to go".
    r.trailing = Row::Trailing::button;
    r.buttonTitle = "Stop Keeping";
    if (item.remaining >= 1)
      r.value =
          item.remaining == 1 ? "1 file to go" : std::to_string(item.remaining) + " files to go";
    r.tooltip = item.path;
    r.line = !first;
    first = false;
    keptHere.rows.push_back(r);
  }
  // The button is enabled just while the drive is mounted, the same condition that press() tests
  // again, since the drive may go away after the page is drawn.
  Row summary =
      button(row("choose",
                 items.empty() ? "Nothing is kept yet"
                               : byteText(status.keptBytes.value_or(0)) + " on this computer",
                 "pin.fill", TileColour::amber),
             "Choose\u2026", links_.mounted && links_.mounted());
  // The hairline parts this row from the kept items, so it is dropped when there are none above.
  summary.line = !items.empty();
  keptHere.rows.push_back(summary);
  out.push_back(keptHere);

  Section recent;
  recent.title = "Recently Opened";
  recent.note =
      "Files you opened lately stay on this computer, so they open at once the next time. When "
      "the room is used up the oldest make way, and all of it is cleared by itself if this "
      "computer runs short. Files you keep on this computer are not counted.";
  // The fallback of 2 GB has to match the one in choose(), which rebuilds the same list of sizes
  // from it.
  const int budget = links_.cacheBudgetGB ? links_.cacheBudgetGB() : 2;
  std::vector<std::string> labels;
  int chosen = -1;
  const auto choices = cacheChoices(budget);
  for (std::size_t i = 0; i < choices.size(); ++i) {
    labels.push_back(std::to_string(choices[i]) + " GB");
    if (choices[i] == budget) chosen = static_cast<int>(i);
  }
  recent.rows.push_back(
      popup(row("cacheBudget", "Use up to", "clock.arrow.circlepath", TileColour::violet),
            std::to_string(budget) + " GB", labels, chosen));
  Row used = text(row("cacheUsed", "Used now", "chart.pie.fill", TileColour::grey),
                  byteText(status.cacheBytes));
  used.line = true;
  recent.rows.push_back(used);
  out.push_back(recent);
  return out;
}

// The index counts in the list for the budget as it is now, not as it was when drawn. With 5 GB in
// use index 3 is 10 GB, but with 8 GB in use it is 8 GB itself, so the page must be drawn again
// after a change of budget.
bool StorageTab::choose(const std::string& id, int index) {
  if (id != "cacheBudget") return false;
  const auto choices = cacheChoices(links_.cacheBudgetGB ? links_.cacheBudgetGB() : 2);
  if (index < 0 || index >= static_cast<int>(choices.size())) return false;
  if (links_.setCacheBudget) links_.setCacheBudget(choices[static_cast<std::size_t>(index)]);
  return true;
}

bool StorageTab::press(const std::string& id) {
  if (id == "choose") {
    if (!links_.mounted || !links_.mounted() || !links_.mountPoint) return false;
    // Replaces a chooser that is still open, so pressing again starts over at the top of the drive
    // with a new one.
    chooser_.emplace(links_.mountPoint());
  } else if (id.rfind("stop:", 0) == 0) {
    const std::string path = id.substr(5);
    const std::filesystem::path mount = links_.mountPoint ? links_.mountPoint() : "";
    // "stop:" with nothing after it means the drive's own folder; "stop:Projects/Garden" means
    // that folder below the mount point.
    const std::filesystem::path item = path.empty() ? mount : mount / path;
    if (links_.keep) {
      // A problem that comes back is passed on as the message. The press still counts as acted on,
      // so the answer is true either way.
      const auto problem = links_.keep(item, false);
      if (problem && links_.setMessage) links_.setMessage(problem);
    }
  } else {
    return false;
  }
  return true;
}

// Without an open chooser each action is refused, and so is an unknown action while one is open.
bool StorageTab::act(const std::string& action, const std::string& name) {
  if (!chooser_) return false;
  if (action == "open") {
    chooser_->open(name);
  } else if (action == "up") {
    chooser_->up();
  } else if (action == "toggle") {
    chooser_->toggle(name);
  } else if (action == "keep") {
    // The chosen items are taken out before the reset destroys the chooser, and keepChosen runs
    // after it, when the chooser is already closed. With nothing chosen, "keep" just closes it,
    // like "cancel".
    std::vector<std::filesystem::path> items = chooser_->chosen();
    chooser_.reset();
    if (!items.empty() && links_.keepChosen) links_.keepChosen(std::move(items));
  } else if (action == "cancel") {
    chooser_.reset();
  } else {
    return false;
  }
  return true;
}

}  // namespace brevanto::settings
