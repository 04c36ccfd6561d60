/*
 * Keeps the list of drops in memory and in a JSON file, follows uploads by polling attributes on
 * the copies, and deletes originals once their copies check out. Records change on the main
 * thread; slow file work goes to the loop's serial queue with its own copies of the records and
 * comes back through post(). A timer drives tick, which queues poll, whose readings apply writes
 * into records, progress and left. Code that changes a record's state must then save, re-arm the
 * timer and announce the change, in that order.
 */
#include "Brevanto/tray/DropStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "Brevanto/tray/TraySpace.h"
#include "DriveCore/platform/FileSystem.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace brevanto::tray {
namespace {

constexpr double kTwoWeeks = 1'209'600;
constexpr double kOneDay = 86'400;
// Poll expects "sent/total" in the first attribute. In the second only the exact value "yes"
// counts, and removeVerified relies on it as well before it deletes anything.
constexpr const char* kProgressAttribute = "user.com.orvane.drive.progress";
constexpr const char* kStoredAttribute = "user.com.orvane.drive.stored";

// Any lstat failure counts as absent, not only a missing name.
bool existsNoFollow(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The value of a small attribute without following a link; none when it cannot be read
// (absent, gone, or longer than the 64-byte buffer).
std::optional<std::string> smallAttribute(const std::string& path, const char* name) {
  char buffer[64];
  const ssize_t length = ::lgetxattr(path.c_str(), name, buffer, sizeof buffer);
  if (length < 0) return std::nullopt;
  // The length is passed because an attribute value has no terminating zero. An empty value gives
  // an empty string, not none.
  return std::string(buffer, static_cast<std::size_t>(length));
}

// UTF-8 with each invalid byte replaced, as the figures are read.
std::string repairedUtf8(const std::string& bytes) {
  std::string text;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    // The lead byte's top bits give the sequence length; a continuation byte or other impossible
    // lead gives 0 and is replaced.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3
                                     : (lead >> 3) == 30 ? 4 : 0;
    bool valid = length != 0 && at + length <= bytes.size();
    for (std::size_t i = 1; valid && i < length; ++i)
      valid = (static_cast<unsigned char>(bytes[at + i]) >> 6) == 2;
    if (valid) {
      text.append(bytes, at, length);
      at += length;
    } else {
      text += "\xEF\xBF\xBD";
      // Steps over one byte only, so a good character after a broken lead survives: E2 28 becomes
      // the replacement character followed by "(".
      ++at;
    }
  }
  return text;
}

// Accepts digits with at most one leading "+": "+5" is 5, while "++5", "-5", "12x" and a value too
// large for 64 bits give none.
std::optional<std::uint64_t> unsignedNumber(std::string piece) {
  if (piece.starts_with("+")) piece.erase(0, 1);
  if (piece.empty() || piece[0] == '+' || piece[0] == '-') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// "sent/total" as two numbers; none for anything else.
std::optional<std::pair<std::uint64_t, std::uint64_t>> figures(const std::string& raw) {
  const std::string text = repairedUtf8(raw);
  std::vector<std::uint64_t> numbers;
  std::size_t start = 0;
  while (start <= text.size()) {
    // With no further slash, min turns npos into the text's end, so start becomes size + 1 and the
    // loop stops after the last piece.
    const std::size_t slash = std::min(text.find('/', start), text.size());
    const std::string piece = text.substr(start, slash - start);
    if (!piece.empty())
      if (auto number = unsignedNumber(piece)) numbers.push_back(*number);
    start = slash + 1;
  }
  if (numbers.size() != 2) return std::nullopt;
  return std::make_pair(numbers[0], numbers[1]);
}

// Takes seconds since 1970 as a number, the form encode writes, or a date string.
// "1970-01-02T00:00:00+01:00" gives 86400 - 3600 + 1 = 82801. Anything else throws, which makes
// the whole list fail to decode.
double readDate(const json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    // An internet date and time without fractional seconds, read one second late.
    const std::string text = value.get<std::string>();
    std::tm parts{};
    int offsetSign = 0, offsetHours = 0, offsetMinutes = 0;
    char zone[8] = {};
    int consumed = 0;
    // The field widths are only upper limits, so consumed == 19 is what rejects short forms such
    // as "2024-1-5T...".
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &parts.tm_year, &parts.tm_mon,
                    &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec,
                    &consumed) == 6 &&
        consumed == 19) {
      const std::string rest = text.substr(19);
      if (rest == "Z") {
      } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':' &&
                 std::sscanf(rest.c_str() + 1, "%2d:%2d%1s", &offsetHours, &offsetMinutes,
                             zone) == 2) {
        offsetSign = rest[0] == '+' ? 1 : -1;
      } else {
        throw std::runtime_error("not a date");
      }
      if (parts.tm_mon < 1 || parts.tm_mon > 12 || parts.tm_mday < 1 || parts.tm_mday > 31 ||
          parts.tm_hour > 23 || parts.tm_min > 59 || parts.tm_sec > 60)
        throw std::runtime_error("not a date");
      // tm counts years from 1900 and months from 0. timegm reads the parts as UTC whatever the
      // local time zone, and the written offset is subtracted afterwards.
      parts.tm_year -= 1900;
      parts.tm_mon -= 1;
      const std::time_t utc = ::timegm(&parts);
      return static_cast<double>(utc) - offsetSign * (offsetHours * 3600 + offsetMinutes * 60) +
             1;
    }
  }
  throw std::runtime_error("not a date");
}

