/*
 * Keeps the user's filing rules, matches the drive's files against them and carries out or queues
 * the resulting moves. load() must come before any save has an effect; it reads the stored rules
 * and arms the timer. A scan copies the rules under the lock, walks the catalog without it, then
 * takes it again to move files for automatic rules and to replace the waiting list. The user's
 * approvals go through the same moveLocked() as the automatic moves. Methods ending in Locked
 * expect the caller to hold lock_, which is not recursive.
 */
#include "Brevanto/rules/RulesCenter.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Brevanto/search/IndexFiles.h"
#include "Brevanto/search/TextReading.h"
#include "Brevanto/search/WorkQueue.h"
#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/common/NameKey.h"
#include "DriveCore/common/Uuid.h"
#include "DriveCore/platform/FileManager.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto::search {

namespace {

// The most files one rule may claim in a single scan, whether they are moved or kept waiting.
// Files beyond it stay unclaimed, so a later rule can still take them.
constexpr std::size_t kMovesPerRule = 200;
// Seconds from 1970 to 2001, the epoch of stored creation times.
constexpr double kSince1970 = 978'307'200.0;

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The two optional fields are left out when unset, and decode() reads a missing key as unset. A
// key added here as required in decode() would make files saved earlier fail to load.
nlohmann::json encode(const Rule& rule) {
  nlohmann::json json = {{"id", rule.id},       {"sentence", rule.sentence}, {"what", rule.what},
                         {"words", rule.words}, {"kinds", rule.kinds},       {"to", rule.to},
                         {"auto", rule.automatic}, {"on", rule.on},          {"moved", rule.moved},
                         {"created", rule.created}};
  if (rule.olderThanDays) json["olderThanDays"] = *rule.olderThanDays;
  if (rule.from) json["from"] = *rule.from;
  return json;
}

// Throws on a missing or mistyped required key.
Rule decode(const nlohmann::json& json) {
  Rule rule;
  rule.id = json.at("id").get<std::string>();
  rule.sentence = json.at("sentence").get<std::string>();
  rule.what = json.at("what").get<std::string>();
  rule.words = json.at("words").get<std::vector<std::string>>();
  rule.kinds = json.at("kinds").get<std::vector<std::string>>();
  // contains() comes first because operator[] on a const json object must not be used with a
  // missing key. An explicit null counts as unset too.
  if (json.contains("olderThanDays") && !json["olderThanDays"].is_null()) {
    rule.olderThanDays = json["olderThanDays"].get<std::int64_t>();
  }
  if (json.contains("from") && !json["from"].is_null()) {
    rule.from = json["from"].get<std::string>();
  }
  rule.to = json.at("to").get<std::string>();
  rule.automatic = json.at("auto").get<bool>();
  rule.on = json.at("on").get<bool>();
  rule.moved = json.at("moved").get<std::int64_t>();
  rule.created = json.at("created").get<double>();
  return rule;
}

}  // namespace

