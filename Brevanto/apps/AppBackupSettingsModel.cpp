/*
 * Turns the backup controller's state into the finished texts, rows and switches of the tab and
 * its restore sheet. Almost everything is computed on demand from the controller and the supplied
 * clock, so nothing here needs to be kept in step. The sheet's contents all go through
 * chosenManifest(), which settles which backup is meant; title, note, rows and button therefore
 * agree. Actions are handed on to the controller, while opening, closing and choosing a source
 * change just the model's own two fields.
 */
#include "Brevanto/apps/AppBackupSettingsModel.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>

#include "DriveCore/common/ByteCount.h"
#include "DriveCore/common/TimeOfDay.h"
#include "DriveCore/common/UnicodeText.h"

namespace brevanto {
namespace {

constexpr const char* kDot = " \u00B7 ";

std::string settingsCountText(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

icu::Locale userLocale() {
  icu::Locale locale = icu::Locale::getDefault();
  // The C locale's ICU form writes English; its plain root form would print only numbers.
  if (std::string(locale.getName()) == "en_US_POSIX") return icu::Locale("en_GB");
  return locale;
}

// ICU takes a moment as a double of milliseconds since the epoch, hence the conversion. No format
// gives an empty text.
std::string formatted(icu::DateFormat* format, drive::BackupDate moment) {
  if (!format) return {};
  icu::UnicodeString text;
  const double millis = static_cast<double>(
      std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count());
  format->format(millis, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The local calendar day of a moment, as a comparable number.
long dayNumber(drive::BackupDate moment) {
  // A day of the year is at most 365, so a factor of 400 keeps years apart: 31 December 2024 gives
  // 809965 and 1 January 2025 gives 810000. The numbers order days but are not consecutive, so
  // yesterday cannot be found by subtracting one; dayBefore() does that.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return (parts.tm_year + 1900L) * 400 + parts.tm_yday;
}

// Noon of the calendar day before, so a change of the clocks cannot skip or repeat a day.
drive::BackupDate dayBefore(drive::BackupDate moment) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  // On the first of a month this becomes day 0, which mktime turns into the last day of the month
  // before, across a year's end too.
  parts.tm_mday -= 1;
  parts.tm_hour = 12;
  parts.tm_min = parts.tm_sec = 0;
  // Lets mktime work out whether summer time applies on that day instead of carrying over today's
  // answer.
  parts.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

// Lets a sentence be joined onto a lead-in: "Today at 9:41" becomes "today at 9:41", while a text
// that starts with a digit stays as it is. The rest is cut by the first character's byte length,
// so a multi-byte character is not split.
std::string lowerFirst(const std::string& text) {
  const auto characters = drive::unicode_text::characters(text);
  if (characters.empty()) return text;
  std::string first = characters.front();
  std::string lowered = first;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered + text.substr(first.size());
}

}  // namespace

std::string dayAndTime(drive::BackupDate moment, drive::BackupDate now) {
  const icu::Locale locale = userLocale();
  const std::string time = drive::timeOfDayText(static_cast<double>(
      std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count()));
  // Calendar days are compared, not elapsed hours: at 0:10, a moment twenty minutes earlier is
  // already "Yesterday".
  const long day = dayNumber(moment);
  if (day == dayNumber(now)) return "Today at " + time;
  if (day == dayNumber(dayBefore(now))) return "Yesterday at " + time;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  std::string date;
  if (U_SUCCESS(status)) {
    // The skeleton names the parts wanted, day and full month; the generator puts them in the
    // locale's own order.
    const icu::UnicodeString pattern = generator->getBestPattern(u"dMMMM", status);
    icu::SimpleDateFormat dayFormat(pattern, locale, status);
    if (U_SUCCESS(status)) date = formatted(&dayFormat, moment);
  }
  return date + " at " + time;
}

AppBackupSettingsModel::AppBackupSettingsModel(std::shared_ptr<AppBackupCenter> center,
                                               std::function<drive::BackupDate()> now)
    : center_(std::move(center)), now_(std::move(now)) {}

// The states are tried in order: a running backup hides the last one's details, and without a
// manifest the text depends on whether backups are on. Otherwise day, app count and size are
// joined by dots, and a fourth part such as "1 open, copied when quit" follows when apps are
// waiting.
std::string AppBackupSettingsModel::lastBackupText() const {
  if (center_->working()) return "Backing up now\u2026";
  const auto& manifest = center_->manifest();
  if (!manifest) return center_->enabled() ? "Not yet: the first backup starts shortly" : "Never";
  std::string text = dayAndTime(manifest->at, now_()) + kDot +
                     settingsCountText(manifest->apps.size(), "app", "apps") + kDot +
                     drive::byteCountText(manifest->bytes());
  if (!center_->waiting().empty())
    text += kDot + std::to_string(center_->waiting().size()) + " open, copied when quit";
  return text;
}

std::string AppBackupSettingsModel::backUpTitle() const {
  return center_->working() ? "Backing Up\u2026" : "Back Up Now";
}

// Does not ask whether backups are switched on, so a single backup can be made by hand while they
// are off.
bool AppBackupSettingsModel::canBackUp() const {
  return !center_->working() && center_->mounted() && !center_->includedCandidates().empty();
}

std::vector<AppBackupSettingsModel::AppRow> AppBackupSettingsModel::appRows() const {
  const auto& candidates = center_->candidates();
  std::map<std::string, int> named;
  // Names are counted in a pass of their own, because the first of two equal names must already
  // know about the second.
  for (const auto& candidate : candidates) ++named[candidate.name];
  std::vector<AppRow> rows;
  for (const auto& candidate : candidates) {
    AppRow row;
    row.id = candidate.bundleID;
    row.name = candidate.name;
    // Two apps called "Discord", one of kind "package" and one "Flatpak", become "Discord
    // (package)" and "Discord (Flatpak)". A candidate without a kind keeps its bare name even when
    // it is shared.
    if (named[candidate.name] > 1 && !candidate.kind.empty())
      row.name += " (" + candidate.kind + ")";
    row.on = center_->isIncluded(candidate);
    row.enabled = center_->enabled();
    // An app switched off without a stated reason still shows its note and size; the reason takes
    // their place just when the app is off and has one.
    if (row.on || !candidate.offBecause) {
      row.detail = candidate.note;
      row.size = drive::byteCountText(candidate.bytes);
    } else {
      row.detail = "Off: " + lowerFirst(*candidate.offBecause);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string AppBackupSettingsModel::notFoundText() const {
  const auto& apps = center_->notFound();
  if (apps.empty()) return {};
  std::string names;
  for (const auto& app : apps) names += (names.empty() ? "" : ", ") + app.name;
  return "No data found in the usual folders of " + names + ".";
}

// Asks the controller whether a restore is running. The model's own restoring() means something
// else: that the sheet is open.
std::string AppBackupSettingsModel::restoreTitle() const {
  return center_->restoring() ? "Restoring\u2026" : "Restore to This Computer\u2026";
}

bool AppBackupSettingsModel::canOpenRestore() const {
  return !center_->backups().empty() && !center_->restoring() && center_->mounted();
}

void AppBackupSettingsModel::appeared() {
  center_->refresh();
  center_->loadCandidates();
  // Comes last because it looks at the controller's backups, after the controller has been told to
  // refresh.
  wantsRestoreChanged();
}

void AppBackupSettingsModel::wantsRestoreChanged() {
  if (!center_->wantsRestore()) return;
  // The offer is used up before the backups are looked at, so it is spent even when no other
  // computer has one, and it will not open the sheet again on the next visit.
  center_->setWantsRestore(false);
  if (!center_->backupsOfOtherMacs().empty()) openRestore();
}

// Rows carry just an id, so the candidate is looked up again; an id no longer in the list changes
// nothing.
void AppBackupSettingsModel::setIncluded(const std::string& id, bool on) {
  for (const auto& candidate : center_->candidates())
    if (candidate.bundleID == id) return center_->setIncluded(candidate, on);
}

// Prefers the source picked in the sheet, then the first backup of another computer, then the
// first of any. openRestore() clears the pick, so each opening starts from the default, and a
// picked backup that has since vanished falls back the same way. The result is a copy, unaffected
// by later changes to the controller's list.
std::optional<drive::AppBackupManifest> AppBackupSettingsModel::chosenManifest() const {
  const auto& backups = center_->backups();
  for (const auto& manifest : backups)
    if (manifest.mac == source_) return manifest;
  const auto others = center_->backupsOfOtherMacs();
  if (!others.empty()) return others.front();
  if (!backups.empty()) return backups.front();
  return std::nullopt;
}

std::string AppBackupSettingsModel::sheetTitle() const {
  const auto chosen = chosenManifest();
  return "Restore app data from \u201C" + (chosen ? chosen->mac : std::string("another computer")) +
         "\u201D?";
}

std::vector<std::string> AppBackupSettingsModel::sourceChoices() const {
  std::vector<std::string> macs;
  for (const auto& manifest : center_->backups()) macs.push_back(manifest.mac);
  return macs;
}

std::string AppBackupSettingsModel::sheetNote() const {
  const auto chosen = chosenManifest();
  return "Backed up " + (chosen ? lowerFirst(dayAndTime(chosen->at, now_())) : std::string()) +
         ". Each app gets its settings back the next time it opens.";
}

// Apps not installed here are listed as well, with a state saying that they wait.
std::vector<AppBackupSettingsModel::RestoreRow> AppBackupSettingsModel::restoreRows() const {
  std::vector<RestoreRow> rows;
  if (const auto chosen = chosenManifest())
    for (const auto& app : chosen->apps) {
      const bool installed = center_->isInstalled(app.bundleID);
      rows.push_back({app.bundleID, app.name, installed,
                      installed ? "Installed" : "Not installed yet: restored once it is"});
    }
  return rows;
}

// Counts the installed apps alone, though restore() hands over all of them: a backup of seven apps
// with four installed reads "Restore 4 Apps".
std::string AppBackupSettingsModel::restoreButtonTitle() const {
  std::size_t installed = 0;
  for (const auto& row : restoreRows()) installed += row.installed ? 1 : 0;
  return "Restore " + settingsCountText(installed, "App", "Apps");
}

// A backup whose apps are all still to be installed passes too, since those are restored later.
bool AppBackupSettingsModel::canRestore() const {
  const auto chosen = chosenManifest();
  return chosen && !chosen->apps.empty();
}

void AppBackupSettingsModel::restore() {
  // Closing the sheet leaves `source_` alone, so chosenManifest() below still finds the backup the
  // user was looking at.
  restoring_ = false;
  if (const auto chosen = chosenManifest()) center_->restoreApps(chosen->apps, *chosen);
}

}  // namespace brevanto