std::vector<std::string> stringList(const json& value) {
  std::vector<std::string> list;
  for (const auto& item : value.get<std::vector<json>>()) list.push_back(item.get<std::string>());
  return list;
}

// Every key except "changed" and "problem" is required, as at() throws on a missing one. The type
// checks on bytes and files refuse what get would silently convert, such as -1 or 1.5 for bytes.
DropRecord decodeRecord(const json& object) {
  DropRecord record;
  const json& bytes = object.at("bytes");
  if (!bytes.is_number_unsigned()) throw std::runtime_error("bytes");
  record.bytes = bytes.get<std::uint64_t>();
  if (object.contains("changed") && !object.at("changed").is_null())
    record.changed = readDate(object.at("changed"));
  record.date = readDate(object.at("date"));
  record.demo = object.at("demo").get<bool>();
  record.destinations = stringList(object.at("destinations"));
  const json& files = object.at("files");
  if (!files.is_number_integer()) throw std::runtime_error("files");
  record.files = files.get<std::int64_t>();
  record.fromDrive = object.at("fromDrive").get<bool>();
  record.id = object.at("id").get<std::string>();
  record.label = object.at("label").get<std::string>();
  record.originals = stringList(object.at("originals"));
  record.place = object.at("place").get<std::string>();
  if (object.contains("problem") && !object.at("problem").is_null())
    record.problem = object.at("problem").get<std::string>();
  const auto state = dropState(object.at("state").get<std::string>());
  if (!state) throw std::runtime_error("unknown state");
  record.state = *state;
  return record;
}


}  // namespace

std::string rawValue(DropRecord::State state) {
  switch (state) {
    case DropRecord::State::copying: return "copying";
    case DropRecord::State::uploading: return "uploading";
    case DropRecord::State::uploaded: return "uploaded";
    case DropRecord::State::freed: return "freed";
    case DropRecord::State::kept: return "kept";
    case DropRecord::State::failed: return "failed";
  }
  return "failed";
}

// Inverts rawValue by trying each state in this list. A new state has to be added here too, or a
// saved record that uses it fails to decode and load starts with an empty list.
std::optional<DropRecord::State> dropState(const std::string& raw) {
  for (auto state : {DropRecord::State::copying, DropRecord::State::uploading,
                     DropRecord::State::uploaded, DropRecord::State::freed,
                     DropRecord::State::kept, DropRecord::State::failed})
    if (rawValue(state) == raw) return state;
  return std::nullopt;
}