// All conditions must hold: place, kind, age and then words. The exclusions come first, so no rule
// reaches into the bin, the shared folder or hidden files, however broad it is.
bool Rule::matches(const std::string& name, const std::string& path, Time modified,
                   Time now) const {
  const std::string bin = kTrashFolderName;
  if (path == bin || startsWith(path, bin + "/")) return false;
  if (startsWith(path, std::string(kSharedFolderName) + "/")) return false;
  if (!name.empty() && name[0] == '.') return false;
  // Files already under the target are passed over, or each scan would move them again. The added
  // slash keeps the test to whole folder names: with the target "Work", "Work/a.pdf" is refused
  // but "Workshop/a.pdf" is not.
  if (startsWith(path, to + "/")) return false;
  if (from && !startsWith(path, *from + "/")) return false;
  if (!kinds.empty()) {
    std::size_t dot = name.rfind('.');
    // Only the part after the last dot counts, in lower case: "Scan.PDF" gives "pdf" and
    // "a.tar.gz" gives "gz". A name without a dot gives an empty extension.
    std::string extension =
        dot == std::string::npos ? std::string() : drive::normalizedLowercase(name.substr(dot + 1));
    bool listed = false;
    for (const auto& kind : kinds) listed = listed || kind == extension;
    if (!listed) return false;
  }
  // With 30 days the limit is 30 × 86,400 = 2,592,000 seconds before now. A file modified exactly
  // then is taken; a newer one is not.
  if (olderThanDays && modified > now - std::chrono::seconds(*olderThanDays * 86'400)) {
    return false;
  }
  // Without words the kinds decide alone, and they have matched by now. A rule with neither words
  // nor kinds takes nothing, rather than the whole drive.
  if (words.empty()) return !kinds.empty();
  std::size_t dot = name.rfind('.');
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  for (const auto& t : letterWords(drive::normalizedLowercase(base))) {
    for (const auto& w : words) {
      // One matching pair is enough, and it may match in either direction. The rule word "invoice"
      // takes the name word "invoices", and the name word "screen" is taken by the rule word
      // "screenshot".
      if (startsWith(t, w)) return true;
      std::size_t letters = 0;
      // Counts characters, not bytes, by skipping UTF-8 continuation bytes. The minimum of 4 keeps
      // a short name word such as "in" from matching "invoice".
      for (unsigned char c : t) letters += (c & 0xC0) != 0x80;
      if (letters >= 4 && startsWith(w, t)) return true;
    }
  }
  return false;
}

// Nothing runs yet: the first scan and the timer come with load() or rearm().
RulesCenter::RulesCenter(Services services) : services_(std::move(services)) {
  if (services_.files == nullptr) services_.files = &drive::FileManager::standard();
  work_ = std::make_unique<WorkQueue>(services_.clock);
}

// The queue goes first, while the members its jobs use still exist.
RulesCenter::~RulesCenter() { work_.reset(); }

std::string RulesCenter::file() const {
  // A stateDir of "/x/state" gives "/x/rules.json". With a trailing slash the parent would be
  // "/x/state" itself, so the directory is given without one.
  return (std::filesystem::path(services_.stateDir).parent_path() / "rules.json").string();
}

void RulesCenter::load() {
  const std::string path = file();
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    try {
      auto json = nlohmann::json::parse(text.str());
      // Decoded into locals first, so that an error in a late rule leaves the rules in memory as
      // they were instead of half replaced.
      std::vector<Rule> rules;
      for (const auto& rule : json.at("rules")) rules.push_back(decode(rule));
      std::set<std::string> left = json.at("left").get<std::set<std::string>>();
      std::lock_guard<std::mutex> guard(lock_);
      rules_ = std::move(rules);
      left_ = std::move(left);
    } catch (const std::exception&) {
      // Kept aside under a free name: the next save would otherwise replace every rule the
      // user wrote because one of them lacks a key.
      for (int n = 1; n < 1000; ++n) {
        std::string aside = path + ".unreadable-" + std::to_string(n);
        // RENAME_NOREPLACE makes the check for a free name and the rename one step. EEXIST means
        // that this number is taken and the next is tried; success or any other error ends the
        // loop.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0 ||
            errno != EEXIST) {
          break;
        }
      }
    }
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Set even when there was no file, so that a first rule can be saved. Until then saveLocked()
    // writes nothing, which keeps an empty list from replacing rules not read yet.
    loaded_ = true;
  }
  rearm();
}

// To be called again whenever the preference changes. The old timer is always cancelled first, so
// repeated calls do not leave two running. Without preferences, rules count as off, and the
// waiting moves are dropped because a later scan finds them again.
void RulesCenter::rearm() {
  bool on = services_.preferences != nullptr && services_.preferences->getBool("aiRules", false);
  work_->cancelTimer();
  if (on) {
    work_->post([this] {
      work_->startTimer(std::chrono::seconds(120), std::chrono::seconds(120), [this] { scanAndTell(); });
    });
    scanSoon();
  } else {
    std::lock_guard<std::mutex> guard(lock_);
    waiting_.clear();
  }
}

