/*
 * Turns a PanelState into the finished PanelLook. panelLook drives the rest: it picks the head,
 * fills the storage block or the full card, then adds upload rows, originals, recent files, the
 * problem line, the footer and the menu, with helpers building each piece. The two width functions
 * are called separately, with the bar's real width, on the figures those pieces carry. No function
 * keeps state, so equal input gives an equal look.
 */
#include "Brevanto/panel/PanelModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Brevanto/manager/AppHelpers.h"
#include "DriveCore/engine/UploadPace.h"

namespace brevanto::panel {

namespace {

// "docs/a.txt" gives "a.txt"; a path without a slash comes back whole, and one ending in a slash
// gives an empty name.
std::string lastComponent(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::uint64_t wholeBytes(double value) {
  // Written as a negated test so that NaN, which fails every comparison, also gives 0 along with
  // negative values.
  if (!(value > 0)) return 0;
  // The literal rounds to 2^64 as a double. Casting that or more to 64 bits is undefined, so it is
  // capped first.
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace

const char* const kEmptyFailure =
    "Some of Recently Deleted could not be emptied. Try again in a moment.";

std::string emptyQuestion() { return "Empty Recently Deleted?"; }

std::string emptyExplanation(std::int64_t count, std::uint64_t bytes) {
  const std::string what = count == 1 ? "The file" : "The " + std::to_string(count) + " files";
  return what + " in it (" + byteCountText(bytes) +
         ") will be removed for good. This cannot be undone.";
}

// The order is the priority: signed out, disk nearly full, offline, ejected. A status flag that is
// not set counts as false.
std::optional<std::string> statusText(const PanelState& state) {
  const drive::DriveStatus& status = state.status;
  if (state.waitsForSignIn || state.previewSignedOut)
    return "Signed out. Files this computer already has still open; nothing uploads or syncs "
           "until you sign in again.";
  if (status.lowDiskSpace.value_or(false))
    return "This computer is nearly full. New files can be added again once the ones waiting "
           "have uploaded.";
  if (status.offline.value_or(false))
    return "No connection. Files already on this computer still open, and uploads carry on when "
           "it is back.";
  // A mount or eject under way also gives no sentence, so the ejected text does not flash up while
  // the drive is changing.
  if (state.mounted || state.busy) return std::nullopt;
  return "The drive is ejected. Click the folder below to bring it back to the file manager.";
}

// A still's record is returned untouched, without the measured folder. Otherwise the watcher's
// preview goes before its live record, and a largest folder already in the record is kept.
std::optional<DriveFull> shownFull(const PanelState& state) {
  if (state.previewFull) return state.previewFull;
  std::optional<DriveFull> record = state.fullPreview ? state.fullPreview : state.full;
  if (record && !record->largest) record->largest = state.largest;
  return record;
}

double overallUploadFraction(const std::vector<drive::UploadStatus>& uploading) {
  std::uint64_t sent = 0;
  std::uint64_t total = 0;
  for (const auto& upload : uploading) {
    // Capped per file, so that one upload reporting more than its size cannot cover for another.
    // With 120 of 100 and 100 of 300 bytes sent, the result is 200 / 400 = 0.5.
    sent += std::min(upload.uploaded, upload.size);
    total += upload.size;
  }
  return total == 0 ? 0.0 : static_cast<double>(sent) / static_cast<double>(total);
}

// Splits the volume into available, freeable and in use. With total 500, available 100 and chosen
// 50, 50 can be freed and 350 is in use. With chosen 600, freeable is held to the 400 that is not
// available and in use drops to 0.
StorageBlock storageBlock(const PanelState& state) {
  const double available = std::max<double>(static_cast<double>(state.macFreeBytes), 0);
  // At least 1, because storageSegmentWidths divides by the total; an unread size of 0 would break
  // it.
  const double total = std::max<double>(static_cast<double>(state.macTotalBytes), 1);
  const double chosen = state.chosenBytes ? static_cast<double>(*state.chosenBytes) : 0;
  const double freeable = std::max(std::min(total - available, chosen), 0.0);
  const double inUse = std::max(total - available - freeable, 0.0);

  StorageBlock block;
  block.available = wholeBytes(available);
  block.total = std::max<std::uint64_t>(wholeBytes(total), 1);
  block.freeable = wholeBytes(freeable);
  block.inUse = wholeBytes(inUse);
  block.headline = byteCountText(block.available);
  block.volumeLine = "available on " +
                     (state.volumeName.empty() ? std::string("this computer") : state.volumeName);
  // The volume's size, said as what the headline is part of: "… available on Home, of 494 GB".
  block.totalText = "of " + byteCountText(block.total);
  block.barLabel = byteCountText(block.inUse) + " in use, " + byteCountText(block.freeable) +
                   " can be freed, " + byteCountText(block.available) + " available";
  block.legend.push_back({"trashTint", "In use"});
  // `freeable` is above 0 only when `chosenBytes` is set, so the value read here exists.
  if (block.freeable > 0)
    block.legend.push_back({"accent", "Can be freed, " + byteCountText(*state.chosenBytes)});
  return block;
}

std::pair<double, double> storageSegmentWidths(const StorageBlock& block, double width,
                                               bool drawn) {
  // Zero widths before the growth, so that the bar starts empty.
  if (!drawn) return {0, 0};
  // The segments share the width less 4. At width 104, with total 500, in use 350 and freeable 50,
  // they get 70 and 10; the remainder stands for available space.
  const double room = std::max(width - 4, 0.0);
  const double total = static_cast<double>(block.total);
  return {static_cast<double>(block.inUse) * room / total,
          static_cast<double>(block.freeable) * room / total};
}

FullCard fullCard(const DriveFull& record) {
  FullCard card;
  card.record = record;
  // A quota of 0 becomes 1 for the bar's division only; the texts below use the record's own
  // figure.
  card.quota = record.quota == 0 ? 1.0 : static_cast<double>(record.quota);
  const double used = static_cast<double>(record.used);
  const double trash = static_cast<double>(record.trash);
  // Both figures are capped at the quota before subtracting. With used 120, trash 30 and quota
  // 100, files come to 100 - 30 = 70; trash larger than used gives 0.
  card.files = std::max(0.0, std::min(used, card.quota) - std::min(trash, card.quota));
  card.figure = byteCountText(std::min(record.used, record.quota));
  card.quotaLine = "of " + byteCountText(record.quota) + " used in your drive";
  card.barLabel = byteCountText(wholeBytes(card.files)) + " of files and " +
                  byteCountText(record.trash) + " in Recently Deleted: the drive is full";
  card.trashRow = record.trash > 0;
  card.trashDetail = byteCountText(record.trash) + ", still counted for 30 days";
  if (record.largest) {
    card.folderRow = true;
    card.folderName = record.largest->name;
    card.folderDetail = "The largest folder, " + byteCountText(record.largest->bytes);
  }
  card.divider = card.trashRow && card.folderRow;
  return card;
}

// Before the growth the segment stands at 55 percent of its final width, not at nothing like the
// storage bar. With files 70, quota 100 and width 202 it goes from 77 to 140.
double fileSegmentWidth(const FullCard& card, double width, bool drawn) {
  const double room = std::max(width - 2, 0.0);
  return card.files * room / card.quota * (drawn ? 1.0 : 0.55);
}

UploadRow uploadRow(const drive::UploadStatus& upload,
                    const std::map<std::uint64_t, double>& uploadLeft) {
  UploadRow row;
  row.id = upload.id;
  row.name = lastComponent(upload.path);
  // An empty file counts as fully uploaded, which also avoids dividing by zero; a count beyond the
  // size is capped at 1.
  row.fraction =
      upload.size == 0
          ? 1.0
          : std::min(static_cast<double>(upload.uploaded) / static_cast<double>(upload.size), 1.0);
  row.detail = byteCountText(upload.uploaded) + " of " + byteCountText(upload.size);
  if (auto left = uploadLeft.find(upload.id); left != uploadLeft.end())
    row.detail += ", " + drive::UploadPace::words(left->second);
  // Cut off, not rounded: 0.999 reads as 99 percent, so 100 appears only when the upload is
  // complete.
  row.ringLabel =
      std::to_string(static_cast<long long>(std::trunc(row.fraction * 100))) + " percent uploaded";
  return row;
}

RecentRowLook recentRow(const drive::RecentItem& item) {
  RecentRowLook row;
  row.id = item.id;
  row.path = item.path;
  row.name = lastComponent(item.path);
  row.symbol = fileSymbol(row.name);
  const std::string size = byteCountText(item.size);
  // Tested before `kept`, so a kept file that has not uploaded yet still shows as waiting.
  if (!item.uploaded) {
    row.mark = RecentMark::waiting;
    row.markLabel = "Waiting to upload";
    row.detail = "Waiting to upload, " + size;
  } else if (item.kept) {
    row.mark = RecentMark::kept;
    row.markLabel = "Kept on this computer";
    row.detail = "Kept on this computer, " + size;
  } else {
    row.mark = RecentMark::cloud;
    row.markLabel = "In the cloud";
    const std::string kind = fileKind(row.name);
    row.detail = kind.empty() ? size : kind + ", " + size;
  }
  return row;
}

PanelLook panelLook(const PanelState& state) {
  PanelLook look;
  look.notSetUpTitle = "Make room on your computer";
  look.notSetUpText =
      "Files you put on the drive are encrypted here, then stored in the cloud. They stay in the "
      "file manager and open when you need them.";
  // The head is still at its default, notSetUp, and the footer and menu stay empty.
  if (!state.hasDrive) return look;

  const drive::DriveStatus& status = state.status;
  const std::optional<DriveFull> record = shownFull(state);
  // Writing feedback wins over a full drive, but `record` is still worked out because the hint
  // texts further down depend on it.
  if (state.writingFeedback) {
    look.head = Head::feedback;
  } else if (record) {
    look.head = Head::full;
    look.fullCard = fullCard(*record);
  } else {
    look.head = state.waitsForSignIn || state.previewSignedOut ? Head::storageSignIn
                                                               : Head::storageOpenHome;
    look.storage = storageBlock(state);
    look.bigButton = look.head == Head::storageSignIn ? "Sign In" : "Open Home";
  }

  // The feedback pane replaces these sections, the problem line included; the footer and menu
  // below are filled either way.
  if (look.head != Head::feedback) {
    look.tray = !status.uploading.empty() || status.pending > 0;
    if (look.tray) {
      look.trayTitle = status.uploading.empty() ? "Waiting to Upload" : "Uploading";
      // Left unset when files are pending but none is uploading, which gives the waiting look
      // instead of a bar at 0.
      if (!status.uploading.empty()) look.trayPart = overallUploadFraction(status.uploading);
      if (status.pending >= 2) look.trayCount = std::to_string(status.pending) + " files to go";
      for (std::size_t i = 0; i < status.uploading.size() && i < 3; ++i)
        look.uploads.push_back(uploadRow(status.uploading[i], state.uploadLeft));
    }
    // The last three drops are shown: with five waiting, rows start at index 2. The size test
    // keeps the unsigned subtraction from wrapping below three.
    const std::size_t from = state.waiting.size() > 3 ? state.waiting.size() - 3 : 0;
    for (std::size_t i = from; i < state.waiting.size(); ++i) {
      const WaitingDrop& drop = state.waiting[i];
      look.originals.push_back(
          {drop.id, drop.label, "Still on this computer, " + byteCountText(drop.bytes)});
    }
    look.keepHelp = "Leave the original on this computer";
    look.removeHelp =
        "Remove the original from this computer. The copy in " + state.appName + " stays.";
    // Recent files give way to the full card when the drive is full.
    if (!record && status.recent)
      for (std::size_t i = 0; i < status.recent->size() && i < 3; ++i)
        look.recent.push_back(recentRow((*status.recent)[i]));
    // The manager's message comes first, then the status sentence; the last error shows only when
    // neither has anything to say.
    if (state.message)
      look.problem = state.message;
    else if (auto sentence = statusText(state))
      look.problem = sentence;
    else
      look.problem = status.lastError;
    if (look.problem) {
      // A button appears only beside a problem text. Approval goes before the retry, and the retry
      // is disabled while the drive is busy.
      if (state.needsApproval) {
        look.problemButton = ProblemButton::openSettings;
      } else if (state.mountFailed) {
        look.problemButton = ProblemButton::tryAgain;
        look.problemButtonEnabled = !state.busy;
      }
    }
  }

  look.footer.push_back({"folder", state.mounted ? "Open in File Manager" : "Show in File Manager",
                         false, !state.busy, "fileManager"});
  look.footer.push_back({"magnifyingglass",
                         state.searchKeys ? "Search (" + *state.searchKeys + ")" : "Search", false,
                         true, "search"});
  if (state.settingsOffered)
    look.footer.push_back({"slider.horizontal.3", "Settings", false, true, "settings"});
  if (state.feedbackOffered)
    look.footer.push_back({state.writingFeedback ? "bubble.left.fill" : "bubble.left",
                           "Send Feedback", state.writingFeedback, true, "feedback"});
  // On a full drive the hint reassures about stored files and takes the place of the one inviting
  // more uploads.
  if (record) {
    look.hintLong = "What is stored keeps working";
    look.hintShort = "Stored files still work";
  } else if (state.dropTrayOffered) {
    look.hintLong = "Drag files to the tray to upload";
    look.hintShort = "Drag files to the tray";
  }
  // Hidden while feedback is being written and when neither case above set a text.
  look.hint = !state.writingFeedback && !look.hintLong.empty();
  if (state.mounted) look.menu.push_back({"Eject", "eject", !state.busy});
  look.menu.push_back({"Recovery Code\u2026", "recovery", true});
  look.menu.push_back({"Check for Updates\u2026", "updates", true});
  // An empty action makes this entry the divider before Quit.
  look.menu.push_back({"", "", true});
  look.menu.push_back(quitItem(state.appName, state.mounted));
  return look;
}

MenuItem quitItem(const std::string& appName, bool mounted) {
  return {"Quit " + appName, "quit", true, mounted ? "The drive stays mounted." : ""};
}

}  // namespace brevanto::panel
