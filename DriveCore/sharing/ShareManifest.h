// The values that cross between this computer and whoever opens or fills a share: the
// manifest that lists what a link holds (sealed with ShareKeys::sealManifest), the public
// information of a share, the description of a file sent into a request, and the answers,
// checks, summaries and problems of the sharing engine. Immutable values; any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "DriveCore/common/Bytes.h"
#include "DriveCore/sharing/ShareKeys.h"
#include "DriveCore/sharing/ShareRecord.h"

namespace drive {

struct ShareManifest {
  // One replacing piece of a streamed content.
  struct Patch {
    std::string id;   // 32 lower-case hex digits
    std::string key;  // base64url of 32 bytes
    std::uint64_t size = 0;
    friend bool operator==(const Patch&, const Patch&) = default;
  };
  struct File {
    std::string path;  // inside the share, "/"-joined, no leading "/"
    std::uint64_t size = 0;
    std::int64_t modified = 0;                            // whole milliseconds since 1970
    std::optional<std::string> id;                        // absent for a file without content
    std::optional<std::string> key;                       // absent exactly when id is
    std::optional<bool> stream;                           // true or absent, never false
    std::optional<std::map<std::string, Patch>> patches;  // by decimal piece index
    friend bool operator==(const File&, const File&) = default;
  };

  std::int64_t v = 1;
  ShareKind kind = ShareKind::link;
  std::string name;
  bool folder = false;
  std::vector<File> files;
  std::int64_t pending = 0;
  std::optional<std::string> from;
  std::optional<std::string> note;

  friend bool operator==(const ShareManifest&, const ShareManifest&) = default;
};

// Compact JSON with sorted keys, absent values left out.
Bytes encodeManifest(const ShareManifest& manifest);
// Throws DecodingError for anything but a manifest with every required key of its type;
// optional keys may be absent or null, unknown keys are ignored.
ShareManifest decodeManifest(const Bytes& json);
// Whether two files of the manifest would take one name: the same path twice, or a file whose
// path is a folder of another's ("d" and "d/x"). Paths compare as shown, empty parts dropped;
// a path with no part or a "." or ".." part is never shown and takes no name.
bool hasClashingPaths(const ShareManifest& manifest);

// What anyone may learn of a share before opening it.
struct ShareInfo {
  ShareKind kind = ShareKind::link;
  bool hasPassword = false;
  Bytes salt;
  std::int64_t iterations = 0;
  std::optional<ShareDate> expires;
  friend bool operator==(const ShareInfo&, const ShareInfo&) = default;
};
// {"expires"?, "iterations", "kind", "password", "salt"}: sorted keys, the salt in
// base64url, the expiry in whole milliseconds and only when there is one.
std::string encodeShareInfo(const ShareInfo& info);

// Which part of a file being sent into a request a piece of data is.
struct SharePart {
  enum class Kind { chunk, meta, done };
  Kind kind = Kind::meta;
  std::int64_t index = 0;  // chunk only

  static SharePart chunk(std::int64_t index) { return {Kind::chunk, index}; }
  static SharePart meta() { return {Kind::meta, 0}; }
  static SharePart done() { return {Kind::done, 0}; }
  friend bool operator==(const SharePart& a, const SharePart& b) {
    return a.kind == b.kind && (a.kind != Kind::chunk || a.index == b.index);
  }
};

// The engine's answer to the page server; every outcome is one of these, never a throw.
template <class Value>
class ShareAnswer {
 public:
  enum class Kind { ok, refused, failed, gone, expired, denied, slowDown };

  static ShareAnswer ok(Value value) { return ShareAnswer(Kind::ok, std::move(value)); }
  static ShareAnswer refused(std::string message) {
    return ShareAnswer(Kind::refused, std::move(message));
  }
  static ShareAnswer failed(std::string message) {
    return ShareAnswer(Kind::failed, std::move(message));
  }
  static ShareAnswer gone() { return ShareAnswer(Kind::gone, std::monostate{}); }
  static ShareAnswer expired() { return ShareAnswer(Kind::expired, std::monostate{}); }
  static ShareAnswer denied() { return ShareAnswer(Kind::denied, std::monostate{}); }
  static ShareAnswer slowDown() { return ShareAnswer(Kind::slowDown, std::monostate{}); }

  Kind kind() const { return kind_; }
  // The value of ok; std::bad_variant_access for any other case.
  const Value& value() const { return std::get<Value>(payload_); }
  // The value of ok, moved out (a chunk need not be copied on its way to the socket).
  Value release() { return std::move(std::get<Value>(payload_)); }
  // The text of refused and failed; empty for the others.
  std::string message() const {
    const std::string* text = std::get_if<std::string>(&payload_);
    return text ? *text : std::string();
  }

 private:
  template <class Payload>
  ShareAnswer(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  std::variant<std::monostate, Value, std::string> payload_;
};

// The result of checking a request's share id and token: ok with the record and its keys,
// or the refusal that the operation answers with.
struct ShareCheck {
  enum class Kind { ok, gone, expired, denied, slowDown };
  Kind kind = Kind::gone;
  std::optional<ShareRecord> record;  // ok only
  std::optional<ShareKeys> keys;      // ok only
};

// What the app shows for a share.
struct ShareSummary {
  std::int64_t files = 0;
  std::uint64_t bytes = 0;
  std::int64_t pending = 0;
  bool missing = false;
  friend bool operator==(const ShareSummary&, const ShareSummary&) = default;
};

// A refusal of sharing code, with one English sentence shown to the user unchanged.
class ShareProblem : public std::exception {
 public:
  explicit ShareProblem(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }
  friend bool operator==(const ShareProblem& a, const ShareProblem& b) {
    return a.message_ == b.message_;
  }

 private:
  std::string message_;
};

// The description of one file sent into a request, sealed by the sender with
// ShareKeys::sealUploadMeta.
struct ShareUploadMeta {
  std::string name;
  std::uint64_t size = 0;
  std::optional<std::vector<std::string>> path;  // outermost folder first
  friend bool operator==(const ShareUploadMeta&, const ShareUploadMeta&) = default;
};
Bytes encodeUploadMeta(const ShareUploadMeta& meta);
// DecodingError without "name" or "size", or with a value of the wrong type.
ShareUploadMeta decodeUploadMeta(const Bytes& json);

// The web site's counters of one share put online. Only read, never written.
struct ShareOnlineStats {
  std::int64_t opens = 0;
  std::optional<double> lastOpened;  // milliseconds since 1970
  std::optional<std::int64_t> done;  // file request: files sent in completely
  friend bool operator==(const ShareOnlineStats&, const ShareOnlineStats&) = default;
};
// DecodingError without "opens" or with a value of another type; other keys are ignored.
ShareOnlineStats decodeOnlineStats(std::string_view json);

}  // namespace drive