void RulesCenter::scanSoon() {
  work_->post([this] { scanAndTell(); });
}

void RulesCenter::scanAndTell() {
  scan();
  std::function<void()> changed;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Copied out and called without the lock, so a slow listener does not hold up other callers.
    // The copy can still run shortly after setChanged() has replaced it, so a listener must cope
    // with a late call.
    changed = changed_;
  }
  if (changed) changed();
}

void RulesCenter::setChanged(std::function<void()> changed) {
  std::lock_guard<std::mutex> guard(lock_);
  changed_ = std::move(changed);
}

bool RulesCenter::timerRunning() const { return work_->hasTimer(); }

void RulesCenter::save() {
  std::lock_guard<std::mutex> guard(lock_);
  saveLocked();
}

void RulesCenter::saveLocked() {
  // The sample must never write over a real rules.json.
  if (sample_) return;
  if (!loaded_) return;
  nlohmann::json json = {{"rules", nlohmann::json::array()}, {"left", left_}};
  for (const auto& rule : rules_) json["rules"].push_back(encode(rule));
  std::string text = json.dump();
  try {
    // The file is replaced as a whole, so a failed write does not leave half a list behind. Its
    // mode lets only the owner read it, as it holds the user's sentences and paths.
    auto& files = drive::FileSystem::standard();
    std::filesystem::path path(file());
    auto folder = files.makeDirectories(AT_FDCWD, path.parent_path().string(), 0700,
                                        drive::FileSystem::Resolve::plain);
    files.writeAtomically(folder.get(), folder.get(), path.filename().string(),
                          drive::Bytes(text.begin(), text.end()), 0600);
  } catch (const std::exception&) {
    // Best effort: the rules stay in memory and the next save tries again.
  }
}

// A catalog that cannot be opened gives an empty list, the same as a drive without files. A scan
// then finds nothing, and the next one starts over.
std::vector<RulesCenter::DriveFile> RulesCenter::driveFiles(const std::string& stateDir) {
  std::vector<DriveFile> files;
  std::unique_ptr<drive::Catalog> catalog;
  try {
    catalog = std::make_unique<drive::Catalog>(stateDir + "/catalog.sqlite",
                                               drive::Catalog::Mode::readOnly);
  } catch (const std::exception&) {
    return files;
  }
  CatalogWalk walk = walkCatalog(*catalog, drive::Catalog::Filter{}, 12);
  for (auto& row : walk.rows) {
    if (row.item.isDirectory()) continue;
    // The catalog counts modification time in nanoseconds; the cast brings it to the system
    // clock's own unit, which matches() compares with.
    files.push_back({row.item.name, row.path,
                     Rule::Time(std::chrono::duration_cast<Rule::Time::duration>(
                         std::chrono::nanoseconds(row.item.modifyTime)))});
  }
  return files;
}

std::vector<std::string> RulesCenter::folders(const std::string& stateDir) {
  std::vector<std::string> out;
  if (stateDir.empty()) return out;
  try {
    drive::Catalog catalog(stateDir + "/catalog.sqlite", drive::Catalog::Mode::readOnly);
    drive::Catalog::Filter filter;
    filter.foldersOnly = true;
    static const std::string shared = "Shared with Me";
    // rfind() from position 0 can match only at the start of the path, so this is a prefix test.
    for (auto& hit : catalog.find(filter, 4000, std::string(kTrashFolderName)))
      if (hit.path.rfind(shared, 0) != 0) out.push_back(std::move(hit.path));
  } catch (const std::exception&) {
    // After an error the folders found so far are dropped as well, so a caller gets the full
    // result or none.
    out.clear();
  }
  return out;
}

std::vector<std::string> RulesCenter::folders() const {
  return sample_ ? std::vector<std::string>() : folders(services_.stateDir);
}

