/*
 * Looks for older copies of a file by joining the file's path within the drive to each folder of
 * the trash, and moves a chosen copy back. earlier() produces the entries; putBackAsCopy() and
 * restore() take one and move the file it points to, so that entry's path is used up afterwards.
 * Dates pass through ICU in both directions: folder names are parsed to order the versions, and
 * save times are formatted into the names of copies.
 */
#include "DriveCore/files/Versions.h"

#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Uuid.h"
#include "DriveCore/platform/FileManager.h"
#include "DriveCore/files/PathNames.h"

namespace drive {
namespace {

using Date = Versions::Date;

constexpr int kLastCopyNumber = 199;
constexpr std::size_t kRandomDigits = 6;
const char* const kBatchPattern = "yyyy-MM-dd HH.mm.ss";
const char* const kCopyDatePattern = "d MMM yyyy, HH.mm";

// The caller owns the returned zone. ICU answers an unknown id with a zone that behaves like GMT,
// not with an error.
icu::TimeZone* zoneFor(const Versions::TimeZone& zone) {
  if (!zone) return icu::TimeZone::createDefault();
  return icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(*zone));
}

// A date format with a fixed locale, so that the texts never follow the user's language.
std::unique_ptr<icu::SimpleDateFormat> dateFormat(const char* pattern, const char* locale,
                                                  const Versions::TimeZone& zone) {
  UErrorCode status = U_ZERO_ERROR;
  auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(pattern),
                                                        icu::Locale(locale), status);
  // Callers cope with null: batchTime() then finds no time, and copyName() leaves the date text
  // empty.
  if (U_FAILURE(status)) return nullptr;
  // The format takes ownership of the zone, so it must not be deleted here.
  format->adoptTimeZone(zoneFor(zone));
  // Strict parsing refuses a month 13 instead of rolling it over into the next year.
  format->setLenient(false);
  return format;
}

