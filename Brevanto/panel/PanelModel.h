// The tray panel's decisions: from what the drive manager, the drive-full watcher and the later
// controllers publish (PanelState), everything the panel shows (PanelLook): which head, which
// sections, every text, figure and bar width, the tray's rows, the footer, its hint and its
// menu. Plain values and pure functions; any thread. The QML view only lays this out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Brevanto/manager/DriveFull.h"
#include "DriveCore/engine/DriveStatus.h"

namespace brevanto::panel {

// A drop of the drop tray whose copy has uploaded and whose originals still lie here.
struct WaitingDrop {
  std::string id;
  std::string label;
  std::uint64_t bytes = 0;
  friend bool operator==(const WaitingDrop&, const WaitingDrop&) = default;
};

// Everything the panel reads, copied on the main thread each time it redraws.
struct PanelState {
  bool hasDrive = false;
  drive::DriveStatus status;
  std::map<std::uint64_t, double> uploadLeft;  // seconds left per upload id
  bool mounted = false;
  bool busy = false;
  bool needsApproval = false;
  bool mountFailed = false;
  std::optional<std::string> message;
  std::int64_t macFreeBytes = 0;
  std::int64_t macTotalBytes = 0;
  // The home folder's volume label; empty when it cannot be read.
  std::string volumeName;
  // The drive-full watcher.
  std::optional<DriveFull> fullPreview;  // rendered stills only; read before `full`
  std::optional<DriveFull> full;
  bool waitsForSignIn = false;
  bool previewSignedOut = false;
  // The panel's own: a still's record, and the measured largest folder.
  std::optional<DriveFull> previewFull;
  std::optional<DriveFull::Folder> largest;
  // The free-up model's chosen bytes while its figures are ready; none in every other phase
  // (and while no free-up model exists).
  std::optional<std::uint64_t> chosenBytes;
  // The drop store's waiting originals, in its order (empty while no drop store exists).
  std::vector<WaitingDrop> waiting;
  bool writingFeedback = false;
  // Whether the feedback pane, the settings window and the drop tray exist yet; without them
  // their footer buttons, and the hint that sends files to the tray, are left out.
  bool feedbackOffered = false;
  bool settingsOffered = false;
  bool dropTrayOffered = false;
  // The saved search shortcut's keys ("Ctrl+Alt+Space"); none when the shortcut is off.
  std::optional<std::string> searchKeys;
  std::string appName;
  // Whether the bars have grown to their full width (set on appearing).
  bool drawn = true;
};

enum class Head { notSetUp, feedback, storageOpenHome, storageSignIn, full };
enum class ProblemButton { none, openSettings, tryAgain };
enum class RecentMark { cloud, kept, waiting };

struct LegendEntry {
  std::string colour;  // a theme colour's name
  std::string label;
};

struct StorageBlock {
  std::uint64_t available = 0, total = 1, inUse = 0, freeable = 0;
  std::string headline;    // byte count of available
  std::string volumeLine;  // "available on <volume>"
  std::string totalText;   // byte count of total
  std::string barLabel;    // the bar's accessible label
  std::vector<LegendEntry> legend;
};

struct FullCard {
  DriveFull record;
  std::string figure;     // byte count of min(used, quota)
  std::string quotaLine;  // "of <quota> used in your drive"
  double files = 0;       // bytes counted as files, for the bar
  double quota = 1;       // the quota, 0 counted as 1
  std::string barLabel;
  bool trashRow = false;
  std::string trashDetail;  // "<size>, still counted for 30 days"
  bool folderRow = false;
  bool divider = false;
  std::string folderName, folderDetail;  // "The largest folder, <size>"
};

struct UploadRow {
  std::uint64_t id = 0;
  std::string name;
  std::string detail;  // "<sent> of <size>[, <time left>]"
  double fraction = 0;
  std::string ringLabel;  // "<p> percent uploaded"
};

struct OriginalRow {
  std::string id, label, detail;  // "Still on this computer, <size>"
};

struct RecentRowLook {
  std::uint64_t id = 0;
  std::string path;
  std::string name;
  std::string detail;
  std::string symbol;  // fileSymbol of the name
  RecentMark mark = RecentMark::cloud;
  std::string markLabel;
};

struct FooterButtonLook {
  std::string symbol, label;
  bool on = false;
  bool enabled = true;
  std::string action;  // "fileManager", "search", "settings", "feedback"
};

struct MenuItem {
  std::string title;
  std::string action;  // "eject", "recovery", "updates", "quit"; empty: a divider
  bool enabled = true;
  std::string note;  // a second, smaller line under the title; empty: none
};

struct PanelLook {
  Head head = Head::notSetUp;
  std::optional<StorageBlock> storage;
  std::optional<FullCard> fullCard;
  std::string bigButton;  // "Open Home" or "Sign In"; empty when there is none
  // The upload tray.
  bool tray = false;
  std::string trayTitle;           // "Uploading" or "Waiting to Upload"
  std::optional<double> trayPart;  // none: the cloud's waiting look
  std::string trayCount;           // "<n> files to go"; empty below 2
  std::vector<UploadRow> uploads;
  // The waiting originals.
  std::vector<OriginalRow> originals;
  std::string keepHelp, removeHelp;
  // Recent files.
  std::vector<RecentRowLook> recent;
  // The problem line.
  std::optional<std::string> problem;
  ProblemButton problemButton = ProblemButton::none;
  bool problemButtonEnabled = true;
  // The footer.
  std::vector<FooterButtonLook> footer;
  bool hint = true;
  std::string hintLong, hintShort;
  std::vector<MenuItem> menu;
  // The not-set-up view.
  std::string notSetUpTitle, notSetUpText;
};

// The status sentence; the first rule that holds decides.
std::optional<std::string> statusText(const PanelState& state);
// The drive-full record shown: the still's record, else the watcher's preview or live record
// with the measured folder put in where it has none.
std::optional<DriveFull> shownFull(const PanelState& state);
// Whole bytes overall: sum of min(uploaded, size) over sum of size; 0 for no bytes.
double overallUploadFraction(const std::vector<drive::UploadStatus>& uploading);
// The four storage figures and their texts.
StorageBlock storageBlock(const PanelState& state);
FullCard fullCard(const DriveFull& record);
// The file segment's width of a full card's bar `width` points wide.
double fileSegmentWidth(const FullCard& card, double width, bool drawn);
// The storage bar's two segment widths in a bar `width` points wide.
std::pair<double, double> storageSegmentWidths(const StorageBlock& block, double width, bool drawn);
UploadRow uploadRow(const drive::UploadStatus& upload,
                    const std::map<std::uint64_t, double>& uploadLeft);
RecentRowLook recentRow(const drive::RecentItem& item);
PanelLook panelLook(const PanelState& state);
// Quit as the panel's menu and the tray icon's own menu both offer it: quitting leaves the
// drive mounted (its files keep opening), and the item says so while it is.
MenuItem quitItem(const std::string& appName, bool mounted);

// The symbol name for a file from the type of its extension ("doc" when none is known).
std::string fileSymbol(const std::string& name);
// The localised description of the type of the name's extension, first letter upper-cased;
// empty when none is known.
std::string fileKind(const std::string& name);

// The texts of emptying Recently Deleted.
std::string emptyQuestion();
std::string emptyExplanation(std::int64_t count, std::uint64_t bytes);
extern const char* const kEmptyFailure;

}  // namespace brevanto::panel
