/*
 * Converts the user's settings between a struct and a small JSON text, and moves that text to and
 * from disk. Loading passes the file's contents through decode, and saving writes what encode
 * returns. The two directions report failure differently: a failed load gives none, while a failed
 * save throws.
 */
#include "DriveCore/engine/DriveSettings.h"

#include <fcntl.h>

#include <nlohmann/json.hpp>

#include "DriveCore/platform/FileSystem.h"

namespace drive {

// These are GiB but cacheBudget holds bytes, so the choice 5 corresponds to 5368709120 in the
// file.
const std::vector<std::uint64_t> DriveSettings::cacheChoices = {1, 2, 5, 10, 25, 50};

// Must agree with decode, which refuses a text that lacks a required key.
const std::vector<StoredKey> DriveSettings::storedKeys = {
    {"uploadLimit", StoredKey::required},
    {"uploadGentle", StoredKey::required},
    {"cacheBudget", StoredKey::optional},
};

std::string DriveSettings::url(const std::string& stateDir) { return stateDir + "/settings.json"; }

std::optional<DriveSettings> DriveSettings::load(const std::string& stateDir) {
  try {
    auto data =
        FileSystem::standard().readFile(AT_FDCWD, url(stateDir), FileSystem::Resolve::plain);
    if (!data) return std::nullopt;
    return decode(stringOf(*data));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<DriveSettings> DriveSettings::decode(const std::string& text) {
  // With exceptions off, bad syntax yields a discarded value, which is not an object, so the next
  // test covers both cases.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  auto limit = json.find("uploadLimit");
  auto gentle = json.find("uploadGentle");
  // The parser marks only non-negative integers as unsigned: 0 and 500000 pass, while -1 and 1.5
  // make the whole text undecodable.
  if (limit == json.end() || !limit->is_number_unsigned() || gentle == json.end() ||
      !gentle->is_boolean()) {
    return std::nullopt;
  }
  DriveSettings settings;
  settings.uploadLimit = limit->get<std::uint64_t>();
  settings.uploadGentle = gentle->get<bool>();
  auto budget = json.find("cacheBudget");
  // A null budget counts as absent, but one of the wrong type rejects the other settings with it.
  if (budget != json.end() && !budget->is_null()) {
    if (!budget->is_number_unsigned()) return std::nullopt;
    settings.cacheBudget = budget->get<std::uint64_t>();
  }
  return settings;
}

std::string DriveSettings::encode() const {
  nlohmann::json json = nlohmann::json::object();  // keys come out sorted
  if (cacheBudget) json["cacheBudget"] = *cacheBudget;
  json["uploadGentle"] = uploadGentle;
  json["uploadLimit"] = uploadLimit;
  return json.dump();
}

void DriveSettings::save(const std::string& stateDir) const {
  auto& fs = FileSystem::standard();
  auto dir = fs.openDirectory(AT_FDCWD, stateDir, FileSystem::Resolve::plain);
  fs.writeAtomically(dir.get(), dir.get(), "settings.json", bytesOf(encode()), 0600);
}

}  // namespace drive
