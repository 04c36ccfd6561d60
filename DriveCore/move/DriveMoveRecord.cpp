/*
 * Keeps the state of a move as a JSON file in the state folder, so that it can be picked up again
 * later. save encodes the record and writes the file; load reads and decodes it, giving none when
 * that fails; remove deletes it together with the work folder. The phase governs the rest: how far
 * the progress bar stands and which keychain slot holds the keys of either side.
 */
#include "DriveCore/move/DriveMoveRecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <nlohmann/json.hpp>

#include "DriveCore/common/Errors.h"
#include "DriveCore/config/DriveSecrets.h"
#include "DriveCore/config/JsonReader.h"
#include "DriveCore/platform/FileSystem.h"

namespace drive {

using detail::JsonReader;

namespace {

// The position in each list is the numeric value of the enumerator, both when writing and when
// reading, so the order must follow Kind and Phase. The names are stored in files: a renamed one
// makes existing records unreadable.
constexpr const char* kKinds[] = {"toOwn", "toManaged", "toOtherBucket"};
constexpr const char* kPhases[] = {"copying", "switching", "removing", "done"};
// Beyond this a time in milliseconds does not fit the clock (about 292 years either side).
constexpr double kLargestMoveMilliseconds = 9.2e15;

double moveMilliseconds(DriveMoveRecord::Time time) {
  return std::chrono::duration<double, std::milli>(time.time_since_epoch()).count();
}

DriveMoveRecord::Time timeOf(const JsonReader& reader) {
  const double milliseconds = reader.number();
  // NaN would pass the size comparison, hence the separate finiteness test. Both protect the cast
  // to a 64-bit integer below, which is undefined for values out of range.
  if (!std::isfinite(milliseconds) || std::fabs(milliseconds) >= kLargestMoveMilliseconds)
    reader.corrupted("Date is out of range.");
  // Whole milliseconds exactly; only a fraction goes through floating point.
  const double whole = std::floor(milliseconds);
  // floor keeps the fraction from 0 up to 1 for times before the epoch too: -1.5 ms becomes -2 ms
  // plus 0.5 ms.
  return DriveMoveRecord::Time(
      std::chrono::milliseconds(static_cast<std::int64_t>(whole)) +
      std::chrono::round<DriveMoveRecord::Time::duration>(
          std::chrono::duration<double, std::milli>(milliseconds - whole)));
}

template <std::size_t N>
int caseOf(const JsonReader& reader, const char* const (&names)[N]) {
  const std::string name = reader.string();
  for (std::size_t i = 0; i < N; ++i)
    if (name == names[i]) return static_cast<int>(i);
  // No value is left to return here, so this relies on corrupted() throwing.
  reader.corrupted("Cannot initialize from invalid String value " + name);
}

}  // namespace

DriveMoveRecord::DriveMoveRecord(Kind kind, DriveConfig::Backend from, DriveConfig::Backend to,
                                 std::optional<std::uint64_t> quotaBytes, Time started)
    : kind(kind),
      from(std::move(from)),
      to(std::move(to)),
      quotaBytes(quotaBytes),
      started(started) {}

double DriveMoveRecord::fraction() const {
  switch (phase) {
    case Phase::copying:
    case Phase::switching:
      // Without this an empty or not yet planned move would divide zero by zero.
      if (totalBytes == 0) return 0;
      // Copying fills the bar up to 0.97 and removal the rest. Half the bytes give 0.485, and the
      // cap holds even if doneBytes exceeds the total.
      return std::min(static_cast<double>(doneBytes) / static_cast<double>(totalBytes) * 0.97,
                      0.97);
    case Phase::removing:
      // Until the number to remove is known, or when it is zero, the bar waits where copying
      // ended.
      if (!toRemove || *toRemove < 1) return 0.97;
      // With 50 of 200 objects removed this is 0.97 + 0.03 * 0.25 = 0.9775.
      return 0.97 +
             0.03 * std::min(static_cast<double>(removed) / static_cast<double>(*toRemove), 1.0);
    case Phase::done:
      return 1;
  }
  return 0;
}

std::string DriveMoveRecord::slot(bool forSource) const {
  // The switching phase still counts as before the switch. Until then the source uses the current
  // keys and the destination the next slot; afterwards the destination uses the current keys and
  // the source the old slot. The keys in the keychain must therefore move in step with the phase.
  const bool switchedAlready = phase == Phase::removing || phase == Phase::done;
  if (forSource) return switchedAlready ? DriveSecrets::oldSlot : "";
  return switchedAlready ? "" : DriveSecrets::nextSlot;
}

std::filesystem::path DriveMoveRecord::url(const std::filesystem::path& stateDir) {
  return stateDir / fileName;
}

std::filesystem::path DriveMoveRecord::workFolder(const std::filesystem::path& stateDir) {
  return stateDir / workFolderName;
}

void DriveMoveRecord::removeWorkFolder(const std::filesystem::path& stateDir) {
  // remove_all takes a link away rather than follow it.
  std::error_code ignored;
  // With an error code, a failed deletion is not thrown; a folder that does not exist is no error.
  std::filesystem::remove_all(workFolder(stateDir), ignored);
}

std::string DriveMoveRecord::encoded() const {
  // nlohmann's object keeps its keys sorted.
  nlohmann::json json = nlohmann::json::object();
  json["kind"] = kKinds[static_cast<int>(kind)];
  json["from"] = from;
  json["to"] = to;
  json["phase"] = kPhases[static_cast<int>(phase)];
  json["paused"] = paused;
  json["totalBytes"] = totalBytes;
  json["doneBytes"] = doneBytes;
  json["removed"] = removed;
  // Optional fields are left out when unset, and decode reads a missing member or a null as unset.
  if (toRemove) json["toRemove"] = *toRemove;
  if (quotaBytes) json["quotaBytes"] = *quotaBytes;
  json["started"] = moveMilliseconds(started);
  if (switched) json["switched"] = moveMilliseconds(*switched);
  if (finished) json["finished"] = moveMilliseconds(*finished);
  if (problem) json["problem"] = *problem;
  // Throws for a string that is not valid UTF-8, which save turns into a DriveError.
  return json.dump(2);
}

DriveMoveRecord DriveMoveRecord::decode(std::string_view text) {
  const nlohmann::json json = JsonReader::parse(text);
  const JsonReader reader(json, "");
  // Gives a reader only for a member that is present and not null; members read without this
  // helper are required.
  const auto optional = [&](const char* key) -> std::optional<JsonReader> {
    if (!reader.has(key) || reader.member(key).value().is_null()) return std::nullopt;
    return reader.member(key);
  };
  // The constructor takes what each record must have. quotaBytes starts as none and is filled in
  // below if the text has it.
  DriveMoveRecord record(static_cast<Kind>(caseOf(reader.member("kind"), kKinds)),
                         decodeBackend(reader.member("from").value(), "from"),
                         decodeBackend(reader.member("to").value(), "to"), std::nullopt,
                         timeOf(reader.member("started")));
  record.phase = static_cast<Phase>(caseOf(reader.member("phase"), kPhases));
  record.paused = reader.member("paused").boolean();
  record.totalBytes = reader.member("totalBytes").uint64();
  record.doneBytes = reader.member("doneBytes").uint64();
  record.removed = reader.member("removed").int64();
  if (auto value = optional("toRemove")) record.toRemove = value->int64();
  if (auto value = optional("quotaBytes")) record.quotaBytes = value->uint64();
  if (auto value = optional("switched")) record.switched = timeOf(*value);
  if (auto value = optional("finished")) record.finished = timeOf(*value);
  if (auto value = optional("problem")) record.problem = value->string();
  return record;
}

std::optional<DriveMoveRecord> DriveMoveRecord::load(const std::filesystem::path& stateDir) {
  // A missing file, text that does not decode and a DriveError while reading all give none, so a
  // caller cannot tell them apart.
  try {
    std::optional<Bytes> data = FileSystem::standard().readFile(AT_FDCWD, url(stateDir).string(),
                                                                FileSystem::Resolve::plain);
    if (!data) return std::nullopt;
    return decode(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  } catch (const DecodingError&) {
    return std::nullopt;
  } catch (const DriveError&) {
    return std::nullopt;
  }
}

void DriveMoveRecord::save(const std::filesystem::path& stateDir) const {
  std::string text;
  try {
    // Encoding comes before any work on files, so a record that cannot be encoded leaves the saved
    // one untouched.
    text = encoded();
  } catch (const nlohmann::json::exception&) {
    throw DriveError(EINVAL, "the move's record holds text that is not UTF-8");
  }
  FileSystem& files = FileSystem::standard();
  UniqueFd folder =
      files.makePrivateDirectories(AT_FDCWD, stateDir.string(), FileSystem::Resolve::plain);
  // Mode 0600 lets only the file's owner read and write it.
  files.writeAtomically(folder.get(), folder.get(), url(stateDir).filename().string(),
                        bytesOf(text), 0600);
}

void DriveMoveRecord::remove(const std::filesystem::path& stateDir) {
  std::error_code ignored;
  // The record goes before the work folder, so an interruption between the two leaves working
  // files without a record, not a record without its files.
  std::filesystem::remove(url(stateDir), ignored);
  removeWorkFolder(stateDir);
}

}  // namespace drive