// Runs in three steps: copy the rules under the lock, match without it, then move and publish
// under it again. The catalog walk can be long, and callers such as the views would wait if it
// held the lock.
void RulesCenter::scan() {
  std::vector<Rule> rules;
  std::set<std::string> left;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A scan asked for while another runs returns at once; it is not made up for afterwards.
    // mounted() is called with the lock held, so it must not call back into the centre.
    if (sample_ || services_.preferences == nullptr || !services_.preferences->getBool("aiRules", false) ||
        scanning_ || !services_.mounted || !services_.mounted()) {
      return;
    }
    for (const auto& rule : rules_) {
      if (rule.on) rules.push_back(rule);
    }
    if (rules.empty()) {
      waiting_.clear();
      return;
    }
    scanning_ = true;
    left = left_;
  }
  auto files = driveFiles(services_.stateDir);
  auto now = std::chrono::system_clock::time_point(std::chrono::duration_cast<Rule::Time::duration>(
      std::chrono::nanoseconds(services_.clock->wallNanoseconds())));
  // Paths already given to a rule in this scan. The first rule in the list that takes a file gets
  // it, so the order of the rules is their priority.
  std::set<std::string> claimed;
  std::vector<RuleMove> found;
  for (const auto& rule : rules) {
    std::size_t count = 0;
    for (const auto& file : files) {
      if (count >= kMovesPerRule) break;
      if (claimed.count(file.path) != 0) continue;
      if (!rule.matches(file.name, file.path, file.modified, now)) continue;
      RuleMove move{rule.id, file.path};
      // A move the user declined is skipped without claiming the file, so a later rule may still
      // offer to take it elsewhere.
      if (left.count(move.id()) != 0) continue;
      claimed.insert(file.path);
      found.push_back(move);
      ++count;
    }
  }
  std::lock_guard<std::mutex> guard(lock_);
  scanning_ = false;
  std::vector<RuleMove> waiting;
  for (const auto& move : found) {
    // The rule is looked up again because it may have been changed while the lock was free; its
    // automatic setting now decides, not the one copied at the start.
    auto rule = std::find_if(rules_.begin(), rules_.end(),
                             [&](const Rule& r) { return r.id == move.rule; });
    if (rule != rules_.end() && rule->automatic) {
      // The result is not looked at: a file that could not be moved still matches, so the next
      // scan tries it again.
      moveLocked(move);
    } else {
      waiting.push_back(move);
    }
  }
  waiting_ = std::move(waiting);
  // Stores the counts that the automatic moves have raised.
  saveLocked();
}

// Does not save: the raised count stays in memory until another call writes the rules.
bool RulesCenter::move(const RuleMove& move) {
  std::lock_guard<std::mutex> guard(lock_);
  return moveLocked(move);
}

