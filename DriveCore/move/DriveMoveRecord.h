// The progress of moving a drive from one object store to another, kept as move.json in the
// drive's state directory so that a move survives quitting, sleep and failures. Written and
// read by the app only; at most one per drive. A plain value; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "DriveCore/config/DriveConfig.h"

namespace drive {

struct DriveMoveRecord {
  // Stored as their names.
  enum class Kind { toOwn, toManaged, toOtherBucket };
  enum class Phase { copying, switching, removing, done };
  using Time = std::chrono::system_clock::time_point;

  static constexpr const char* fileName = "move.json";
  static constexpr const char* workFolderName = "move.work";

  Kind kind;
  DriveConfig::Backend from;
  DriveConfig::Backend to;
  Phase phase = Phase::copying;
  bool paused = false;
  // Bytes of the source's drive objects at the start of the last copy round, and of those
  // the bytes already in the destination.
  std::uint64_t totalBytes = 0;
  std::uint64_t doneBytes = 0;
  std::int64_t removed = 0;
  std::optional<std::int64_t> toRemove;
  // The size limit the configuration takes over at the switch.
  std::optional<std::uint64_t> quotaBytes;
  Time started;
  std::optional<Time> switched;
  std::optional<Time> finished;
  std::optional<std::string> problem;  // the last problem, in words for the user

  DriveMoveRecord(Kind kind, DriveConfig::Backend from, DriveConfig::Backend to,
                  std::optional<std::uint64_t> quotaBytes, Time started);

  // 0 to 1: 97 per cent for the copy, 3 for removing the old copies.
  double fraction() const;
  bool isRunning() const { return phase != Phase::done; }
  // The keychain slot of the bucket keys of the source (or the destination) at this point of
  // the move: before the switch the current keys ("") and "next", after it "old" and "".
  std::string slot(bool forSource) const;

  static std::filesystem::path url(const std::filesystem::path& stateDir);
  // The move's own working folder beside move.json, for the scratch files of its plans and
  // checks (which a plan of a large store needs on disk); made when first used, removed when
  // the move ends. Nothing in it is needed to resume a move: every round lists the stores anew.
  static std::filesystem::path workFolder(const std::filesystem::path& stateDir);
  // Removes the working folder and anything left in it; a failure is ignored.
  static void removeWorkFolder(const std::filesystem::path& stateDir);
  // None when the file is missing, unreadable or does not decode.
  static std::optional<DriveMoveRecord> load(const std::filesystem::path& stateDir);
  // Creates the state directory (0700) when missing and replaces move.json atomically:
  // pretty-printed, keys sorted, dates as milliseconds since 1970. Failures throw.
  void save(const std::filesystem::path& stateDir) const;
  // Deletes move.json and the working folder; a failure is ignored.
  static void remove(const std::filesystem::path& stateDir);

  std::string encoded() const;
  // Throws DecodingError.
  static DriveMoveRecord decode(std::string_view text);

  friend bool operator==(const DriveMoveRecord&, const DriveMoveRecord&) = default;
};

}  // namespace drive