// ICU counts milliseconds since 1970. Rounding down also holds before that: -0.5 ms becomes -1,
// not 0.
UDate versionUDate(Date date) {
  return static_cast<UDate>(
      std::chrono::floor<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

// The moment a batch folder's name gives; none unless the whole name is a batch time.
std::optional<Date> batchTime(icu::SimpleDateFormat* format, const std::string& name) {
  if (format == nullptr) return std::nullopt;
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
  icu::ParsePosition position(0);
  UDate parsed = format->parse(text, position);
  // A name with more after the time is refused: in "2025-03-03 14.05.09 2" parsing stops at 19 of
  // 21 characters.
  if (position.getErrorIndex() >= 0 || position.getIndex() != text.length()) return std::nullopt;
  return Date(std::chrono::milliseconds(static_cast<std::int64_t>(parsed)));
}

Date modificationTime(const struct stat& info) {
  return Date(std::chrono::seconds(info.st_mtim.tv_sec) +
              std::chrono::nanoseconds(info.st_mtim.tv_nsec));
}

// Given a null buffer, realpath() allocates the result with malloc, so it must be released with
// free. None when the path cannot be resolved.
std::optional<std::string> realPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// Whether the path's folder, links resolved, lies inside the trash folder: a symbolic link in
// the trash must not offer (or let restore move) a file from elsewhere on the machine.
bool liesInside(const std::string& path, const std::string& realTrash) {
  // Only the folder is resolved here; earlier() tests the last component itself with lstat(). The
  // added "/" keeps "/d/.TrashOld" from counting as inside "/d/.Trash".
  auto folder = realPath(path_names::parentOf(path));
  return folder && folder->starts_with(realTrash + "/");
}

}  // namespace

// Compares both paths in standardised form, then tries the same relative path in each entry of the
// trash.
std::vector<EarlierVersion> Versions::earlier(const std::string& file, const std::string& drive,
                                              const std::string& trashName, const TimeZone& zone) {
  const std::string driveFolder = path_names::standardized(drive);
  const std::string path = path_names::standardized(file);
  const std::string prefix = driveFolder + "/";
  // The prefix ends in a slash, so "/drive2/a" is not taken for a file of "/drive".
  if (!path.starts_with(prefix)) return {};
  const std::string relative = path.substr(prefix.size());
  if (relative.empty() || relative == trashName || relative.starts_with(trashName + "/")) {
    return {};
  }

  const std::string trash = path_names::joined(driveFolder, trashName);
  std::vector<std::string> batches;
  try {
    batches = FileManager::standard().contents(trash);
  } catch (const DriveError&) {
    return {};  // an unreadable trash has no versions
  }
  auto realTrash = realPath(trash);
  if (!realTrash) return {};

  auto parser = dateFormat(kBatchPattern, "en_US_POSIX", zone);
  std::vector<EarlierVersion> versions;
  for (const auto& batch : batches) {
    // For "/drive/a/b.txt" and a trash named "T", this is "/drive/T/<batch>/a/b.txt".
    std::string candidate = path_names::joined(path_names::joined(trash, batch), relative);
    struct stat info {};
    // lstat() does not follow a link in the last place, so links fail the regular-file test, as
    // folders do.
    if (lstat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (!liesInside(candidate, *realTrash)) continue;
    EarlierVersion version;
    version.url = candidate;
    version.saved = modificationTime(info);
    // A folder whose name is not a time still offers its version; `putAside` is then empty and the
    // sort uses the saved time.
    version.putAside = batchTime(parser.get(), batch);
    version.size = info.st_size >= 1 ? static_cast<std::uint64_t>(info.st_size) : 0;
    versions.push_back(std::move(version));
  }
  std::sort(versions.begin(), versions.end(), [](const auto& a, const auto& b) {
    Date keyA = a.putAside.value_or(a.saved);
    Date keyB = b.putAside.value_or(b.saved);
    // Newest first by the time put aside; versions with equal keys are ordered by when they were
    // saved.
    if (keyA != keyB) return keyA > keyB;
    return a.saved > b.saved;
  });
  return versions;
}

// Uses only the last component of `current`, so the result is a bare name and `taken` must know
// which folder is meant.
std::string Versions::copyName(const std::string& current, Date saved,
                               const std::function<bool(const std::string&)>& taken,
                               const TimeZone& zone) {
  const std::string_view name = path_names::lastComponent(current);
  const std::string_view extension = path_names::extension(name);
  const std::string base(path_names::withoutExtension(name));
  std::string suffix;
  if (!extension.empty()) {
    suffix = ".";
    suffix += extension;
  }

  std::string date;
  if (auto format = dateFormat(kCopyDatePattern, "en_GB", zone)) {
    icu::UnicodeString text;
    format->format(versionUDate(saved), text);
    text.toUTF8String(date);
  }
  // "report.txt" becomes "report (version of 3 Mar 2025, 14.05).txt"; a number goes before the
  // extension, so the next try ends in ") 2.txt".
  const std::string stem = base + " (version of " + date + ")";
  std::string candidate = stem + suffix;
  if (!taken(candidate)) return candidate;
  // Starts at 2 because the unnumbered name was the first try. With 2 to 199 that makes 199 names
  // before the random ending is used.
  for (int n = 2; n <= kLastCopyNumber; ++n) {
    candidate = stem + " " + std::to_string(n) + suffix;
    if (!taken(candidate)) return candidate;
  }
  return stem + " " + newUUIDString().substr(0, kRandomDigits) + suffix;
}

std::string Versions::putBackAsCopy(const EarlierVersion& version, const std::string& current,
                                    const TimeZone& zone) {
  FileManager& files = FileManager::standard();
  const std::string folder = path_names::parentOf(current);
  // The name is tested in the current file's own folder, where the copy will be placed.
  const std::string name = copyName(
      current, version.saved,
      [&](const std::string& candidate) {
        return files.exists(path_names::joined(folder, candidate));
      },
      zone);
  const std::string target = path_names::joined(folder, name);
  // Never replaces: a name taken since the test fails the move and nothing changes.
  files.moveItem(version.url, target);
  return target;
}

// The order matters: the question whether the current file is stored comes before its removal, and
// the removal before the move, which does not replace an existing file.
void Versions::restore(const EarlierVersion& version, const std::string& current,
                       const std::function<bool(const std::string&)>& currentIsStored) {
  FileManager& files = FileManager::standard();
  FileManager::Kind existing = files.kind(current);
  if (existing != FileManager::Kind::none) {
    // Asked for whatever is at the path, a folder included, so a folder that is not stored gives
    // this Problem and not EISDIR. When nothing is there, the question is skipped and the version
    // just moves in.
    if (!currentIsStored(current)) throw Problem(Problem::Kind::currentNotStored);
    // A folder that has taken the file's place is the user's: it is never removed.
    if (existing == FileManager::Kind::directory) {
      throw DriveError(EISDIR, "a folder is in the file's place");
    }
    files.removeFile(current);
  }
  files.moveItem(version.url, current);
}

}  // namespace drive
