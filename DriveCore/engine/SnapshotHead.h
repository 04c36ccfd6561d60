// The published catalog's head: the sealed JSON document at "catalog/head" that names the
// full snapshot and the change files on top of it, plus the errors of reading a published
// catalog. Plain values; any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DriveCore/common/Bytes.h"

namespace drive {

class FileSystem;

// One published change file.
struct CatalogChanges {
  std::string contentID;  // 32 lower-case hex digits
  Bytes wrappedKey;
  std::uint64_t size = 0;
  std::string digest;  // fingerprint of the state after this change file
  friend bool operator==(const CatalogChanges&, const CatalogChanges&) = default;
};

// A machine listed in a head.
struct HeadDevice {
  std::uint64_t id = 0;
  std::string name;
  double seen = 0;  // seconds since 2001-01-01 00:00:00 UTC
  friend bool operator==(const HeadDevice&, const HeadDevice&) = default;
};

struct SnapshotHead {
  static constexpr std::int64_t version = 2;
  static constexpr std::size_t maxChanges = 40;

  std::int64_t v = version;
  std::string contentID;
  Bytes wrappedKey;
  std::uint64_t size = 0;
  std::optional<std::string> digest;
  std::optional<std::vector<CatalogChanges>> changes;
  double written = 0;                   // seconds since 2001-01-01 00:00:00 UTC, with a fraction
  std::optional<std::int64_t> takenAt;  // nanoseconds since 1970
  std::optional<std::uint64_t> device;
  std::optional<std::string> deviceName;
  std::optional<std::vector<HeadDevice>> devices;
  std::optional<std::uint64_t> serial;

  // Compact JSON in field order; absent optionals are left out.
  Bytes encode() const;
  // Accepts any key order and ignores unknown keys. Throws DriveError(EINVAL) when a
  // required key is missing or a value has the wrong type.
  static SnapshotHead decode(const Bytes& json);
  // Decodes, or none for bytes that are no head.
  static std::optional<SnapshotHead> tryDecode(const Bytes& json);

  // The newest content and digest: those of the last change file, else the snapshot's.
  const std::string& latestContentID() const;
  std::optional<std::string> latestDigest() const;
  // (content id, size) of the snapshot, then of each change file in order.
  std::vector<std::pair<std::string, std::uint64_t>> contents() const;
  std::size_t changeCount() const { return changes ? changes->size() : 0; }
};

// Seconds since 2001 for a time in nanoseconds since 1970, and back.
double headSeconds(std::int64_t nanosecondsSince1970);
std::int64_t headNanoseconds(double secondsSince2001);

// Removes a database file and its "-wal", "-shm" and "-journal" companions; errors (a missing
// file above all) are ignored: these are temporary files, and opening the drive removes what
// is left of them. The catalog base is never removed this way (see CatalogBase.h).
void removeDatabaseFiles(FileSystem& fs, const std::string& path);
// The same through the process's own file system.
void removeDatabaseFiles(const std::string& path);

class NewerCatalogError : public std::exception {
 public:
  const char* what() const noexcept override {
    return "Your files were last changed by a newer version of Brevanto. Update Brevanto on "
           "this computer to carry on. Nothing was changed.";
  }
};

class OlderCatalogError : public std::exception {
 public:
  const char* what() const noexcept override {
    return "The storage holds an older copy of your file list than this computer has seen. Nothing "
           "was changed. If this goes on, contact support.";
  }
};

class CatalogMismatchError : public std::exception {
 public:
  const char* what() const noexcept override {
    return "The file list in the cloud could not be read as it was sent. Nothing was changed. "
           "If this goes on, contact support.";
  }
};

}  // namespace drive
