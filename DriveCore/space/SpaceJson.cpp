/*
 * Turns the space and disk report values into JSON text and back, through nlohmann's value tree.
 * On the way out a toJson function builds a tree from the encode overloads, which nest into one
 * another, and dumps it as text. On the way in a FromJson function hands its text and a decoder to
 * reading(), which parses, decodes and gives the library's errors one type. Both directions are
 * written out by hand, so a new field needs the same key in its encoder and its decoder. No state
 * is kept between calls.
 */
#include "DriveCore/space/SpaceJson.h"

#include <ctime>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "DriveCore/space/DiskMapper.h"

namespace drive {
namespace {

using Json = nlohmann::json;

std::string spaceDateText(SpaceDate date) {
  // A time_t normally counts whole seconds, and the text has no place for a fraction either, so a
  // date with one does not come back equal.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  // Room to spare: with a four-digit year the text takes 20 characters and a closing zero, as in
  // 2024-05-01T08:30:00Z.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// strptime answers where it stopped reading, and exactly Z must be left there.
// 2024-05-01T08:30:00.5Z leaves .5Z and 2024-05-01T08:30:00+02:00 leaves +02:00, so both throw
// instead of losing the fraction or the offset.
SpaceDate dateFrom(const Json& value) {
  std::tm parts{};
  const std::string text = value.get<std::string>();
  const char* rest = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
  if (!rest || std::string(rest) != "Z") throw std::invalid_argument("not a date: " + text);
  // timegm takes the parts as UTC; mktime would shift them by the computer's own time zone.
  return std::chrono::system_clock::from_time_t(::timegm(&parts));
}

// Optional fields are tested for being set, not for their value: a contentsOnly of false is
// written and reads back as false, while an unset one leaves no key and reads back unset.
Json encode(const SpaceItem& item) {
  Json object = {{"path", item.path}, {"name", item.name}, {"bytes", item.bytes}};
  if (item.lastUsed) object["lastUsed"] = spaceDateText(*item.lastUsed);
  if (item.command) object["command"] = *item.command;
  if (item.contentsOnly) object["contentsOnly"] = *item.contentsOnly;
  if (item.extraPaths) object["extraPaths"] = *item.extraPaths;
  if (item.note) object["note"] = *item.note;
  if (item.twinOf) object["twinOf"] = *item.twinOf;
  return object;
}

Json encode(const SpaceGroup& group) {
  // Starts as an array so that a group without items is written as []; a default Json would come
  // out as null.
  Json items = Json::array();
  for (const SpaceItem& item : group.items) items.push_back(encode(item));
  Json object = {{"id", group.id},     {"action", rawValue(group.action)}, {"title", group.title},
                 {"note", group.note}, {"items", items}};
  if (group.category) object["category"] = *group.category;
  return object;
}

template <typename T>
std::optional<T> optionalField(const Json& object, const char* key) {
  // Only a missing key means unset. A key that holds null is present, and get() then throws for
  // the types used here.
  if (!object.contains(key)) return std::nullopt;
  return object.at(key).get<T>();
}

SpaceItem decodeItem(const Json& object) {
  SpaceItem item{object.at("path").get<std::string>(), object.at("name").get<std::string>(),
                 object.at("bytes").get<std::uint64_t>()};
  // The date is stored as text and has to be parsed, so it goes through dateFrom and not
  // optionalField.
  if (object.contains("lastUsed")) item.lastUsed = dateFrom(object.at("lastUsed"));
  item.command = optionalField<std::vector<std::string>>(object, "command");
  item.contentsOnly = optionalField<bool>(object, "contentsOnly");
  item.extraPaths = optionalField<std::vector<std::string>>(object, "extraPaths");
  item.note = optionalField<std::string>(object, "note");
  item.twinOf = optionalField<std::string>(object, "twinOf");
  return item;
}

SpaceGroup decodeGroup(const Json& object) {
  const auto action = spaceActionFromRaw(object.at("action").get<std::string>());
  // There is no fallback action: an unknown one fails the whole group, as does a single item below
  // that cannot be decoded.
  if (!action) throw std::invalid_argument("unknown action");
  SpaceGroup group{object.at("id").get<std::string>(),
                   *action,
                   object.at("title").get<std::string>(),
                   object.at("note").get<std::string>(),
                   {},
                   optionalField<std::string>(object, "category")};
  for (const Json& item : object.at("items")) group.items.push_back(decodeItem(item));
  return group;
}

Json encode(const DiskEntry& entry) {
  // nlohmann makes an object of a braced list when each element is a pair starting with a text.
  // One element of another shape would turn the whole value into an array.
  return {{"path", entry.path}, {"name", entry.name}, {"bytes", entry.bytes}};
}

Json encode(const DiskUsage& usage) {
  Json entries = Json::array();
  for (const DiskEntry& entry : usage.entries) entries.push_back(encode(entry));
  return {{"category", rawValue(usage.category)},
          {"bytes", usage.bytes},
          {"detail", usage.detail},
          {"entries", entries}};
}

Json encode(const SystemPart& part) {
  Json object = {
      {"id", part.id}, {"title", part.title}, {"note", part.note}, {"bytes", part.bytes}};
  if (part.group) object["group"] = *part.group;
  return object;
}

Json encode(const AppUsage& app) {
  Json object = {{"path", app.path},
                 {"name", app.name},
                 {"bytes", app.bytes},
                 {"appStore", app.appStore},
                 {"ownedBySystem", app.ownedBySystem}};
  if (app.bundleID) object["bundleID"] = *app.bundleID;
  if (app.lastUsed) object["lastUsed"] = spaceDateText(*app.lastUsed);
  return object;
}

// The encode overload is picked by T. The overloads sit in the unnamed namespace, where
// argument-dependent lookup does not find them, so one for a new element type must be declared
// above this template.
template <typename T>
Json encodeDiskList(const std::vector<T>& values) {
  Json list = Json::array();
  for (const T& value : values) list.push_back(encode(value));
  return list;
}

// The groups and unrecorded apps go through the same encoders as those of a space report, so a
// change to an item's or group's keys changes both reports.
Json encode(const DiskReport& report) {
  return {{"total", report.total},
          {"free", report.free},
          {"purgeable", report.purgeable},
          {"categories", encodeDiskList(report.categories)},
          {"systemParts", encodeDiskList(report.systemParts)},
          {"apps", encodeDiskList(report.apps)},
          {"groups", encodeDiskList(report.groups)},
          {"fullAccess", report.fullAccess},
          {"scannedAt", spaceDateText(report.scannedAt)},
          {"seconds", report.seconds},
          {"unrecordedApps", encodeDiskList(report.unrecordedApps)}};
}

// Byte counts are whole numbers that are not negative: nlohmann would wrap -1 or cut 1.5.
std::uint64_t diskByteCount(const Json& object, const char* key) {
  const Json& value = object.at(key);
  // The parser stores a whole number without a minus sign as unsigned if it fits 64 bits. So 5
  // passes, while -1 is signed, 5.0 is floating point and 18446744073709551616 becomes floating
  // point too; those three are refused.
  if (!value.is_number_unsigned())
    throw std::invalid_argument(std::string("not a byte count: ") + key);
  return value.get<std::uint64_t>();
}

// A flag is a boolean, not a number nlohmann would turn into one.
bool diskFlag(const Json& object, const char* key) {
  const Json& value = object.at(key);
  if (!value.is_boolean()) throw std::invalid_argument(std::string("not a flag: ") + key);
  return value.get<bool>();
}

DiskEntry decodeDiskEntry(const Json& object) {
  return {object.at("path").get<std::string>(), object.at("name").get<std::string>(),
          diskByteCount(object, "bytes")};
}

DiskUsage decodeDiskUsage(const Json& object) {
  const auto category = diskCategoryFromRaw(object.at("category").get<std::string>());
  if (!category) throw std::invalid_argument("unknown disk category");
  DiskUsage usage{
      *category, diskByteCount(object, "bytes"), object.at("detail").get<std::string>(), {}};
  for (const Json& entry : object.at("entries")) usage.entries.push_back(decodeDiskEntry(entry));
  return usage;
}

SystemPart decodeSystemPart(const Json& object) {
  return {object.at("id").get<std::string>(), object.at("title").get<std::string>(),
          object.at("note").get<std::string>(), diskByteCount(object, "bytes"),
          optionalField<std::string>(object, "group")};
}

AppUsage decodeAppUsage(const Json& object) {
  AppUsage app{object.at("path").get<std::string>(),
               object.at("name").get<std::string>(),
               optionalField<std::string>(object, "bundleID"),
               diskByteCount(object, "bytes"),
               std::nullopt,
               diskFlag(object, "appStore"),
               diskFlag(object, "ownedBySystem")};
  if (object.contains("lastUsed")) app.lastUsed = dateFrom(object.at("lastUsed"));
  return app;
}

template <typename T, typename Decode>
std::vector<T> decodeDiskList(const Json& list, Decode decode) {
  // Without this check other values would slip through the loop: nlohmann walks an object's
  // values, visits a plain number or text once and treats null as empty.
  if (!list.is_array()) throw std::invalid_argument("not a list");
  std::vector<T> values;
  for (const Json& value : list) values.push_back(decode(value));
  return values;
}

// The first bad field throws and the half-filled report is dropped, so callers get a complete
// report or none.
DiskReport decodeDiskReport(const Json& object) {
  DiskReport report;
  report.total = diskByteCount(object, "total");
  report.free = diskByteCount(object, "free");
  report.purgeable = diskByteCount(object, "purgeable");
  report.categories = decodeDiskList<DiskUsage>(object.at("categories"), decodeDiskUsage);
  report.systemParts = decodeDiskList<SystemPart>(object.at("systemParts"), decodeSystemPart);
  report.apps = decodeDiskList<AppUsage>(object.at("apps"), decodeAppUsage);
  report.groups = decodeDiskList<SpaceGroup>(object.at("groups"), decodeGroup);
  report.fullAccess = diskFlag(object, "fullAccess");
  report.scannedAt = dateFrom(object.at("scannedAt"));
  // A whole number is accepted here as well: 2 reads as 2.0.
  report.seconds = object.at("seconds").get<double>();
  report.unrecordedApps = decodeDiskList<SpaceItem>(object.at("unrecordedApps"), decodeItem);
  return report;
}

// nlohmann's own errors (missing key, wrong type) become one kind for the callers.
template <typename Read>
auto reading(const std::string& text, Read read) {
  try {
    // The parsed tree is a temporary that ends with this statement, so a decoder must return
    // copies and never a reference into it.
    return read(Json::parse(text));
  } catch (const Json::exception& error) {
    // Json::exception is the base of the library's parse, type and missing-key errors. The
    // std::invalid_argument thrown by the decoders is not one of them and passes through with its
    // own message.
    throw std::invalid_argument(error.what());
  }
}

}  // namespace

// dump() without arguments writes no line breaks or indentation, and keys come out sorted by name,
// not in the order the encoders list them. Texts must be valid UTF-8, or dump() throws.
std::string toJson(const SpaceItem& item) { return encode(item).dump(); }
std::string toJson(const SpaceGroup& group) { return encode(group).dump(); }

std::string toJson(const SpaceReport& report) {
  Json groups = Json::array();
  for (const SpaceGroup& group : report.groups) groups.push_back(encode(group));
  return Json{{"groups", groups},
              {"scannedAt", spaceDateText(report.scannedAt)},
              {"seconds", report.seconds}}
      .dump();
}

SpaceItem spaceItemFromJson(const std::string& text) { return reading(text, decodeItem); }
SpaceGroup spaceGroupFromJson(const std::string& text) { return reading(text, decodeGroup); }

// The counterpart of toJson(const SpaceReport&); both treat the top level here and leave the
// groups to the shared group functions.
SpaceReport spaceReportFromJson(const std::string& text) {
  return reading(text, [](const Json& object) {
    SpaceReport report;
    for (const Json& group : object.at("groups")) report.groups.push_back(decodeGroup(group));
    report.scannedAt = dateFrom(object.at("scannedAt"));
    report.seconds = object.at("seconds").get<double>();
    return report;
  });
}

std::string toJson(const DiskEntry& entry) { return encode(entry).dump(); }
std::string toJson(const DiskUsage& usage) { return encode(usage).dump(); }
std::string toJson(const SystemPart& part) { return encode(part).dump(); }
std::string toJson(const AppUsage& app) { return encode(app).dump(); }
std::string toJson(const DiskReport& report) { return encode(report).dump(); }
DiskEntry diskEntryFromJson(const std::string& text) { return reading(text, decodeDiskEntry); }
DiskUsage diskUsageFromJson(const std::string& text) { return reading(text, decodeDiskUsage); }
SystemPart systemPartFromJson(const std::string& text) { return reading(text, decodeSystemPart); }
AppUsage appUsageFromJson(const std::string& text) { return reading(text, decodeAppUsage); }
DiskReport diskReportFromJson(const std::string& text) { return reading(text, decodeDiskReport); }

}  // namespace drive
