/*
 * Turns backup manifests and app candidates into JSON text and back, and fills in the defaults of
 * the backup options. Decoding is all or nothing: a missing required key, a wrong type or a bad
 * date raises a JSON exception, which the two reading functions turn into an empty result. Writer
 * and reader spell out the same keys separately, so a change to one needs the same change in the
 * other.
 */
#include "DriveCore/appbackup/AppBackupTypes.h"

#include <nlohmann/json.hpp>

#include "DriveCore/engine/DriveStatus.h"
#include "DriveCore/platform/Places.h"
#include "DriveCore/space/DiskMapper.h"

namespace drive {
namespace {

using Json = nlohmann::json;

BackupDate readBackupDate(const Json& value) {
  auto date = parseIsoDate(value.get<std::string>());
  // Thrown as the JSON library's own exception type, so that the catch in manifestFromJson()
  // handles a bad date like any other malformed field.
  if (!date) throw Json::other_error::create(501, "bad date", &value);
  return *date;
}

Json encode(const BackedUpApp& app) {
  // nlohmann keeps object keys in a std::map: they come out sorted by their bytes.
  return Json{{"archive", app.archive},
              {"at", isoDate(app.at)},
              {"bundleID", app.bundleID},
              {"bytes", app.bytes},
              {"name", app.name}};
}

// at() throws on a missing key, so no entry comes back half filled; unknown keys are ignored.
BackedUpApp decodeApp(const Json& object) {
  BackedUpApp app;
  app.archive = object.at("archive").get<std::string>();
  app.at = readBackupDate(object.at("at"));
  app.bundleID = object.at("bundleID").get<std::string>();
  app.bytes = object.at("bytes").get<std::uint64_t>();
  app.name = object.at("name").get<std::string>();
  return app;
}

}  // namespace

// Adds up the unpacked sizes, not those of the zips: apps of 300 and 200 bytes give 500, and no
// apps give 0.
std::uint64_t AppBackupManifest::bytes() const {
  std::uint64_t total = 0;
  for (const BackedUpApp& app : apps) total += app.bytes;
  return total;
}

std::string toJson(const AppBackupManifest& manifest) {
  Json apps = Json::array();
  for (const BackedUpApp& app : manifest.apps) apps.push_back(encode(app));
  // The strings must be valid UTF-8, or dump() throws.
  return Json{{"apps", apps}, {"at", isoDate(manifest.at)}, {"mac", manifest.mac}}.dump(2);
}

std::optional<AppBackupManifest> manifestFromJson(const std::string& text) {
  try {
    const Json object = Json::parse(text);
    AppBackupManifest manifest;
    // One bad entry rejects the whole manifest, which readManifest() then reports as unreadable.
    // An empty list is valid.
    for (const Json& app : object.at("apps")) manifest.apps.push_back(decodeApp(app));
    manifest.at = readBackupDate(object.at("at"));
    manifest.mac = object.at("mac").get<std::string>();
    return manifest;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

std::string toJson(const AppDataCandidate& candidate) {
  Json object{{"bundleID", candidate.bundleID}, {"name", candidate.name},
              {"appPath", candidate.appPath},   {"paths", candidate.paths},
              {"bytes", candidate.bytes},       {"note", candidate.note}};
  // These two keys are written only when they hold something, which is why candidateFromJson()
  // must not require them.
  if (candidate.offBecause) object["offBecause"] = *candidate.offBecause;
  if (!candidate.kind.empty()) object["kind"] = candidate.kind;
  return object.dump();
}

std::optional<AppDataCandidate> candidateFromJson(const std::string& text) {
  try {
    const Json object = Json::parse(text);
    AppDataCandidate candidate;
    candidate.bundleID = object.at("bundleID").get<std::string>();
    candidate.name = object.at("name").get<std::string>();
    candidate.appPath = object.at("appPath").get<std::string>();
    candidate.paths = object.at("paths").get<std::vector<std::string>>();
    candidate.bytes = object.at("bytes").get<std::uint64_t>();
    candidate.note = object.at("note").get<std::string>();
    // find() is used because at() would throw for an absent key. Absent and null both leave the
    // field at its default.
    const auto off = object.find("offBecause");
    if (off != object.end() && !off->is_null()) candidate.offBecause = off->get<std::string>();
    const auto kind = object.find("kind");
    if (kind != object.end() && !kind->is_null()) candidate.kind = kind->get<std::string>();
    return candidate;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

AppBackupOptions::AppBackupOptions(std::filesystem::path home, std::filesystem::path drive,
                                   std::string macName, std::filesystem::path keepBefore)
    : home(std::move(home)),
      drive(std::move(drive)),
      macName(std::move(macName)),
      keepBefore(std::move(keepBefore)),
      temporary(Places::fromEnvironment().cacheHome()) {
  // The temporary folder and these application folders are only defaults taken from the
  // environment; the backup itself stages its copies below the former.
  for (const std::string& folder : DiskMapper::standardDesktopEntryFolders())
    applications.emplace_back(folder);
}

}  // namespace drive
