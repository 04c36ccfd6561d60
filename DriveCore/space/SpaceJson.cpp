#include "DriveCore/space/SpaceJson.h"

#include <ctime>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace drive {
namespace {

using Json = nlohmann::json;

std::string spaceDateText(SpaceDate date) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

SpaceDate dateFrom(const Json& value) {
  std::tm parts{};
  const std::string text = value.get<std::string>();
  const char* rest = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
  if (!rest || std::string(rest) != "Z") throw std::invalid_argument("not a date: " + text);
  return std::chrono::system_clock::from_time_t(::timegm(&parts));
}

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
  Json items = Json::array();
  for (const SpaceItem& item : group.items) items.push_back(encode(item));
  Json object = {{"id", group.id},     {"action", rawValue(group.action)}, {"title", group.title},
                 {"note", group.note}, {"items", items}};
  if (group.category) object["category"] = *group.category;
  return object;
}

template <typename T>
std::optional<T> optionalField(const Json& object, const char* key) {
  if (!object.contains(key)) return std::nullopt;
  return object.at(key).get<T>();
}

SpaceItem decodeItem(const Json& object) {
  SpaceItem item{object.at("path").get<std::string>(), object.at("name").get<std::string>(),
                 object.at("bytes").get<std::uint64_t>()};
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

// nlohmann's own errors (missing key, wrong type) become one kind for the callers.
template <typename Read>
auto reading(const std::string& text, Read read) {
  try {
    return read(Json::parse(text));
  } catch (const Json::exception& error) {
    throw std::invalid_argument(error.what());
  }
}

}  // namespace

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

SpaceReport spaceReportFromJson(const std::string& text) {
  return reading(text, [](const Json& object) {
    SpaceReport report;
    for (const Json& group : object.at("groups")) report.groups.push_back(decodeGroup(group));
    report.scannedAt = dateFrom(object.at("scannedAt"));
    report.seconds = object.at("seconds").get<double>();
    return report;
  });
}

}  // namespace drive