// The caller holds lock_ throughout, which also keeps the `rule` iterator valid until its count is
// raised. The caller saves. A false result comes with a text in problem_ only when creating a
// folder or moving the file failed.
bool RulesCenter::moveLocked(const RuleMove& move) {
  if (sample_) return false;
  auto rule = std::find_if(rules_.begin(), rules_.end(),
                           [&](const Rule& r) { return r.id == move.rule; });
  const std::string mountPoint = services_.mountPoint ? services_.mountPoint() : std::string();
  if (rule == rules_.end() || mountPoint.empty()) return false;
  // The target always lies inside the drive.
  for (const auto& part : std::filesystem::path(rule->to)) {
    // Refuses by the spelling, not by where the path ends up: "Work/../Other" is turned down
    // although it would stay in the drive.
    if (part == "." || part == ".." || rule->to.empty() || rule->to[0] == '/') return false;
  }
  drive::FileManager& files = *services_.files;
  const std::string source = mountPoint + "/" + move.path;
  // The file may have been moved or deleted since the scan. That is no problem to report.
  if (files.kind(source) == drive::FileManager::Kind::none) return false;
  // The target folder and its missing parents.
  std::string folder = mountPoint;
  try {
    for (const auto& part : std::filesystem::path(rule->to)) {
      // Goes down one level at a time: for "Finance/Invoices" it makes "Finance" if needed, then
      // "Finance/Invoices".
      folder += "/" + part.string();
      if (files.kind(folder) == drive::FileManager::Kind::none) {
        try {
          files.createDirectory(folder);
        } catch (const drive::DriveError& error) {
          // Something else made the folder between the check and the creation, which serves just
          // as well.
          if (error.code() != EEXIST) throw;
        }
      }
    }
  } catch (const std::exception& error) {
    problem_ = error.what();
    return false;
  }
  std::string name = std::filesystem::path(source).filename().string();
  // Splits the name so that a number goes before the extension: "report.pdf" becomes "report
  // 2.pdf". A name whose only dot comes first, such as ".profile", has no extension and becomes
  // ".profile 2".
  std::size_t dot = name.rfind('.');
  std::string base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  // The move never replaces: a name taken meanwhile fails with EEXIST and the next is tried.
  for (int n = 1; n < 10'000; ++n) {
    std::string target = folder + "/" + (n == 1 ? name : base + " " + std::to_string(n) + extension);
    try {
      files.moveItem(source, target);
      ++rule->moved;
      // A success clears the message of an earlier failure, so problem_ tells of the latest
      // outcome.
      problem_.reset();
      return true;
    } catch (const drive::DriveError& error) {
      if (error.code() == EEXIST) continue;
      problem_ = error.what();
      return false;
    }
  }
  return false;
}

void RulesCenter::approve(const RuleMove& move) {
  std::lock_guard<std::mutex> guard(lock_);
  moveLocked(move);
  // The entry goes even when the move failed; if the file still matches, the next scan offers it
  // again.
  std::erase(waiting_, move);
  saveLocked();
}

void RulesCenter::approveAll(const std::string& id) {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& move : waiting_)
    if (move.rule == id) moveLocked(move);
  // Erased after the loop, since removing entries inside it would invalidate the iteration.
  std::erase_if(waiting_, [&](const RuleMove& m) { return m.rule == id; });
  saveLocked();
}

void RulesCenter::add(const Rule& rule) {
  std::lock_guard<std::mutex> guard(lock_);
  // Goes to the end, so rules made earlier keep their claim on files that both take.
  rules_.push_back(rule);
  saveLocked();
}

std::vector<RuleMove> RulesCenter::waitingMoves(const std::string& id) const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<RuleMove> out;
  for (const auto& move : waiting_)
    if (move.rule == id) out.push_back(move);
  return out;
}

// Takes no lock: it reads only the services and the sample flag, which stay as they are once the
// centre is built. The rule need not be one of the stored ones, so a sheet can try it before
// saving.
std::vector<std::string> RulesCenter::preview(const Rule& rule, std::size_t limit) const {
  if (sample_ || services_.stateDir.empty()) return {};
  const auto now = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<Rule::Time::duration>(
          std::chrono::nanoseconds(services_.clock->wallNanoseconds())));
  std::vector<std::string> paths;
  for (const auto& file : driveFiles(services_.stateDir)) {
    if (paths.size() >= limit) break;
    if (rule.matches(file.name, file.path, file.modified, now)) paths.push_back(file.path);
  }
  return paths;
}

