#include "DriveCore/platform/Preferences.h"

#include <fcntl.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "DriveCore/common/Bytes.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/Places.h"

namespace drive {

struct Preferences::Json {
  nlohmann::json value = nlohmann::json::object();
};

namespace {

// The object stored in `data`; anything else (cut short, not JSON, not an object) is empty.
nlohmann::json parsed(const std::optional<Bytes>& data) {
  if (!data) return nlohmann::json::object();
  nlohmann::json json = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
  return json.is_object() ? json : nlohmann::json::object();
}

}  // namespace

Preferences::Preferences(const Places& places)
    : Preferences(places.configHome() / Places::appFolderName / fileName) {}

Preferences::Preferences(std::filesystem::path file)
    : Preferences(std::move(file), FileSystem::standard()) {}

Preferences::Preferences(std::filesystem::path file, FileSystem& files)
    : file_(std::move(file)), files_(files) {}

Preferences::Json Preferences::read() const {
  try {
    return Json{parsed(files_.readFile(AT_FDCWD, file_.string(), FileSystem::Resolve::plain))};
  } catch (const DriveError&) {
    // A file that cannot be read is treated like a missing one: every getter has a default.
    return Json{};
  }
}

template <class Change>
void Preferences::change(Change&& apply) {
  std::lock_guard<std::mutex> guard(changing_);
  UniqueFd folder = files_.makeDirectories(AT_FDCWD, file_.parent_path().string(), 0700,
                                           FileSystem::Resolve::plain);
  // Held until the new file is in place: a change of another process in between would be
  // lost in this one's replace.
  files_.lockExclusive(folder.get());
  // Unlike a get, a change does not go on past a file it cannot read: it would replace keys it
  // never saw. A file that reads but does not parse is replaced, as the class promises.
  nlohmann::json json =
      parsed(files_.readFile(folder.get(), file_.filename().string(), FileSystem::Resolve::plain));
  if (!apply(json)) return;
  std::string text;
  try {
    text = json.dump(2);
  } catch (const nlohmann::json::exception&) {
    throw DriveError(EINVAL, "a preference text is not valid UTF-8");
  }
  text += '\n';
  files_.writeAtomically(folder.get(), folder.get(), file_.filename().string(), bytesOf(text),
                         0600);
}

std::optional<bool> Preferences::boolValue(const std::string& key) const {
  const Json json = read();
  auto found = json.value.find(key);
  if (found == json.value.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

std::optional<std::int64_t> Preferences::intValue(const std::string& key) const {
  const Json json = read();
  auto found = json.value.find(key);
  if (found == json.value.end()) return std::nullopt;
  // Above the signed range a number parses as unsigned; it does not fit and is no int64.
  if (found->is_number_unsigned())
    return found->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)
               ? std::optional<std::int64_t>(found->get<std::int64_t>())
               : std::nullopt;
  if (found->is_number_integer()) return found->get<std::int64_t>();
  return std::nullopt;
}

std::optional<double> Preferences::doubleValue(const std::string& key) const {
  const Json json = read();
  auto found = json.value.find(key);
  if (found == json.value.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

std::optional<std::string> Preferences::stringValue(const std::string& key) const {
  const Json json = read();
  auto found = json.value.find(key);
  if (found == json.value.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::vector<std::string>> Preferences::stringListValue(const std::string& key) const {
  const Json json = read();
  auto found = json.value.find(key);
  if (found == json.value.end() || !found->is_array()) return std::nullopt;
  std::vector<std::string> list;
  for (const nlohmann::json& element : *found) {
    if (!element.is_string()) return std::nullopt;
    list.push_back(element.get<std::string>());
  }
  return list;
}

std::optional<std::map<std::string, std::vector<std::string>>> Preferences::stringListMapValue(
    const std::string& key) const {
  const Json json = read();
  auto found = json.value.find(key);
  if (found == json.value.end() || !found->is_object()) return std::nullopt;
  std::map<std::string, std::vector<std::string>> map;
  for (const auto& [name, list] : found->items()) {
    if (!list.is_array()) return std::nullopt;
    std::vector<std::string>& texts = map[name];
    for (const nlohmann::json& element : list) {
      if (!element.is_string()) return std::nullopt;
      texts.push_back(element.get<std::string>());
    }
  }
  return map;
}

bool Preferences::getBool(const std::string& key, bool fallback) const {
  return boolValue(key).value_or(fallback);
}

std::int64_t Preferences::getInt(const std::string& key, std::int64_t fallback) const {
  return intValue(key).value_or(fallback);
}

double Preferences::getDouble(const std::string& key, double fallback) const {
  return doubleValue(key).value_or(fallback);
}

std::string Preferences::getString(const std::string& key, const std::string& fallback) const {
  return stringValue(key).value_or(fallback);
}

std::vector<std::string> Preferences::getStringList(
    const std::string& key, const std::vector<std::string>& fallback) const {
  return stringListValue(key).value_or(fallback);
}

void Preferences::setBool(const std::string& key, bool value) {
  change([&](nlohmann::json& json) {
    json[key] = value;
    return true;
  });
}

void Preferences::setInt(const std::string& key, std::int64_t value) {
  change([&](nlohmann::json& json) {
    json[key] = value;
    return true;
  });
}

void Preferences::setDouble(const std::string& key, double value) {
  // JSON has no infinities and no NaN: written, they would come back as null.
  if (!std::isfinite(value)) throw DriveError(EINVAL, "a preference number is not finite");
  change([&](nlohmann::json& json) {
    json[key] = value;
    return true;
  });
}

void Preferences::setString(const std::string& key, const std::string& value) {
  change([&](nlohmann::json& json) {
    json[key] = value;
    return true;
  });
}

void Preferences::setStringList(const std::string& key, const std::vector<std::string>& value) {
  change([&](nlohmann::json& json) {
    json[key] = value;
    return true;
  });
}

void Preferences::setStringListMap(const std::string& key,
                                   const std::map<std::string, std::vector<std::string>>& value) {
  change([&](nlohmann::json& json) {
    json[key] = value;
    return true;
  });
}

void Preferences::remove(const std::string& key) {
  change([&](nlohmann::json& json) { return json.erase(key) != 0; });
}

}  // namespace drive
