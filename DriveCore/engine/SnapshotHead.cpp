// The head's JSON form: keys in field order, dates as seconds since 2001, bytes as Base64.
#include "DriveCore/engine/SnapshotHead.h"

#include <fcntl.h>
#include <openssl/evp.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/FileSystem.h"

namespace drive {

namespace {

constexpr std::int64_t kHeadSince2001 = 978307200;  // seconds from 1970 to 2001

// Every started group of three bytes becomes four characters, so 32 bytes give 44. EVP_EncodeBlock
// also writes a closing NUL, which lands on the string's own terminator and is not part of the
// returned length.
std::string headBase64(const Bytes& data) {
  std::string text(4 * ((data.size() + 2) / 3), '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(),
                               static_cast<int>(data.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// Reverses headBase64(). Text whose length is not a multiple of four is refused before decoding,
// since the buffer size of three bytes per four characters relies on whole groups.
Bytes headFromBase64(const std::string& text) {
  if (text.size() % 4 != 0) throw DriveError(EINVAL, "catalog head holds bad Base64");
  Bytes data(text.size() / 4 * 3);
  int length = EVP_DecodeBlock(data.data(), reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
  if (length < 0) throw DriveError(EINVAL, "catalog head holds bad Base64");
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t padding = 0;
  // Each trailing '=' stands for one byte that was not in the input: "QUI=" decodes to three
  // bytes, one of them padding, and is cut to the two bytes of "AB".
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  data.resize(static_cast<std::size_t>(length) - padding);
  return data;
}

}  // namespace

// Scales to seconds first and then moves the epoch: 978307201500000000 ns becomes 1.5. The result
// is a double, so the last digits of a nanosecond time need not survive a round trip.
double headSeconds(std::int64_t nanoseconds) {
  return static_cast<double>(nanoseconds) / 1e9 - static_cast<double>(kHeadSince2001);
}

std::int64_t headNanoseconds(double seconds) {
  return static_cast<std::int64_t>((seconds + static_cast<double>(kHeadSince2001)) * 1e9);
}

void removeDatabaseFiles(FileSystem& fs, const std::string& path) {
  // The try sits inside the loop so that one companion that cannot be removed does not keep the
  // others from being tried.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    try {
      fs.remove(AT_FDCWD, path + suffix);
    } catch (const DriveError&) {
      // Missing is normal; anything else is left for the sweep when the drive opens.
    }
  }
}

void removeDatabaseFiles(const std::string& path) {
  removeDatabaseFiles(FileSystem::standard(), path);
}

Bytes SnapshotHead::encode() const {
  // ordered_json keeps insertion order: the field order other machines' encoders write.
  nlohmann::ordered_json json;
  json["v"] = v;
  json["contentID"] = contentID;
  json["wrappedKey"] = headBase64(wrappedKey);
  json["size"] = size;
  // An absent optional is left out, not written as null: decode() reads any key that is present at
  // its full type, and a null digest would make it throw.
  if (digest) json["digest"] = *digest;
  // An empty list is still written, as [], so decode() gives back an engaged but empty optional
  // and not an absent one.
  if (changes) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& change : *changes) {
      nlohmann::ordered_json item;
      item["contentID"] = change.contentID;
      item["wrappedKey"] = headBase64(change.wrappedKey);
      item["size"] = change.size;
      item["digest"] = change.digest;
      list.push_back(std::move(item));
    }
    json["changes"] = std::move(list);
  }
  json["written"] = written;
  if (takenAt) json["takenAt"] = *takenAt;
  if (device) json["device"] = *device;
  if (deviceName) json["deviceName"] = *deviceName;
  if (devices) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& entry : *devices) {
      nlohmann::ordered_json item;
      item["id"] = entry.id;
      item["name"] = entry.name;
      item["seen"] = entry.seen;
      list.push_back(std::move(item));
    }
    json["devices"] = std::move(list);
  }
  if (serial) json["serial"] = *serial;
  // dump() throws on strings that are not valid UTF-8, which matters for names taken from
  // elsewhere; nothing here catches that.
  return bytesOf(json.dump());
}

SnapshotHead SnapshotHead::decode(const Bytes& data) {
  // With exceptions turned off, malformed text parses to a discarded value, which is no object
  // either, so the check below covers both cases.
  auto json = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
  if (!json.is_object()) throw DriveError(EINVAL, "catalog head is not a JSON object");
  try {
    SnapshotHead head;
    // The version is only read here, not compared with SnapshotHead::version; a head with another
    // number decodes as long as its required keys fit.
    head.v = json.at("v").get<std::int64_t>();
    head.contentID = json.at("contentID").get<std::string>();
    head.wrappedKey = headFromBase64(json.at("wrappedKey").get<std::string>());
    head.size = json.at("size").get<std::uint64_t>();
    head.written = json.at("written").get<double>();
    if (json.contains("digest")) head.digest = json["digest"].get<std::string>();
    if (json.contains("changes")) {
      head.changes.emplace();
      for (const auto& item : json["changes"]) {
        head.changes->push_back({item.at("contentID").get<std::string>(),
                                 headFromBase64(item.at("wrappedKey").get<std::string>()),
                                 item.at("size").get<std::uint64_t>(),
                                 item.at("digest").get<std::string>()});
      }
    }
    if (json.contains("takenAt")) head.takenAt = json["takenAt"].get<std::int64_t>();
    if (json.contains("device")) head.device = json["device"].get<std::uint64_t>();
    if (json.contains("deviceName")) head.deviceName = json["deviceName"].get<std::string>();
    if (json.contains("devices")) {
      head.devices.emplace();
      for (const auto& item : json["devices"]) {
        head.devices->push_back({item.at("id").get<std::uint64_t>(),
                                 item.at("name").get<std::string>(),
                                 item.at("seen").get<double>()});
      }
    }
    if (json.contains("serial")) head.serial = json["serial"].get<std::uint64_t>();
    // A head is returned only once every field has been read, so a failure part way through never
    // hands out a half-filled one.
    return head;
  } catch (const nlohmann::json::exception&) {
    // at() on a missing key and get() on a wrong type both throw json exceptions; they are turned
    // into DriveError so that callers, tryDecode() among them, have one type to catch.
    throw DriveError(EINVAL, "catalog head does not decode");
  }
}

std::optional<SnapshotHead> SnapshotHead::tryDecode(const Bytes& data) {
  try {
    return decode(data);
  } catch (const DriveError&) {
    return std::nullopt;
  }
}

// The reference points into this head, so it must not outlive the head or a change to its list. An
// empty change list counts the same as none.
const std::string& SnapshotHead::latestContentID() const {
  if (changes && !changes->empty()) return changes->back().contentID;
  return contentID;
}

// Every change carries a digest, so the result is empty only when there are no changes and the
// snapshot itself has none.
std::optional<std::string> SnapshotHead::latestDigest() const {
  if (changes && !changes->empty()) return changes->back().digest;
  return digest;
}

// The snapshot's entry is there even without changes, so the list is never empty; with changes A
// and B it reads snapshot, A, B.
std::vector<std::pair<std::string, std::uint64_t>> SnapshotHead::contents() const {
  std::vector<std::pair<std::string, std::uint64_t>> list{{contentID, size}};
  if (changes) {
    for (const auto& change : *changes) list.emplace_back(change.contentID, change.size);
  }
  return list;
}

}  // namespace drive
