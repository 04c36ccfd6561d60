/*
 * Carries a status report as JSON text between a writer and a reader, with dates as UTC text in
 * whole seconds. Encoding writes the required fields every time and the optional ones only when
 * they hold a value; decoding mirrors this and gives none if a required field is missing or a
 * value has the wrong type. Key names are spelled out separately in both directions, so a change
 * to one must be made in the other. A field added later has to be read as optional, or texts
 * written without it stop decoding.
 */
#include "DriveCore/engine/DriveStatus.h"

#include <ctime>
#include <nlohmann/json.hpp>

namespace drive {

using nlohmann::json;

std::string isoDate(StatusDate date) {
  // Rounding down also holds before 1970: half a second before the epoch becomes -1, not 0. The
  // fraction is lost, so a date with one does not compare equal after a round trip.
  auto seconds = std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count();
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // Fills the local struct, whereas gmtime would return a buffer shared between threads.
  gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::optional<StatusDate> parseIsoDate(const std::string& text) {
  std::tm parts{};
  char zone = 0;
  int consumed = 0;
  // Seven conversions must succeed; %n is not counted in the result but records how far the scan
  // got. "2024-05-01T10:20:30Z" gives 7 with 20 characters consumed, its full length. Text after
  // the Z fails the length test, and "30.5Z" fails because the zone character read is the dot.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &parts.tm_year, &parts.tm_mon,
                  &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &zone,
                  &consumed) != 7 ||
      zone != 'Z' || static_cast<std::size_t>(consumed) != text.size()) {
    return std::nullopt;
  }
  // The struct counts years from 1900 and months from 0, so 2024-05 is stored as 124 and 4.
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  // Reads the fields as UTC; mktime would apply the machine's time zone and shift the date.
  return StatusDate(std::chrono::seconds(timegm(&parts)));
}

