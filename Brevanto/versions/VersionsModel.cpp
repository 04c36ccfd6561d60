/*
 * Lists a file's present state and its earlier copies as rows, pictures the chosen one, and
 * restores a version or puts it back as a copy. Loading and refreshing share reload(), both
 * actions share perform(), and like look() they do the file work in a background task, then post a
 * task that changes the members and calls tell(). busy_ keeps a second action and quiet reloads
 * out while one runs; lookID_ drops pictures that a later look() has overtaken. A successful
 * action loads the list again with the now row chosen.
 */
#include "Brevanto/versions/VersionsModel.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "Brevanto/activity/ActivityEvents.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/files/Versions.h"
#include "DriveCore/common/TimeOfDay.h"

namespace brevanto {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSharedFolderName = "Shared with Me";

std::string lastComponent(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path made absolute and normal, then every link on it resolved (the missing tail kept).
std::string realPlace(const std::string& path) {
  // lexically_normal() can leave a trailing slash, which is cut so that prefix tests and
  // lastComponent() see the real last name. If the links can't be resolved, the normalised text is
  // returned instead of an error.
  std::error_code failure;
  fs::path normal = fs::absolute(fs::path(path), failure).lexically_normal();
  std::string text = normal.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const fs::path resolved = fs::weakly_canonical(fs::path(text), failure);
  if (failure) return text;
  return resolved.string();
}

// The slash added to the folder keeps siblings apart: "/Drive2/a" is not below "/Drive". The
// folder is not below itself, so callers that care about that case test equality too.
bool below(const std::string& path, const std::string& folder) {
  const std::string prefix = folder == "/" ? folder : folder + "/";
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

// Turns an error into a sentence for the window. A DriveError without a message takes the system's
// text for its code, and gets a capital first letter and a closing full stop; other exceptions
// pass through as they are.
std::string errorText(const std::exception& error) {
  if (const auto* drive = dynamic_cast<const drive::DriveError*>(&error)) {
    std::string text = drive->message().empty() ? std::strerror(drive->code()) : drive->message();
    if (!text.empty() && text.back() != '.') text += '.';
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
  }
  return error.what();
}

// ICU counts dates in milliseconds since the epoch, hence the floor to milliseconds. An unusable
// pattern or locale gives an empty string.
std::string formatted(VersionsModel::Date date, const char* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(icu::UnicodeString(pattern), icu::Locale("en_GB"), status);
  if (U_FAILURE(status)) return {};
  icu::UnicodeString text;
  format.format(static_cast<UDate>(
                    std::chrono::floor<std::chrono::milliseconds>(date).time_since_epoch().count()),
                text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The result counts from 1900, as tm_year does (2026 gives 126), so it is fit for comparing two
// years but not for showing one.
int localYear(VersionsModel::Date date) {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return parts.tm_year;
}

// Before the file work: the file must still lie in the drive outside its trash, and the
// version inside the trash, links resolved; a link put in their way since the list was read
// would otherwise lead the move elsewhere.
void checkPlaces(const std::string& file, const drive::EarlierVersion& version,
                 const std::string& driveFolder) {
  std::error_code failure;
  const std::string drive = fs::canonical(driveFolder, failure).string();
  if (failure) throw drive::DriveError(ENOENT, "The drive is not there");
  const std::string trash = drive + "/" + drive::Drive::trashFolderName;
  // The file may be missing, as when it was deleted and is now being restored, so realPlace() is
  // used here. The drive and the version must exist, which canonical() demands.
  const std::string place = realPlace(file);
  if (!below(place, drive) || place == trash || below(place, trash))
    throw drive::DriveError(EXDEV, "The file is no longer in the drive");
  // The listed path must equal its own resolved form: a link anywhere on it makes the two differ
  // and stops the action.
  const std::string versionPlace = fs::canonical(version.url, failure).string();
  if (failure || !below(versionPlace, trash) || versionPlace != version.url)
    throw drive::DriveError(EXDEV, "That version is no longer in Recently Deleted");
}

}  // namespace

// now() reads links_, so it is called in the body, after links_ has been moved into place.
VersionsModel::VersionsModel(std::string file, std::string drive, bool sample, Links links)
    : file_(std::move(file)), drive_(std::move(drive)), sample_(sample), links_(std::move(links)) {
  today_ = now();
}

// The constructor is private, which rules out std::make_shared. The model must be held by a
// shared_ptr, because reload(), look() and perform() call shared_from_this().
std::shared_ptr<VersionsModel> VersionsModel::make(std::string file, std::string drive,
                                                   bool sample, Links links) {
  return std::shared_ptr<VersionsModel>(
      new VersionsModel(std::move(file), std::move(drive), sample, std::move(links)));
}

VersionsModel::Date VersionsModel::now() const {
  return links_.now ? links_.now() : std::chrono::system_clock::now();
}

void VersionsModel::tell() const {
  if (links_.changed) links_.changed();
}

// Tests run from the outside in, and the first match gives the sentence. `resolved` is filled
// before them, so a refused path still has a name to show. The trash folder itself is not below
// itself and ends at the folder test. A missing file is not refused, since its earlier versions
// may still be there.
std::optional<std::string> VersionsModel::refusal(const std::string& file, const std::string& drive,
                                                  std::string* resolved) {
  const std::string driveFolder = realPlace(drive);
  const std::string place = realPlace(file);
  if (resolved != nullptr) *resolved = place;
  if (!below(place, driveFolder))
    return "Earlier versions are kept for files in " + lastComponent(driveFolder) + ".";
  if (below(place, driveFolder + "/" + drive::Drive::trashFolderName))
    return std::string("This is in Recently Deleted. Drag it out to put it back.");
  if (below(place, driveFolder + "/" + kSharedFolderName))
    return std::string(
        "This was shared with you, so its versions are kept by the person who shared it.");
  struct stat info {};
  if (::stat(place.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return std::string("Earlier versions are kept for files, not folders.");
  return std::nullopt;
}

std::string VersionsModel::resolvedPath(const std::string& path) { return realPlace(path); }

// Anything but exactly the three bytes "yes" means no. A missing attribute, or a value longer than
// the buffer, makes getxattr return -1 and also counts as no.
bool VersionsModel::storedInDrive(const std::string& path) {
  char value[16];
  const std::string name = std::string("user.") + drive::Drive::storedAttribute;
  const ssize_t read = ::getxattr(path.c_str(), name.c_str(), value, sizeof value);
  return read > 0 && std::string(value, static_cast<std::size_t>(read)) == "yes";
}

// The pointer leads into rows_ and is valid only until the list is replaced. Null when no row has
// the chosen id, as with an empty list.
const VersionsModel::Row* VersionsModel::chosenRow() const {
  for (const Row& row : rows_)
    if (row.id == chosen_) return &row;
  return nullptr;
}

// The row without a version stands for the file itself; null when the listing found no regular
// file at the path.
const VersionsModel::Row* VersionsModel::nowRow() const {
  for (const Row& row : rows_)
    if (!row.version) return &row;
  return nullptr;
}

bool VersionsModel::hasEarlier() const {
  return std::any_of(rows_.begin(), rows_.end(), [](const Row& row) { return row.version.has_value(); });
}

void VersionsModel::load(std::optional<std::string> selecting) { reload(std::move(selecting), std::nullopt); }

void VersionsModel::refresh() {
  if (!loaded_ || busy_ || nothing_) return;
  reload(std::nullopt, std::nullopt, true);
}

// The background task works on copies of the paths and fills `gathered`, which the posted task
// reads afterwards, so rows_ is touched only in the posted task. Holding `self` keeps the model
// alive until the result is applied, even if the window has closed. A quiet reload leaves the
// problem alone and does nothing when the rows are equal.
void VersionsModel::reload(std::optional<std::string> selecting,
                           std::optional<std::string> problemAfter, bool quiet) {
  if (sample_) return;
  struct Gathered {
    std::optional<Row> now;
    std::vector<drive::EarlierVersion> earlier;
  };
  auto self = shared_from_this();
  const std::string file = file_, drive = drive_;
  auto gathered = std::make_shared<Gathered>();
  links_.background([self, file, drive, gathered, selecting, problemAfter, quiet] {
    struct stat info {};
    // A missing path, a folder or another special file yields no now row, and the list then holds
    // earlier versions only.
    if (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      Row row;
      row.id = "now";
      row.saved = Date(std::chrono::duration_cast<Date::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
      row.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
      gathered->now = row;
    }
    gathered->earlier = drive::Versions::earlier(file, drive, drive::Drive::trashFolderName);
    self->links_.post([self, gathered, selecting, problemAfter, quiet] {
      VersionsModel& model = *self;
      std::vector<Row> rows;
      if (gathered->now) rows.push_back(*gathered->now);
      for (const drive::EarlierVersion& version : gathered->earlier)
        rows.push_back({version.url, version.saved, version.size, version});
      // An action started since the refresh was asked for reloads by itself.
      if (quiet && (model.busy_ || rows == model.rows_)) return;
      // The row is copied because the pointer would dangle once rows_ is replaced below.
      const Row* before = model.chosenRow();
      const std::optional<Row> chosenBefore = before ? std::optional<Row>(*before) : std::nullopt;
      // Renewed with the applied list, so that "Today" and "Yesterday" are right in a window left
      // open past midnight.
      model.today_ = model.now();
      model.loaded_ = true;
      model.rows_ = std::move(rows);
      // The asked-for id wins, then the present choice. If that row is gone, for instance a
      // version that was removed, the first row is chosen, or "now" when there are none.
      std::string wanted = selecting.value_or(model.chosen_);
      if (std::none_of(model.rows_.begin(), model.rows_.end(),
                       [&](const Row& row) { return row.id == wanted; }))
        wanted = model.rows_.empty() ? "now" : model.rows_.front().id;
      model.chosen_ = wanted;
      if (quiet) {
        // The picture of a line that is still the same stays; only the list changes.
        const Row* after = model.chosenRow();
        // Rows compare by time and size too, so a file saved again is a different now row and gets
        // a new picture although its id is the same.
        if (after && chosenBefore && *after == *chosenBefore) {
          model.tell();
          return;
        }
      } else {
        // Replaces the problem even with none, which is how an ordinary load clears an old
        // sentence.
        model.problem_ = problemAfter;
      }
      model.look();
    });
  });
}

void VersionsModel::choose(const Row& row) {
  chosen_ = row.id;
  problem_.reset();
  look();
}

void VersionsModel::look() {
  // Raised before the early return as well, so a picture still under way is dropped when nothing
  // is left to show. If row A is request 1 and row B request 2, A's late result finds lookID_ at 2
  // and is ignored.
  const int request = ++lookID_;
  picture_.reset();
  const Row* row = chosenRow();
  if (sample_ || row == nullptr) {
    looking_ = false;
    tell();
    return;
  }
  looking_ = true;
  tell();
  const std::string path = row->version ? row->version->url : file_;
  // A weak pointer, unlike in reload(): a picture is not worth keeping a closed window's model
  // for. The links are copied because the task may outlive the model that holds them.
  std::weak_ptr<VersionsModel> weak = shared_from_this();
  auto picture = links_.picture;
  auto post = links_.post;
  links_.background([weak, request, path, picture, post] {
    std::optional<std::string> made = picture ? picture(path) : std::nullopt;
    post([weak, request, path, made] {
      auto model = weak.lock();
      if (!model || model->lookID_ != request) return;
      // The icon is asked for here rather than in the background task, since that link belongs to
      // the main thread.
      model->picture_ = made ? made : (model->links_.icon ? std::optional(model->links_.icon(path))
                                                         : std::nullopt);
      model->looking_ = false;
      model->tell();
    });
  });
}

// Acts only on a chosen earlier version; the now row, a sample or a running action makes it return
// without effect. The version is copied, as its row may be gone by the time the task runs.
void VersionsModel::perform(bool restoring) {
  if (sample_ || busy_) return;
  const Row* row = chosenRow();
  if (row == nullptr || !row->version) return;
  busy_ = true;
  problem_.reset();
  tell();
  auto self = shared_from_this();
  const drive::EarlierVersion version = *row->version;
  const std::string file = file_, drive = drive_;
  auto stored = links_.stored ? links_.stored : std::function<bool(const std::string&)>(&storedInDrive);
  links_.background([self, version, file, drive, restoring, stored] {
    std::string putBack;
    std::exception_ptr failure;
    try {
      // Checked in the same task, directly before the files are moved, to keep the time between
      // check and move short.
      checkPlaces(file, version, drive);
      if (restoring)
        drive::Versions::restore(version, file, stored);
      else
        putBack = drive::Versions::putBackAsCopy(version, file);
    } catch (...) {
      // The exception is carried to the posted task, where it is sorted by type and turned into
      // text.
      failure = std::current_exception();
    }
    self->links_.post([self, restoring, putBack, failure] {
      VersionsModel& model = *self;
      // Cleared before anything else, so that the tell() in whichever branch follows shows the
      // action as ended.
      model.busy_ = false;
      if (!failure) {
        if (restoring) {
          model.said_ = "Restored. The file as it was is now an earlier version.";
        } else {
          model.said_ = "Put back as \u201c" + lastComponent(putBack) + "\u201d.";
          if (model.links_.reveal) model.links_.reveal(putBack);
        }
        model.tell();
        // After a restore the chosen version may no longer be in the list, so the now row is
        // selected outright.
        model.load("now");
        return;
      }
      try {
        std::rethrow_exception(failure);
      } catch (const drive::Versions::Problem&) {
        model.problem_ =
            "The file as it is now has not finished uploading, so it could not be kept as an "
            "earlier version. Try again when it has.";
        model.tell();
      } catch (const std::exception& error) {
        if (!restoring) {
          model.problem_ = "It could not be put back: " + errorText(error);
          model.tell();
          return;
        }
        // The list may have changed: it is read again, and the sentence stays under the
        // picture once the new list is shown.
        const std::string sentence = "It could not be restored: " + errorText(error) +
                                     " Nothing is lost: look in Recently Deleted.";
        model.tell();
        // The sentence travels with the reload because a load overwrites problem_ when it is
        // applied; set here directly, it would be wiped.
        model.reload(std::nullopt, sentence);
      }
    });
  });
}

void VersionsModel::restore() { perform(true); }
void VersionsModel::putBackAsCopy() { perform(false); }

std::string VersionsModel::whenText(Date date) const {
  const std::string time = drive::timeOfDayText(static_cast<double>(
      std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count()));
  // Counts calendar days rather than spans of 24 hours, measured against today_ and not the clock.
  // A difference other than 0 or 1 gets a date, with the year only when it is not this year's.
  const long days = calendarDays(date, today_);
  if (days == 0) return "Today at " + time;
  if (days == 1) return "Yesterday at " + time;
  const std::string day =
      formatted(date, localYear(date) == localYear(today_) ? "d MMM" : "d MMM yyyy");
  return day + " at " + time;
}

// "Now" is when the file was last saved, not the present time. Parts of a minute are cut: 16:40
// against 14:05 is 155 minutes, "2 hr 35 min before now". From 1440 to 2879 minutes it is "1 day",
// from 2880 whole days. None for the now row, without one, or when the gap is under a minute or
// negative.
std::optional<std::string> VersionsModel::agoText(const Row& row) const {
  const Row* current = nowRow();
  if (!row.version || current == nullptr) return std::nullopt;
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(current->saved - row.saved).count();
  if (minutes <= 0) return std::nullopt;
  if (minutes < 60) return std::to_string(minutes) + " min before now";
  if (minutes < 1440) {
    const auto hours = minutes / 60, rest = minutes % 60;
    if (rest == 0) return std::to_string(hours) + " hr before now";
    return std::to_string(hours) + " hr " + std::to_string(rest) + " min before now";
  }
  if (minutes < 2880) return std::string("1 day before now");
  return std::to_string(minutes / 1440) + " days before now";
}

std::shared_ptr<VersionsModel> VersionsModel::sample(std::size_t chosen, bool withVersions,
                                                     Links links) {
  auto model = make("/Drive/Projects/Budget 2027.xlsx", "/Drive", true, std::move(links));
  const Date now = model->now();
  const Date start = startOfDay(now);
  // Replaces the time set by the constructor, so the texts depend on the day but not on the hour
  // the sample is made.
  model->today_ = atTime(start, 0, 16, 40);
  model->rows_.push_back({"now", atTime(start, 0, 16, 40), 214000, std::nullopt});
  if (withVersions) {
    struct Line {
      int daysBack, hour, minute;
      std::uint64_t bytes;
    };
    const Line lines[] = {{0, 14, 5, 212000}, {1, 9, 12, 208000}, {4, 16, 40, 196000}, {11, 10, 2, 171000}};
    for (std::size_t i = 0; i < 4; ++i) {
      drive::EarlierVersion version;
      // The index in the path keeps the four ids distinct; rows are found by id, so equal ones
      // could not be chosen apart.
      version.url = "/Drive/Recently Deleted/" + std::to_string(i) + "/Projects/Budget 2027.xlsx";
      version.saved = atTime(start, -lines[i].daysBack, lines[i].hour, lines[i].minute);
      version.putAside = version.saved;
      version.size = lines[i].bytes;
      model->rows_.push_back({version.url, version.saved, version.size, version});
    }
  }
  // The now row is always there, so size() - 1 cannot wrap, and an index past the end picks the
  // last row.
  model->chosen_ = model->rows_[std::min(chosen, model->rows_.size() - 1)].id;
  return model;
}

}  // namespace brevanto
