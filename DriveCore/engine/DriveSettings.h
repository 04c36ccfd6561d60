// The three settings the user changes in the app, kept in "settings.json" of the state
// directory: written by the app, read by the running engine whenever the file changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DriveCore/common/StoredKeys.h"

namespace drive {

struct DriveSettings {
  // Bytes per second; 0 = no limit.
  std::uint64_t uploadLimit = 0;
  bool uploadGentle = false;
  // Chunk-cache budget in bytes; none = the engine's DriveOptions::cacheBudget.
  std::optional<std::uint64_t> cacheBudget;

  // The budgets the app offers, in GiB.
  static const std::vector<std::uint64_t> cacheChoices;

  // Every key of the file. A key added to it is optional, or every file written before
  // stops decoding and the engine runs on without the user's settings.
  static const std::vector<StoredKey> storedKeys;

  static std::string url(const std::string& stateDir);
  // None when the file cannot be read or does not decode (uploadLimit and uploadGentle are
  // required).
  static std::optional<DriveSettings> load(const std::string& stateDir);
  static std::optional<DriveSettings> decode(const std::string& json);
  // Compact JSON with sorted keys, cacheBudget left out when absent.
  std::string encode() const;
  // Replaces "settings.json" atomically; throws DriveError.
  void save(const std::string& stateDir) const;

  friend bool operator==(const DriveSettings&, const DriveSettings&) = default;
};

}  // namespace drive