std::string standardizedPath(const std::string& path) {
  // "/a/./b/../c/" becomes "/a/c/" here and "/a/c" after the loop, which leaves a lone "/" alone.
  std::string text = fs::path(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Load runs in the body because it needs the loop, the links and self_ in place to arm the timer.
// It does not call onChange, which nobody can have set yet.
DropStore::DropStore(TrayRunLoop& loop, DropStoreLinks links)
    : loop_(loop), links_(std::move(links)), self_(std::make_shared<DropStore*>(this)) {
  load();
}

// Clearing the shared pointer makes callbacks that run later, or that hold a lock on it right now,
// skip the store.
DropStore::~DropStore() {
  *self_ = nullptr;
  if (timer_) timer_->invalidate();
}

// stateDir must come without a trailing slash, since parent_path of "/x/state/" is "/x/state"
// itself.
fs::path DropStore::file() const { return links_.stateDir().parent_path() / kFileName; }

std::vector<DropRecord> DropStore::decode(const std::string& text) {
  std::vector<DropRecord> records;
  try {
    const json list = json::parse(text);
    if (!list.is_array()) throw std::runtime_error("not a list");
    for (const auto& object : list) records.push_back(decodeRecord(object));
  } catch (const json::exception& error) {
    // json::exception does not derive from std::runtime_error, so it is converted to keep the one
    // exception type callers are promised.
    throw std::runtime_error(error.what());
  }
  return records;
}

std::string DropStore::encode(const std::vector<DropRecord>& records) {
  json list = json::array();
  for (const auto& record : records) {
    if (record.demo) continue;
    json object = {{"bytes", record.bytes},
                   {"date", record.date},
                   {"demo", record.demo},
                   {"destinations", record.destinations},
                   {"files", record.files},
                   {"fromDrive", record.fromDrive},
                   {"id", record.id},
                   {"label", record.label},
                   {"originals", record.originals},
                   {"place", record.place},
                   {"state", rawValue(record.state)}};
    // An unset optional leaves its key out, which decodeRecord reads back as none.
    if (record.changed) object["changed"] = *record.changed;
    if (record.problem) object["problem"] = *record.problem;
    list.push_back(std::move(object));
  }
  // Slashes occur only inside strings, where "\/" is the same character.
  std::string text = list.dump(2);
  std::string escaped;
  escaped.reserve(text.size());
  // The escaping has to follow dump, which would double a backslash put into the strings
  // beforehand.
  for (char c : text) {
    if (c == '/') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// A finished drop goes after a day, any other after two weeks: at 90,000 seconds a kept drop is
// left out but an uploaded one, still awaiting a decision, stays.
std::vector<DropRecord> DropStore::prune(std::vector<DropRecord> records, double now) {
  std::vector<DropRecord> kept;
  for (auto& record : records) {
    const double age = now - record.date;
    const bool finished = record.state == DropRecord::State::freed ||
                          record.state == DropRecord::State::kept ||
                          record.state == DropRecord::State::failed;
    if (record.demo || age > kTwoWeeks || (finished && age > kOneDay)) continue;
    // No copy outlives the app, so the drop is marked failed. As finished was worked out before
    // this, a copying drop two days old survives this load to show its problem text.
    if (record.state == DropRecord::State::copying) {
      record.state = DropRecord::State::failed;
      record.problem = kClosedWhileCopying;
    }
    kept.push_back(std::move(record));
  }
  return kept;
}

void DropStore::load() {
  if (!links_.persist) return;
  std::ifstream in(file(), std::ios::binary);
  if (!in) return;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return;
  std::vector<DropRecord> decoded;
  try {
    decoded = decode(text);
  } catch (const std::exception&) {
    // A file that does not decode reads as empty; the next save replaces it.
  }
  // now() must count seconds since 1970, like record.date. The pruned list reaches the disk only
  // with the next save.
  records = prune(std::move(decoded), loop_.now());
  armTimer();
}

void DropStore::save() {
  if (!links_.persist) return;
  // Durable and private like every state file; a failure is dropped, the next save writes all.
  try {
    const fs::path target = file();
    drive::FileSystem& files = links_.files ? *links_.files : drive::FileSystem::standard();
    const drive::UniqueFd folder = files.openDirectory(AT_FDCWD, target.parent_path().string(),
                                                       drive::FileSystem::Resolve::plain);
    // encode is called inside the try because dump throws on a string that is not valid UTF-8.
    files.writeAtomically(folder.get(), folder.get(), target.filename().string(),
                          drive::bytesOf(encode(records)), 0600);
  } catch (const std::exception&) {
  }
}

void DropStore::changed() {
  if (onChange) onChange();
}

// The timer starts only if the record arrives as uploading. Code that moves a copying drop to
// uploading later, through find, has to call armTimer itself.
void DropStore::add(const DropRecord& record) {
  records.push_back(record);
  progress[record.id] = 0;
  save();
  armTimer();
  changed();
}

// Progress lives in memory only, so nothing is saved. The fraction is stored as given, without
// clamping.
void DropStore::setProgress(double fraction, const std::string& id) {
  progress[id] = fraction;
  changed();
}

std::optional<DropRecord> DropStore::record(const std::string& id) const {
  for (const auto& record : records)
    if (record.id == id) return record;
  return std::nullopt;
}

// The pointer goes into the records vector and is good only until that vector changes; add may
// move its elements.
DropRecord* DropStore::find(const std::string& id) {
  for (auto& record : records)
    if (record.id == id) return &record;
  return nullptr;
}

std::vector<DropRecord> DropStore::active() const {
  std::vector<DropRecord> list;
  for (const auto& record : records)
    if (record.state == DropRecord::State::copying || record.state == DropRecord::State::uploading)
      list.push_back(record);
  return list;
}

// Drops from the drive are left out, in line with removeOriginals, which refuses them.
std::vector<DropRecord> DropStore::waitingForDecision() const {
  std::vector<DropRecord> list;
  for (const auto& record : records)
    if (record.state == DropRecord::State::uploaded && !record.fromDrive && !record.demo)
      list.push_back(record);
  return list;
}

// Works from any state and touches no files. If this was the last uploading drop, armTimer stops
// the polling.
void DropStore::keep(const std::string& id) {
  DropRecord* record = find(id);
  if (record == nullptr) return;
  record->state = DropRecord::State::kept;
  save();
  armTimer();
  changed();
}

// Brings the timer in line with the records, so it belongs after every state change. A running
// timer is left as it is; restarting it on each call would keep pushing the next poll back.
void DropStore::armTimer() {
  const bool following = std::any_of(records.begin(), records.end(), [](const DropRecord& r) {
    return r.state == DropRecord::State::uploading && !r.demo;
  });
  if (!following) {
    if (timer_) timer_->invalidate();
    timer_.reset();
    return;
  }
  if (timer_) return;
  std::weak_ptr<DropStore*> weak = self_;
  timer_ = loop_.every(kFollowSeconds, [weak] {
    if (auto self = weak.lock(); self && *self) (*self)->tick();
  });
}

void DropStore::tick() {
  // A poll may take longer than the timer's interval. The flag keeps a second one from queueing
  // behind it, and only apply clears it.
  if (polling_) return;
  std::vector<DropRecord> uploading;
  for (const auto& record : records)
    if (record.state == DropRecord::State::uploading && !record.demo) uploading.push_back(record);
  if (uploading.empty()) return;
  // With the drive unmounted the copies' paths would not exist, and poll would report healthy
  // uploads as removed.
  if (!links_.mounted()) return;
  polling_ = true;
  // The weak pointer is locked only in the posted callback, on the main thread where the store
  // lives. The loop is held by plain pointer and must outlive the queued work.
  std::weak_ptr<DropStore*> weak = self_;
  TrayRunLoop* loop = &loop_;
  loop_.serial([weak, loop, uploading = std::move(uploading)] {
    auto readings = poll(uploading);
    loop->post([weak, readings = std::move(readings)] {
      if (auto self = weak.lock(); self && *self) (*self)->apply(readings);
    });
  });
}

// Adds up the figures of a drop's copies: 30/100 and 20/300 give 50/400, a part of 0.125. The drop
// is done only if no copy found lacks the stored mark.
std::vector<DropReading> DropStore::poll(const std::vector<DropRecord>& records) {
  std::vector<DropReading> readings;
  for (const auto& record : records) {
    DropReading reading;
    reading.id = record.id;
    for (const auto& destination : record.destinations) {
      // lstat: a dropped link is itself the copy, whether or not its target resolves.
      if (!existsNoFollow(destination)) {
        // Leaves done untouched, so a reading can be both done and missing; apply therefore tests
        // missing first.
        reading.missing = true;
        continue;
      }
      if (auto raw = smallAttribute(destination, kProgressAttribute); raw && !raw->empty())
        if (auto numbers = figures(*raw)) {
          reading.sent += numbers->first;
          reading.total += numbers->second;
        }
      if (smallAttribute(destination, kStoredAttribute) != std::optional<std::string>("yes"))
        reading.done = false;
    }
    // Guards the division. Without figures the part is simply 1 or 0.
    if (reading.total > 0)
      reading.part = static_cast<double>(reading.sent) / static_cast<double>(reading.total);
    else
      reading.part = reading.done ? 1 : 0;
    readings.push_back(reading);
  }
  return readings;
}

void DropStore::apply(const std::vector<DropReading>& readings) {
  polling_ = false;
  const double now = loop_.now();
  for (const auto& reading : readings) {
    // Held at 0.995 until the stored mark is there, so 399 of 400 bytes (0.9975) does not look
    // finished.
    progress[reading.id] = reading.done ? 1 : std::min(reading.part, 0.995);
    if (reading.done || reading.missing || reading.total == 0) {
      paces.erase(reading.id);
      left.erase(reading.id);
      if (reading.missing) {
        // The record is looked up again by id, as the list may have changed while the poll ran.
        if (DropRecord* record = find(reading.id)) {
          record->state = DropRecord::State::failed;
          record->problem = kRemovedBeforeUpload;
        }
        save();
        armTimer();
      } else if (reading.done) {
        if (DropRecord* record = find(reading.id)) record->state = DropRecord::State::uploaded;
        save();
        armTimer();
        // Hands over a copy, so the callback may change the store freely.
        if (auto record = this->record(reading.id); record && onUploaded) onUploaded(*record);
      }
      continue;
    }
    drive::UploadPace pace = paces.count(reading.id) ? paces[reading.id] : drive::UploadPace();
    // Without this cap, a sent figure above the total would make total - sent wrap to a huge
    // unsigned number.
    const std::uint64_t sent = std::min(reading.sent, reading.total);
    const auto at = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(now)));
    pace.note(sent, at);
    paces[reading.id] = pace;
    if (auto seconds = pace.secondsLeft(reading.total - sent))
      left[reading.id] = *seconds;
    else
      left.erase(reading.id);
  }
  changed();
}

// Only an uploaded drop that did not come from the drive qualifies; otherwise `then` runs at once
// with 0 bytes and no problem. The state stays uploaded while files are being removed and is
// settled in finishRemoval.
void DropStore::removeOriginals(const std::string& id, Removed then) {
  DropRecord* record = find(id);
  if (record == nullptr || record->state != DropRecord::State::uploaded || record->fromDrive) {
    then(0, std::nullopt);
    return;
  }
  if (record->demo) {
    record->state = DropRecord::State::freed;
    // Read before changed(), whose callback may alter records and invalidate the pointer.
    const std::uint64_t bytes = record->bytes;
    save();
    armTimer();
    changed();
    then(bytes, std::nullopt);
    return;
  }
  // The closing slash stops "/mnt/drive" from also matching "/mnt/drive2".
  const std::string prefix = standardizedPath(links_.mountPoint().string()) + "/";
  std::weak_ptr<DropStore*> weak = self_;
  TrayRunLoop* loop = &loop_;
  loop_.serial([weak, loop, copy = *record, prefix, then = std::move(then)] {
    const Removal removal = removeVerified(copy, prefix);
    loop->post([weak, id = copy.id, removal, then] {
      if (auto self = weak.lock(); self && *self) (*self)->finishRemoval(id, removal, then);
    });
  });
}

DropStore::Removal DropStore::removeVerified(const DropRecord& record,
                                             const std::string& drivePrefix) {
  Removal removal;
  // Originals and copies pair up by index; an original without a partner is not touched.
  const std::size_t pairs = std::min(record.originals.size(), record.destinations.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    const std::string& original = record.originals[i];
    const std::string& copy = record.destinations[i];
    struct stat info {};
    // An original that is already gone counts neither as freed nor as left, so a drop whose
    // originals have all vanished still ends as freed.
    if (::lstat(original.c_str(), &info) != 0) continue;
    // Refuses a link, anything at or below the mount point, where deleting would hit the drive
    // itself, and an original whose copy lacks the stored mark. The added "/" lets the mount point
    // itself match the prefix.
    bool sound = !S_ISLNK(info.st_mode) && !(standardizedPath(original) + "/").starts_with(drivePrefix) &&
                 smallAttribute(copy, kStoredAttribute) == std::optional<std::string>("yes");
    Census mine;
    if (sound) {
      mine = census(original);
      const Census theirs = census(copy);
      // Compares the file count and byte total of both trees as they are now, not the figures
      // saved in the record.
      sound = mine.kept == 0 && mine.files == theirs.files && mine.bytes == theirs.bytes;
    }
    if (sound && record.changed) {
      const auto measured = measure(original, {});
      // A change later than the recorded time keeps the original. With no measured time, -1e300
      // stands in as older than any date and passes.
      sound = measured.changed.value_or(-1e300) <= *record.changed;
    }
    if (!sound) {
      ++removal.leftCount;
      continue;
    }
    std::error_code error;
    // If deletion stops partway, the item counts as left and none of its bytes are added to freed.
    fs::remove_all(original, error);
    if (error)
      ++removal.leftCount;
    else
      removal.freed += mine.bytes;
  }
  return removal;
}

std::optional<std::string> DropStore::problemText(int leftCount) {
  if (leftCount == 0) return std::nullopt;
  const bool one = leftCount == 1;
  return std::to_string(leftCount) + " " + (one ? "item was" : "items were") +
         " left on this computer because " + (one ? "it" : "they") +
         " changed after being added, or could not be checked.";
}

// With 500 bytes freed and 1 item left the drop becomes freed and carries the problem text. With
// nothing freed and 1 left it stays uploaded, so removal can be tried again.
void DropStore::finishRemoval(const std::string& id, Removal removal, const Removed& then) {
  const auto problem = problemText(removal.leftCount);
  if (DropRecord* record = find(id)) {
    if (removal.freed > 0 || removal.leftCount == 0) record->state = DropRecord::State::freed;
    record->problem = problem;
  }
  save();
  armTimer();
  changed();
  if (links_.refreshStatus) links_.refreshStatus();
  // Runs last, so the caller sees the store already saved and updated, and runs even if the record
  // has gone meanwhile.
  then(removal.freed, problem);
}

}  // namespace brevanto::tray