std::unique_ptr<RulesCenter> RulesCenter::sample() {
  auto center = std::make_unique<RulesCenter>(Services{});
  center->sample_ = true;
  // Turns seconds since 1970 into seconds since 2001. The span is 31 years with 8 leap days:
  // 11,323 days × 86,400 = 978,307,200.
  const double created = static_cast<double>(
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch()).count() - 978'307'200);
  auto rule = [&](std::string sentence, std::string what, std::vector<std::string> words,
                  std::vector<std::string> kinds, std::optional<std::int64_t> older,
                  std::optional<std::string> from, std::string to, bool automatic, bool on,
                  std::int64_t moved) {
    Rule r;
    r.id = drive::newUUIDString();
    r.sentence = std::move(sentence);
    r.what = std::move(what);
    r.words = std::move(words);
    r.kinds = std::move(kinds);
    r.olderThanDays = older;
    r.from = std::move(from);
    r.to = std::move(to);
    r.automatic = automatic;
    r.on = on;
    r.moved = moved;
    r.created = created;
    return r;
  };
  const std::string mine = "From This Computer";
  center->rules_ = {
      rule("invoices and receipts go to finance", "invoices and receipts", {"invoice", "receipt"},
           {}, std::nullopt, mine, "Finance/Invoices", false, true, 31),
      rule("screenshots older than a month go to archive", "screenshots", {"screenshot", "screen"},
           {"png", "jpg", "heic"}, 30, std::nullopt, "Archive/Screenshots", true, true, 0),
      rule("anything from the lisbon shoot goes to projects lisbon",
           "anything from the Lisbon shoot", {"lisbon"}, {}, std::nullopt, "Requests",
           "Projects/Lisbon", false, true, 0),
      rule("fonts go to design fonts", "fonts", {}, {"ttf", "otf", "woff", "woff2"}, std::nullopt,
           std::nullopt, "Design/Fonts", false, false, 0)};
  const std::string first = center->rules_[0].id;
  // The ids are new on each call, so the waiting moves take theirs from the first rule instead of
  // a fixed text.
  center->waiting_ = {{first, mine + "/Receipt Northwind Traders November.pdf"},
                      {first, mine + "/Invoice 015 Rosa Bakery.pdf"},
                      {first, mine + "/Invoice 2026-016.pdf"}};
  return center;
}

void RulesCenter::leave(const RuleMove& move) {
  std::lock_guard<std::mutex> guard(lock_);
  // The key joins rule and path, so the refusal holds for this rule and this path alone. It is
  // saved and lasts until the rule is removed.
  left_.insert(move.id());
  std::erase(waiting_, move);
  saveLocked();
}

void RulesCenter::setOn(const std::string& id, bool on) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto rule = std::find_if(rules_.begin(), rules_.end(), [&](const Rule& r) { return r.id == id; });
    if (rule == rules_.end()) return;
    rule->on = on;
    // The moves of a rule switched off leave the list at once. Nothing restores them when it is
    // switched on again; the scan below finds them anew.
    if (!on) std::erase_if(waiting_, [&](const RuleMove& m) { return m.rule == id; });
    saveLocked();
  }
  if (on) scanSoon();
}

void RulesCenter::setAutomatic(const std::string& id, bool automatic) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto rule = std::find_if(rules_.begin(), rules_.end(), [&](const Rule& r) { return r.id == id; });
    if (rule == rules_.end()) return;
    rule->automatic = automatic;
    saveLocked();
  }
  // Moves already waiting for the rule are not carried out here; the scan finds the files again
  // and moves them.
  if (automatic) scanSoon();
}

void RulesCenter::remove(const std::string& id) {
  std::lock_guard<std::mutex> guard(lock_);
  std::erase_if(rules_, [&](const Rule& r) { return r.id == id; });
  std::erase_if(waiting_, [&](const RuleMove& m) { return m.rule == id; });
  // The colon ends the id in a key, so only the refusals of this rule are forgotten.
  std::erase_if(left_, [&](const std::string& key) { return startsWith(key, id + ":"); });
  saveLocked();
}

// Returns a copy, so callers can loop over it and call the centre meanwhile without holding the
// lock.
std::vector<Rule> RulesCenter::rules() const {
  std::lock_guard<std::mutex> guard(lock_);
  return rules_;
}
std::vector<RuleMove> RulesCenter::waiting() const {
  std::lock_guard<std::mutex> guard(lock_);
  return waiting_;
}
std::optional<std::string> RulesCenter::problem() const {
  std::lock_guard<std::mutex> guard(lock_);
  return problem_;
}

}  // namespace brevanto::search