namespace {

json statusDateJson(StatusDate date) { return isoDate(date); }

// Readers throw json::exception on a missing key or a wrong type; decode() turns that into none.
StatusDate readStatusDate(const json& value) {
  auto date = parseIsoDate(value.get<std::string>());
  // Thrown as a json exception so that a malformed date takes the same way out of decode as a
  // missing key.
  if (!date) throw json::other_error::create(501, "bad date", &value);
  return *date;
}

// Tests whether a value is present, not what it is: an optional holding false or 0 is still
// written, and an empty one leaves no key at all rather than a null.
template <class T>
void put(json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

// A missing key and a null both mean none, but a present value of the wrong type throws and so
// fails the whole decode.
template <class T>
std::optional<T> optional(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  return found->get<T>();
}

json deviceJson(const DriveDevice& device) {
  return json{{"id", device.id}, {"name", device.name}, {"seen", statusDateJson(device.seen)}};
}

}  // namespace

std::string DriveStatus::encode() const {
  json object = json::object();  // std::map underneath: keys come out sorted
  object["usedBytes"] = usedBytes;
  object["quotaBytes"] = quotaBytes;
  object["itemCount"] = itemCount;
  object["pending"] = pending;
  object["cacheBytes"] = cacheBytes;
  // Written even when empty, because decode requires the key.
  json uploads = json::array();
  for (const auto& upload : uploading) {
    uploads.push_back(json{{"id", upload.id},
                           {"path", upload.path},
                           {"size", upload.size},
                           {"uploaded", upload.uploaded}});
  }
  object["uploading"] = uploads;
  put(object, "cacheLimit", cacheLimit);
  put(object, "lastError", lastError);
  if (lastSnapshot) object["lastSnapshot"] = statusDateJson(*lastSnapshot);
  put(object, "trashBytes", trashBytes);
  put(object, "trashItems", trashItems);
  put(object, "offline", offline);
  put(object, "unpublished", unpublished);
  put(object, "lowDiskSpace", lowDiskSpace);
  put(object, "keptBytes", keptBytes);
  put(object, "keepingFiles", keepingFiles);
  put(object, "keepWaitingForSpace", keepWaitingForSpace);
  put(object, "storageFull", storageFull);
  put(object, "signedOut", signedOut);
  put(object, "uploadLimit", uploadLimit);
  // An empty list is written as [] and an absent one leaves no key, so the reader can tell
  // "nothing recent" from "not reported". The devices and folder changes below work the same way.
  if (recent) {
    json list = json::array();
    for (const auto& item : *recent) {
      list.push_back(json{{"id", item.id},
                          {"path", item.path},
                          {"size", item.size},
                          {"kept", item.kept},
                          {"uploaded", item.uploaded}});
    }
    object["recent"] = list;
  }
  if (devices) {
    json list = json::array();
    for (const auto& device : *devices) list.push_back(deviceJson(device));
    object["devices"] = list;
  }
  put(object, "deviceID", deviceID);
  if (lastSync) object["lastSync"] = statusDateJson(*lastSync);
  put(object, "conflictCopies", conflictCopies);
  if (folderChanges) {
    json list = json::array();
    for (const auto& change : *folderChanges) {
      list.push_back(json{{"serial", change.serial}, {"path", change.path}});
    }
    object["folderChanges"] = list;
  }
  // Strings must be valid UTF-8, paths and names included: dump throws a json exception otherwise.
  return object.dump();
}

std::optional<DriveStatus> DriveStatus::decode(const std::string& text) {
  auto object = json::parse(text, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  try {
    DriveStatus status;
    status.usedBytes = object.at("usedBytes").get<std::uint64_t>();
    status.quotaBytes = object.at("quotaBytes").get<std::uint64_t>();
    status.itemCount = object.at("itemCount").get<std::uint64_t>();
    status.pending = object.at("pending").get<std::int64_t>();
    for (const auto& upload : object.at("uploading")) {
      // The values are matched to the struct's members by position, so reordering those members
      // means reordering this list too. The same goes for the other lists below.
      status.uploading.push_back(
          {upload.at("id").get<std::uint64_t>(), upload.at("path").get<std::string>(),
           upload.at("size").get<std::uint64_t>(), upload.at("uploaded").get<std::uint64_t>()});
    }
    status.cacheBytes = object.at("cacheBytes").get<std::uint64_t>();
    status.cacheLimit = optional<std::uint64_t>(object, "cacheLimit");
    status.lastError = optional<std::string>(object, "lastError");
    // Unlike the fields read through optional(), a null date is not taken as absent: reading it as
    // a string throws, and the text is refused.
    if (object.contains("lastSnapshot"))
      status.lastSnapshot = readStatusDate(object["lastSnapshot"]);
    status.trashBytes = optional<std::uint64_t>(object, "trashBytes");
    status.trashItems = optional<std::uint64_t>(object, "trashItems");
    status.offline = optional<bool>(object, "offline");
    status.unpublished = optional<bool>(object, "unpublished");
    status.lowDiskSpace = optional<bool>(object, "lowDiskSpace");
    status.keptBytes = optional<std::uint64_t>(object, "keptBytes");
    status.keepingFiles = optional<std::int64_t>(object, "keepingFiles");
    status.keepWaitingForSpace = optional<bool>(object, "keepWaitingForSpace");
    status.storageFull = optional<bool>(object, "storageFull");
    status.signedOut = optional<bool>(object, "signedOut");
    status.uploadLimit = optional<std::uint64_t>(object, "uploadLimit");
    if (object.contains("recent")) {
      // Created before the loop so that an empty array comes back as an empty list instead of
      // none.
      status.recent.emplace();
      for (const auto& item : object["recent"]) {
        status.recent->push_back({item.at("id").get<std::uint64_t>(),
                                  item.at("path").get<std::string>(),
                                  item.at("size").get<std::uint64_t>(), item.at("kept").get<bool>(),
                                  item.at("uploaded").get<bool>()});
      }
    }
    if (object.contains("devices")) {
      status.devices.emplace();
      for (const auto& device : object["devices"]) {
        status.devices->push_back({device.at("id").get<std::uint64_t>(),
                                   device.at("name").get<std::string>(),
                                   readStatusDate(device.at("seen"))});
      }
    }
    status.deviceID = optional<std::uint64_t>(object, "deviceID");
    if (object.contains("lastSync")) status.lastSync = readStatusDate(object["lastSync"]);
    status.conflictCopies = optional<std::vector<std::string>>(object, "conflictCopies");
    if (object.contains("folderChanges")) {
      status.folderChanges.emplace();
      for (const auto& change : object["folderChanges"]) {
        status.folderChanges->push_back(
            {change.at("serial").get<std::uint64_t>(), change.at("path").get<std::string>()});
      }
    }
    return status;
  } catch (const json::exception&) {
    // Whatever was filled in before the failure is dropped, so a caller does not see a partly read
    // status.
    return std::nullopt;
  }
}

}  // namespace drive
