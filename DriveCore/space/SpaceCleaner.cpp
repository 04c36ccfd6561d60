// The cleaner's journal, path checks and rules, moving to the Bin and removing.
#include "DriveCore/space/SpaceCleaner.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/Places.h"
#include "DriveCore/platform/UniqueFd.h"
#include "DriveCore/space/CacheNames.h"
#include "DriveCore/space/DesktopBin.h"
#include "DriveCore/space/SpaceDigest.h"
#include "DriveCore/space/SpaceRemoval.h"
#include "DriveCore/space/SpaceScanner.h"

namespace drive {
namespace {

using Json = nlohmann::json;

// Expects a path without a leading or trailing slash: "a/b/c" has two slashes and so gives 3,
// while an empty path gives 0.
std::size_t componentCount(const std::string& relative) {
  return relative.empty() ? 0 : static_cast<std::size_t>(std::count(relative.begin(), relative.end(), '/')) + 1;
}

// Without a slash, find gives npos and substr then takes the whole text, so "Downloads" comes back
// unchanged.
std::string firstComponent(const std::string& relative) { return relative.substr(0, relative.find('/')); }

// Within `folder` (relative to home), exactly one level down.
bool directlyIn(const std::string& joined, std::size_t count, const std::string& folder) {
  // An unset (empty) folder matches nothing. With "Downloads", the path "Downloads/a.zip" passes
  // (2 == 1 + 1), "Downloads/x/a.zip" fails on the count, and the added slash keeps
  // "Downloads2/a.zip" out.
  return !folder.empty() && count == componentCount(folder) + 1 && joined.starts_with(folder + "/");
}

// Whether the first components of `components` are those of `folder`, where "*" stands for
// any one name.
bool underLogFolder(const std::vector<std::string>& components, const std::string& folder) {
  // Walks the folder's pieces and the components side by side. The folder itself matches as well
  // as what lies below it, so a caller that wants strictly inside must also compare counts. An
  // empty folder yields one empty piece, which equals no real component, so it matches nothing.
  std::size_t at = 0, start = 0;
  while (start <= folder.size()) {
    std::size_t slash = folder.find('/', start);
    if (slash == std::string::npos) slash = folder.size();
    const std::string piece = folder.substr(start, slash - start);
    if (at >= components.size() || (piece != "*" && piece != components[at])) return false;
    ++at;
    // After the last piece slash equals the folder's size, so start goes one past it and the loop
    // ends.
    start = slash + 1;
  }
  return true;
}

// Split at ".", three or more pieces, none empty, each of letters, digits, "-" and "_" (any
// script: bytes of multi-byte characters pass).
bool looksLikeAppName(const std::string& name) {
  // "org.example.App" gives three pieces and passes; "notes.txt" gives two and fails; "a..b" fails
  // on its empty middle piece.
  std::size_t pieces = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    const std::string piece = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (piece.empty()) return false;
    // Read as unsigned char because isalnum is undefined for negative values, which bytes of
    // multi-byte characters would be where char is signed.
    for (unsigned char c : piece)
      if (!(c >= 0x80 || std::isalnum(c) || c == '-' || c == '_')) return false;
    ++pieces;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return pieces >= 3;
}

// Used by the cache, profile and leftovers rules to turn names away. The closing dot in each
// prefix means that a longer word with the same beginning does not match.
bool isOwnOrSystemId(const std::string& name) {
  return name.starts_with("com.apple.") || name.starts_with("com.orvane.");
}

// Whether a plain file is at the path (not through a link); one that cannot be looked at is not.
bool isRegularFile(const std::string& path) {
  try {
    const auto status = FileSystem::standard().statusIfExists(AT_FDCWD, path);
    return status && status->kind == FileSystem::Kind::file;
  } catch (const DriveError&) {
    return false;
  }
}

// Whether anything is at the path, a link counted as itself. A place that cannot be looked at
// counts as free: the copy made there says why it fails, and never replaces anything.
bool taken(const std::string& path) {
  try {
    return FileSystem::standard().statusIfExists(AT_FDCWD, path).has_value();
  } catch (const DriveError&) {
    return false;
  }
}

// Names in a folder; none when it cannot be read.
std::vector<std::string> namesInFolder(const std::string& folder) {
  FileSystem& fs = FileSystem::standard();
  try {
    // The temporary that holds the descriptor lives until the end of this statement, so the folder
    // is still open while its names are read.
    return fs.list(fs.open(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY).get());
  } catch (const DriveError&) {
    return {};
  }
}

// Shares the "*" matching of the log folders, which the flatpak pattern in isProfileCachePlace
// relies on.
bool startsWithFolder(const std::vector<std::string>& components, const std::string& folder) {
  return underLogFolder(components, folder);
}

// A cache folder of a Chromium or Electron profile at most three levels inside it; the
// profile lies directly in a configuration folder, or in a flatpak's own.
bool isProfileCachePlace(const std::string& home, const std::vector<std::string>& components,
                         const SpaceLayout& layout) {
  // With a library folder ".config" the profile is ".config/App", so the root is 1 + 1 = 2. With
  // app data in ".var/app" it is ".var/app/<id>/config/App", so the root is 2 + 3 = 5.
  std::vector<std::size_t> roots;  // how many components lead to a profile's folder
  for (const std::string& folder : layout.libraryFolders)
    if (startsWithFolder(components, folder)) roots.push_back(componentCount(folder) + 1);
  if (!layout.appData.empty() && startsWithFolder(components, layout.appData + "/*/config"))
    roots.push_back(componentCount(layout.appData) + 3);
  const std::size_t count = components.size();
  // The name test on the last two components needs no disk access and so comes before the search
  // for a marker file.
  if (count < 2 || !isProfileCache(components[count - 2], components.back())) return false;
  for (const std::size_t root : roots) {
    // The place must lie one to three levels below the root: with root 2,
    // ".config/App/Default/Cache" has 4 components and passes, while one with 6 is too deep.
    // components[root - 1] is the name of the profile's own folder.
    if (count <= root || count > root + 3 || isOwnOrSystemId(components[root - 1])) continue;
    std::string profile = home;
    // Rebuilds the absolute path of the profile's folder. A matching cache name is not enough:
    // without the marker as a plain file there, the place is refused.
    for (std::size_t at = 0; at < root; ++at) profile += "/" + components[at];
    if (isRegularFile(profile + "/" + kProfileMarker)) return true;
  }
  return false;
}

// A folder a build wrote: a Rust target beside its Cargo.toml, or a folder CMake configured.
bool isBuildOutput(const std::string& home, const std::string& path, const std::string& last) {
  // The name "target" alone proves nothing, so a file beside or inside the folder has to vouch for
  // it. Cutting the last name off "/home/u/code/target" leaves "/home/u/code/", to which
  // "Cargo.toml" is added.
  const std::string folder = home + "/" + path;
  if (last == "target" &&
      isRegularFile(folder.substr(0, folder.size() - last.size()) + "Cargo.toml"))
    return true;
  return isRegularFile(folder + "/CMakeCache.txt");
}

// Writes UTC in whole seconds; a fraction of a second is lost, so a date read back can differ
// slightly from the one in memory.
std::string isoDate(SpaceDate date) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// strptime stops after the seconds, and what is left must be exactly "Z": a fraction, an offset or
// trailing text gives nullopt. timegm reads the parts as UTC, so the result does not depend on the
// machine's time zone.
std::optional<SpaceDate> dateFromIso(const std::string& text) {
  std::tm parts{};
  const char* rest = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
  if (!rest || std::string(rest) != "Z") return std::nullopt;
  return std::chrono::system_clock::from_time_t(::timegm(&parts));
}

// Compares with rawValue instead of keeping a second table, so reading and writing share one
// spelling. Unknown text gives nullopt, which decode turns into an error.
std::optional<OffloadRecord::Stage> stageFromRaw(const std::string& text) {
  for (auto stage : {OffloadRecord::Stage::copying, OffloadRecord::Stage::uploading, OffloadRecord::Stage::done,
                     OffloadRecord::Stage::failed})
    if (text == rawValue(stage)) return stage;
  return std::nullopt;
}

// The optional fields are written only when set, and decode takes a missing key as unset. A key
// added here must be optional in decode too, or journals written earlier become unreadable as a
// whole.
Json encode(const OffloadRecord& record) {
  Json object = {{"original", record.original}, {"destination", record.destination}, {"bytes", record.bytes},
                 {"files", record.files},       {"stage", rawValue(record.stage)},   {"started", isoDate(record.started)},
                 {"linked", record.linked}};
  if (record.finished) object["finished"] = isoDate(*record.finished);
  if (record.problem) object["problem"] = *record.problem;
  if (const auto& source = record.madeFrom) {
    Json made = {{"files", source->files}, {"bytes", source->bytes}, {"listing", source->listing}};
    if (source->changed) made["changed"] = *source->changed;
    object["madeFrom"] = made;
  }
  return object;
}

// Throws on any missing or mistyped key.
OffloadRecord decode(const Json& object) {
  OffloadRecord record;
  record.original = object.at("original").get<std::string>();
  record.destination = object.at("destination").get<std::string>();
  record.bytes = object.at("bytes").get<std::uint64_t>();
  record.files = object.at("files").get<std::int64_t>();
  const auto stage = stageFromRaw(object.at("stage").get<std::string>());
  const auto started = dateFromIso(object.at("started").get<std::string>());
  if (!stage || !started) throw std::runtime_error("unreadable record");
  record.stage = *stage;
  record.started = *started;
  record.linked = object.at("linked").get<bool>();
  // The key may be missing, but if it is present its date must parse; otherwise a finished record
  // would quietly load as an unfinished one.
  if (object.contains("finished")) {
    record.finished = dateFromIso(object.at("finished").get<std::string>());
    if (!record.finished) throw std::runtime_error("unreadable date");
  }
  if (object.contains("problem")) record.problem = object.at("problem").get<std::string>();
  if (object.contains("madeFrom")) {
    const Json& made = object.at("madeFrom");
    OffloadSource source;
    source.files = made.at("files").get<std::int64_t>();
    source.bytes = made.at("bytes").get<std::uint64_t>();
    source.listing = made.at("listing").get<std::string>();
    if (made.contains("changed")) source.changed = made.at("changed").get<std::int64_t>();
    record.madeFrom = std::move(source);
  }
  return record;
}

// Links in the part of the path that exists are followed and the rest is kept, so a path that is
// not there yet can still be compared. If that fails, "." and ".." are worked out on the text
// alone. Trailing slashes are cut, except for "/" itself, because the comparisons add their own.
std::string resolved(const std::string& path) {
  std::error_code error;
  std::filesystem::path result = std::filesystem::weakly_canonical(path, error);
  if (error) result = std::filesystem::path(path).lexically_normal();
  std::string text = result.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The folder counts as within itself. The added slash keeps "/home/u/Drive2" out of
// "/home/u/Drive"; the root is a special case because "//" would match no normalized path.
bool within(const std::string& path, const std::string& folder) {
  return path == folder || path.starts_with(folder == "/" ? "/" : folder + "/");
}

}  // namespace

// These words are stored in the journal. Changing one makes stageFromRaw reject older records, and
// the constructor then sets the whole journal aside.
const char* rawValue(OffloadRecord::Stage stage) {
  switch (stage) {
    case OffloadRecord::Stage::copying: return "copying";
    case OffloadRecord::Stage::uploading: return "uploading";
    case OffloadRecord::Stage::done: return "done";
    case OffloadRecord::Stage::failed: return "failed";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn about a stage that was added but not handled.
  return "failed";
}

// Fills in the real tools for the actions that reach outside the cleaner. They are replaceable
// function fields, so another caller can set its own after this.
SpaceCleanOptions SpaceCleanOptions::make(std::string home, std::string drive, std::string journal) {
  SpaceCleanOptions options;
  options.home = std::move(home);
  options.drive = std::move(drive);
  options.journal = std::move(journal);
  options.runTool = SpaceScanner::runTool;
  options.isStored = [](const std::string& path) { return SpaceCleaner::driveSaysStored(path); };
  // The data folder is looked up at each move, not once when the options are made.
  options.moveToBin = [](const std::string& path) {
    moveToDesktopBin(path, Places::fromEnvironment().dataHome().string());
  };
  return options;
}

// Splits the groups between the two ways out: moveToBin accepts no others, and remove refuses
// these even when fits would agree.
const std::set<std::string>& SpaceCleaner::binGroups() {
  static const std::set<std::string> groups = {"oldDownloads", "iosBackups", "bigAttachments", "leftovers",
                                               "duplicates"};
  return groups;
}

// None of these groups has a rule in fits, so both moveToBin and remove refuse their items.
const std::set<std::string>& SpaceCleaner::offloadGroups() {
  static const std::set<std::string> groups = {"largeFolders", "largeFiles", "finalCut", "machines",
                                               "models",       "oldProjects", "archives"};
  return groups;
}

// ---- The journal

SpaceCleaner::SpaceCleaner(SpaceCleanOptions options) : options_(std::move(options)) {
  // A journal that cannot be opened, as before the first save, simply leaves the records empty.
  std::ifstream in(options_.journal, std::ios::binary);
  if (!in) return;
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  in.close();
  try {
    const Json list = Json::parse(text);
    if (!list.is_array()) throw std::runtime_error("not a list");
    // Records are collected aside and taken over only when every one has decoded. One bad record
    // therefore leaves records_ empty, not half filled.
    std::vector<OffloadRecord> read;
    for (const Json& object : list) read.push_back(decode(object));
    records_ = std::move(read);
  } catch (const std::exception&) {
    // The next save would write over the records of finished moves (the only note of where
    // the user's files went): the unreadable file is set aside for a person to look at.
    const std::string aside = options_.journal + ".unreadable-" + std::to_string(std::time(nullptr));
    std::rename(options_.journal.c_str(), aside.c_str());
  }
}

// Returns a copy made under the lock, so the caller can go through it while another thread saves.
std::vector<OffloadRecord> SpaceCleaner::journal() const {
  std::lock_guard<std::mutex> held(lock_);
  return records_;
}

// writing_ is held over both the change in memory and the write, so two saves cannot put an older
// snapshot on disk after a newer one. lock_ is held just for the change: readers do not wait for
// the disk, and writeJournal can take it again through journal(), which would deadlock if it were
// still held. Keep the order writing_, then lock_.
void SpaceCleaner::save(const OffloadRecord& record) {
  std::lock_guard<std::mutex> writing(writing_);
  {
    std::lock_guard<std::mutex> held(lock_);
    // An unfinished record for the same original is replaced, so copying, uploading and done
    // update one entry. A done record is not matched: moving the same path again later appends a
    // new entry and keeps the old note.
    auto found = std::find_if(records_.begin(), records_.end(), [&](const OffloadRecord& old) {
      return old.original == record.original && old.stage != OffloadRecord::Stage::done;
    });
    if (found != records_.end())
      *found = record;
    else
      records_.push_back(record);
  }
  writeJournal();
}

// Called with writing_ held.
void SpaceCleaner::writeJournal() {
  std::vector<OffloadRecord> snapshot = journal();
  Json list = Json::array();
  for (const OffloadRecord& record : snapshot) list.push_back(encode(record));
  try {
    // Inside the try because dump throws on text that is not valid UTF-8, which a Linux file name
    // may contain.
    const std::string text = list.dump(2) + "\n";
    const std::filesystem::path file(options_.journal);
    FileSystem& files = FileSystem::standard();
    const UniqueFd folder = files.openDirectory(AT_FDCWD, file.parent_path().string(), FileSystem::Resolve::plain);
    // Mode 0600 keeps this list of the user's paths readable by its owner alone.
    files.writeAtomically(folder.get(), folder.get(), file.filename().string(), bytesOf(text), 0600);
  } catch (const std::exception&) {
    // Not reported by contract: the records in memory stand and the next save tries again.
  }
}

// ---- Checks and rules

std::vector<std::string> SpaceCleaner::checkPath(const std::string& path) const {
  // Turns an absolute path into its components below home, the form that fits and place expect, or
  // throws. Only the parent is resolved; the last name stays as given, so that a link is
  // recognized as a link and refused instead of being swapped for its target.
  const std::filesystem::path given(path);
  const std::string parent = resolved(given.parent_path().string());
  // Home is resolved as well, so that both sides of the comparison have their links followed. If
  // "/home" links to "/var/home", an unresolved home would match no resolved parent.
  const std::string home = resolved(options_.home);
  if (!(parent == home || parent.starts_with(home + "/")))
    throw SpaceCleanError(path + " is not in the home folder");
  const std::string real = (parent == "/" ? "" : parent) + "/" + given.filename().string();
  // The drive's folder may itself lie in home, so passing the home test is not enough.
  if (within(real, resolved(options_.drive))) throw SpaceCleanError(path + " is in the drive");
  std::vector<std::string> components;
  // The rest begins with a slash, as in "/Downloads/a.zip". The empty piece before it is skipped,
  // which leaves "Downloads" and "a.zip".
  std::string rest = real.substr(home.size());
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t slash = rest.find('/', start);
    if (slash == std::string::npos) slash = rest.size();
    if (slash > start) components.push_back(rest.substr(start, slash - start));
    start = slash + 1;
  }
  // The last name was not resolved, so ".." can still be here: "/home/u/.." has the parent
  // "/home/u" and passes the home test, yet it means the folder above.
  if (components.empty() || std::any_of(components.begin(), components.end(),
                                        [](const std::string& c) { return c == "." || c == ".."; }))
    throw SpaceCleanError(path + " cannot be used");
  std::optional<FileSystem::Status> status;
  try {
    status = FileSystem::standard().status(AT_FDCWD, real);
  } catch (const DriveError&) {
    throw SpaceCleanError(path + " is no longer there");
  }
  if (status->kind == FileSystem::Kind::link) throw SpaceCleanError(path + " is a link");
  return components;
}

// Gives the home-relative form without a leading slash, to match how the layout's folders are
// compared.
std::string SpaceCleaner::join(const std::vector<std::string>& components) const {
  std::string joined;
  for (const std::string& component : components) joined += (joined.empty() ? "" : "/") + component;
  return joined;
}

// Decides by place and name whether a group may touch a path, whatever the scan said about it.
// Most rules look only at the text; build outputs and profile caches also look for marker files on
// disk. Components must come from checkPath, since the rules read the first character of names
// without testing for empty ones.
bool SpaceCleaner::fits(const std::vector<std::string>& components, const std::string& group) const {
  const SpaceLayout& layout = options_.layout;
  const std::string path = join(components);
  const std::size_t count = components.size();
  if (count == 0) return false;
  const std::string& first = components.front();
  const std::string& last = components.back();
  // The top-level folders that hold applications' own data. With a library folder ".local/share",
  // ".local" goes in, and the rules that match anywhere in home (build outputs, node_modules,
  // duplicates) then stay out of everything below it.
  std::set<std::string> libraryFirsts;
  for (const std::string& folder : layout.libraryFolders) libraryFirsts.insert(firstComponent(folder));
  if (!layout.caches.empty()) libraryFirsts.insert(firstComponent(layout.caches));

  // Either an entry directly in the derived data folder, or a build output at least two levels
  // down. The check that reads the disk comes last, after the cheap ones.
  if (group == "derivedData")
    return directlyIn(path, count, layout.derivedData) ||
           (count >= 2 && !libraryFirsts.count(first) && isBuildOutput(options_.home, path, last));
  // At least two components are needed, so a node_modules directly in home does not fit.
  if (group == "nodeModules") return count >= 2 && last == "node_modules" && !libraryFirsts.count(first);
  // The path must equal a listed cache exactly; neither its parent nor something inside it fits.
  if (group == "packageCaches") {
    const auto paths = layout.packageCachePaths();
    return std::find(paths.begin(), paths.end(), path) != paths.end();
  }
  if (group == "deviceSupport")
    return std::any_of(layout.deviceSupport.begin(), layout.deviceSupport.end(),
                       [&](const std::string& folder) { return directlyIn(path, count, folder); });
  if (group == "homebrew") return !layout.homebrew.empty() && path == layout.homebrew;
  if (group == "emulators")
    return directlyIn(path, count, layout.androidEmulators) &&
           (path.ends_with(".avd") || path.ends_with(".ini"));
  if (group == "installers") {
    if (!directlyIn(path, count, layout.downloads)) return false;
    // Only what follows the last dot counts, in any case: "Setup.DEB" fits, "a.tar.gz" has the
    // extension "gz" and does not. A name without a dot, or with just a leading one such as
    // ".zip", has no extension.
    const auto dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string extension = last.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == "deb" || extension == "rpm" || extension == "zip";
  }
  if (group == "oldDownloads") return directlyIn(path, count, layout.downloads);
  // Three shapes are tried in turn, and the first two settle the answer once the place matches: a
  // name refused directly in the caches folder is not tried again as a profile cache. For a
  // flatpak the count is that of the app data folder plus two, its id and its cache folder, and
  // the id is the name that gets checked.
  if (group == "appCaches") {
    if (directlyIn(path, count, layout.caches))
      return !isOwnOrSystemId(last) && last[0] != '.' && !layout.developerCacheNames.count(last);
    // A flatpak's cache folder, directly in its own folder.
    if (!layout.appData.empty() && count == componentCount(layout.appData) + 2 &&
        path.starts_with(layout.appData + "/") && last == kFlatpakCacheName)
      return !isOwnOrSystemId(components[count - 2]) && components[count - 2][0] != '.';
    return isProfileCachePlace(options_.home, components, layout);
  }
  if (group == "leftovers")
    return (directlyIn(path, count, layout.appData) || directlyIn(path, count, layout.caches)) &&
           looksLikeAppName(last) && !isOwnOrSystemId(last);
  if (group == "oldLogs")
    return std::any_of(
        layout.logFolders.begin(), layout.logFolders.end(), [&](const std::string& folder) {
          // underLogFolder also accepts the log folder itself; the count limits this to what is
          // inside it.
          return count > componentCount(folder) && underLogFolder(components, folder);
        });
  if (group == "theBin") {
    // Exactly two levels below the Bin: the "files" or "info" folder and one entry in it. Those
    // two folders themselves, and anything deeper inside a binned folder, do not fit.
    if (layout.bin.empty() || count != componentCount(layout.bin) + 2) return false;
    if (path.starts_with(layout.bin + "/files/")) return true;
    return path.starts_with(layout.bin + "/info/") && last.ends_with(".trashinfo");
  }
  if (group == "duplicates") {
    if (count < 2 || libraryFirsts.count(first)) return false;
    // Stops before the last component: a hidden folder on the way rules the file out, but the
    // file's own name may begin with a dot.
    for (std::size_t at = 0; at + 1 < count; ++at)
      if (components[at][0] == '.') return false;
    return true;
  }
  return false;
}

// Mirrors the item's path below the offload folder in the drive and gives the first free name.
// Nothing is created or reserved here, so the answer holds only for the moment of the check.
std::optional<std::string> SpaceCleaner::place(const std::vector<std::string>& components) const {
  std::string folder = options_.drive + "/" + options_.folderName;
  std::string last;
  for (std::size_t at = 0; at < components.size(); ++at) {
    std::string component = components[at];
    // One leading dot is dropped from each component, so ".config/app" is placed at "config/app"
    // and shows in the drive.
    if (!component.empty() && component[0] == '.') component.erase(0, 1);
    if (at + 1 < components.size())
      folder += "/" + component;
    else
      last = component;
  }
  const std::string plain = folder + "/" + last;
  if (!taken(plain)) return plain;
  // The number goes before the last extension: "photos.zip" becomes "photos 2.zip", and "a.tar.gz"
  // becomes "a.tar 2.gz". Counting starts at 2 because the plain name is the first.
  const auto dot = last.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot != 0;
  const std::string stem = hasExtension ? last.substr(0, dot) : last;
  const std::string extension = hasExtension ? last.substr(dot) : "";
  for (int number = 2; number <= 999; ++number) {
    const std::string candidate = folder + "/" + stem + " " + std::to_string(number) + extension;
    if (!taken(candidate)) return candidate;
  }
  // Every name is taken: the plain place would be someone's item, and an offload that failed
  // would remove it.
  return std::nullopt;
}

// ---- The Bin and removal

std::uint64_t SpaceCleaner::moveToBin(const SpaceItem& item, const std::string& group) {
  // Every check comes before the move, and the item is judged afresh because it may have changed
  // since it was listed. A failed check throws with nothing moved.
  if (!binGroups().count(group)) throw SpaceCleanError(group + " is not moved to the Bin");
  const auto components = checkPath(item.path);
  if (!fits(components, group)) throw SpaceCleanError(item.path + " is not something " + group + " moves");
  if (group == "duplicates") checkTwin(item);
  // Measured before the move, since nothing is left at the path afterwards.
  const std::uint64_t bytes = SpaceScanner::measure(item.path).freed();
  options_.moveToBin(item.path);
  return bytes;
}

// Confirms that another copy stays behind before a duplicate goes. The twin must pass the same
// path checks, so a link or a file outside home does not count as the copy to keep.
void SpaceCleaner::checkTwin(const SpaceItem& item) const {
  if (!item.twinOf || *item.twinOf == item.path) throw SpaceCleanError(item.name + " has no copy to keep");
  checkPath(*item.twinOf);
  bool same = false;
  // Sizes are compared first, so that digests are computed only when they match. A size or digest
  // that cannot be had leaves same false, and the item stays where it is.
  const auto size = fileSize(item.path);
  if (size) {
    const auto twinSize = fileSize(*item.twinOf);
    if (twinSize && *twinSize == *size) {
      const auto digest = fileDigest(item.path);
      if (digest) {
        const auto twinDigest = fileDigest(*item.twinOf);
        same = twinDigest && *twinDigest == *digest;
      }
    }
  }
  if (!same) throw SpaceCleanError(item.name + " is no longer the same as " + *item.twinOf);
}

// Also serves remove as a test for whether something is still at a path.
std::optional<std::uint64_t> SpaceCleaner::fileSize(const std::string& path) {
  try {
    return FileSystem::standard().status(AT_FDCWD, path).size;
  } catch (const DriveError&) {
    return std::nullopt;
  }
}

namespace {

// Accepts the 8-4-4-4-12 form: 36 characters with dashes at 8, 13, 18 and 23, and hex digits of
// either case elsewhere.
bool isUuid(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t at = 0; at < 36; ++at) {
    const bool dash = at == 8 || at == 13 || at == 18 || at == 23;
    if (dash ? text[at] != '-' : !std::isxdigit(static_cast<unsigned char>(text[at]))) return false;
  }
  return true;
}

}  // namespace

// Takes one of three ways: a tool's command, a crash report in a shared folder, or files in home
// that fit the group. The result is the number of bytes freed, and a refusal or failure throws.
std::uint64_t SpaceCleaner::remove(const SpaceItem& item, const std::string& group) {
  if (item.command) {
    const std::vector<std::string>& command = *item.command;
    // Starts from refusal, and only two exact shapes are allowed. For a simulator the id in the
    // command must also be the one in the item's path, so the thing deleted is the thing listed.
    bool allowed = false;
    if (group == "simulators")
      allowed = command.size() == 4 && command[0] == "xcrun" && command[1] == "simctl" && command[2] == "delete" &&
                isUuid(command[3]) && item.path == "simulator:" + command[3];
    else if (group == "docker")
      allowed = command == std::vector<std::string>{"docker", "image", "prune", "--all", "--force"};
    if (!allowed) throw SpaceCleanError(item.name + ": not a command this app runs");
    const std::vector<std::string> arguments(command.begin() + 1, command.end());
    if (!options_.runTool || !options_.runTool(command[0], arguments))
      throw SpaceCleanError(item.name + ": " + command[0] + " did not finish");
    // Nothing at a path can be measured here, so the size the item already carries is returned.
    return item.bytes;
  }
  // Comes before checkPath, which would refuse a crash folder outside home. An empty result means
  // the path is not in a crash folder, and it then goes through the ordinary rules.
  if (group == "oldLogs") {
    if (const auto bytes = removeCrashReport(item.path)) return *bytes;
  }
  const auto components = checkPath(item.path);
  if (!fits(components, group) || binGroups().count(group))
    throw SpaceCleanError(item.path + " is not something " + group + " removes");
  // Extra paths go along quietly: one that fails a check is left as it is.
  std::vector<std::string> paths = {item.path};
  // Each extra path must pass the same checks for the same group as the item itself.
  for (const std::string& extra : item.extraPaths.value_or(std::vector<std::string>{})) {
    try {
      if (fits(checkPath(extra), group)) paths.push_back(extra);
    } catch (const std::exception&) {
    }
  }
  // Sums what the paths hold now. One that is gone adds nothing, so the same function serves
  // before and after the deletion.
  auto held = [&] {
    std::uint64_t sum = 0;
    for (const std::string& path : paths)
      if (fileSize(path)) sum += SpaceScanner::measure(path).freed();
    return sum;
  };
  const std::uint64_t before = held();
  const bool contentsOnly = item.contentsOnly.value_or(false);
  // The item is first in the list, so its failure stops the work before an extra path is touched.
  for (std::size_t at = 0; at < paths.size(); ++at) {
    const std::string& path = paths[at];
    try {
      if (contentsOnly && SpaceScanner::isRealFolder(path)) {
        // The folder stays (its app expects it) and is emptied.
        for (const std::string& name : namesInFolder(path)) deleteHard(path + "/" + name);
      } else {
        deleteHard(path);
      }
    } catch (const std::exception&) {
      if (at == 0) throw;  // the item's own failure is told; an extra path's is not
    }
  }
  const std::uint64_t after = held();
  // The difference counts what really went: 500 before and 120 left gives 380. If the paths grew
  // meanwhile the result is 0, where an unsigned subtraction would wrap to a huge number.
  return after < before ? before - after : 0;
}

// Has three outcomes: nullopt when the path is not directly in a crash folder, an error when it is
// but may not or cannot be removed, and otherwise the bytes freed.
std::optional<std::uint64_t> SpaceCleaner::removeCrashReport(const std::string& path) const {
  const std::filesystem::path given(path);
  // Both sides are resolved, so a crash folder reached through a link still matches. The parent
  // must equal the folder, so a file deeper inside does not count.
  const std::string parent = resolved(given.parent_path().string());
  const bool inCrashFolder =
      std::any_of(options_.crashFolders.begin(), options_.crashFolders.end(),
                  [&](const std::string& folder) { return resolved(folder) == parent; });
  if (!inCrashFolder) return std::nullopt;
  const std::string name = given.filename().string();
  if (name.empty() || name == "." || name == "..") throw SpaceCleanError(path + " cannot be used");
  const std::string real = parent + "/" + name;
  FileSystem& fs = FileSystem::standard();
  FileSystem::Status status;
  try {
    status = fs.status(AT_FDCWD, real);
  } catch (const DriveError&) {
    throw SpaceCleanError(path + " is no longer there");
  }
  // The folder is shared by every user: only a plain file of this user's own goes.
  if (status.kind != FileSystem::Kind::file) throw SpaceCleanError(path + " is not a crash report");
  if (status.owner != ::getuid()) throw SpaceCleanError(path + " belongs to another user");
  try {
    fs.remove(AT_FDCWD, real);
  } catch (const DriveError&) {
    throw SpaceCleanError(path + " could not be removed");
  }
  // Taken from the status read before the removal, as the file can no longer be asked.
  return status.allocated;
}

// Tries a plain removal first, so permissions and flags are changed only when something stood in
// the way. The second removal is outside any try, and its error reaches the caller.
void SpaceCleaner::deleteHard(const std::string& path) {
  try {
    removeTree(path);
    return;
  } catch (const DriveError&) {
    // Tried again below, after what keeps the user's own files from going is cleared.
  }
  const uid_t owner = ::getuid();
  makeWritable(path, owner);
  const std::string parent = std::filesystem::path(path).parent_path().string();
  FileSystem& fs = FileSystem::standard();
  try {
    // Removing an entry needs write permission on the folder that holds it, not on the entry. The
    // parent is changed only if it is this user's own folder and lacks that permission.
    const FileSystem::Status status = fs.status(AT_FDCWD, parent);
    if (status.owner == owner && status.kind == FileSystem::Kind::directory &&
        !(status.permissions & S_IWUSR))
      fs.changeMode(AT_FDCWD, parent, status.permissions | S_IRWXU);
  } catch (const DriveError&) {
    // The second try below tells what stays in the way.
  }
  removeTree(path);
}

void SpaceCleaner::makeWritable(const std::string& path, uid_t owner) {
  // Each step is a best try: the removal that follows tells what stays in the way.
  FileSystem& fs = FileSystem::standard();
  FileSystem::Status status;
  try {
    status = fs.status(AT_FDCWD, path);
  } catch (const DriveError&) {
    return;
  }
  // Other users' items are left alone, and so are links and special files. As links stop here, the
  // walk does not leave the tree through one.
  if (status.owner != owner) return;
  const bool folder = status.kind == FileSystem::Kind::directory;
  if (!folder && status.kind != FileSystem::Kind::file) return;
  // Flags belong to the file, not to one of its names: clearing them on a file with several hard
  // links would also change it under the names that stay. Folders are exempt, since their link
  // count is commonly 2 or more.
  if (folder || status.links < 2) {
    try {
      // O_PATH descriptors take no ioctl; O_NONBLOCK keeps a FIFO race from blocking. The
      // flags have no call of the seam: nothing tests want to fail them.
      const UniqueFd fd =
          fs.open(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | (folder ? O_DIRECTORY : 0));
      int flags = 0;
      // An immutable item, or an entry in an append-only folder, cannot be removed whatever its
      // permissions. Flags are written back only when one of the two was set.
      if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
          (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL))) {
        // Clears just these two bits and keeps the other flags as they were read.
        flags &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
        ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags);
      }
    } catch (const DriveError&) {
      // Not opened: its flags stay.
    }
  }
  // A file is done here, as its own mode does not matter for removal.
  if (!folder) return;
  try {
    // Must come after the flags, because an immutable folder refuses a mode change, and before its
    // names are read, because listing and emptying it need these permissions.
    fs.changeMode(AT_FDCWD, path, status.permissions | S_IRWXU);
  } catch (const DriveError&) {
    // Its contents may still be reachable.
  }
  // Goes down after the folder itself is opened up; a folder that still cannot be read gives no
  // names and ends this branch.
  for (const std::string& name : namesInFolder(path)) makeWritable(path + "/" + name, owner);
}

}  // namespace drive
