// One share made on this computer (a link to a file or folder, or a file request) as the
// sharing engine keeps it in memory and in shares.json. Plain values; any thread. The
// engine owns the list and its file (ShareEngine).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DriveCore/common/Bytes.h"
#include "DriveCore/common/SecretBytes.h"

namespace drive {

// Stored as milliseconds since 1970, with a fraction where there is one.
using ShareDate = std::chrono::system_clock::time_point;

enum class ShareKind { link, request };

// "link" or "request".
std::string_view rawValue(ShareKind kind);
// The kind of exactly "link" or "request"; none for any other text ("Link" included).
std::optional<ShareKind> shareKindOf(std::string_view text);

struct ShareRecord {
  std::string id;  // 10 characters of the id alphabet
  ShareKind kind = ShareKind::link;
  std::uint64_t item = 0;  // catalog id of the shared item; 0 for a request
  std::string name;
  bool isFolder = false;
  ShareDate created;
  std::optional<ShareDate> expires;
  SecretBytes secret;  // 16 bytes
  Bytes salt;          // 16 bytes
  std::int64_t iterations = 0;
  std::optional<SecretString> password;
  std::int64_t opens = 0;
  std::optional<ShareDate> lastOpened;
  std::optional<std::string> from;
  std::optional<std::string> note;
  std::int64_t received = 0;
  std::uint64_t receivedBytes = 0;
  std::optional<std::string> person;
  std::optional<ShareDate> lastReceived;

  // Expired from the expiry instant on; never without one.
  bool isExpired() const;
  bool isExpired(ShareDate now) const;

  // base + "/" + ("s" or "r") + "/" + id + "#" + base64url(secret). The base is used as
  // given; the password is never part of it.
  std::string link(std::string_view base) const;

  friend bool operator==(const ShareRecord& a, const ShareRecord& b);
};

// shares.json: a JSON array of records with sorted keys and no white space; dates as
// milliseconds since 1970, the secret and salt as standard base64, absent values left out.
std::string encodeShareRecords(const std::vector<ShareRecord>& records);
// The records of such an array. Throws DecodingError when the text is not an array or any
// record lacks a required key or has one of the wrong type: the whole list fails. Keys it
// does not know are ignored; optional keys may be absent or null.
std::vector<ShareRecord> decodeShareRecords(std::string_view json);

}  // namespace drive
