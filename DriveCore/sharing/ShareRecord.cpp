/*
 * Turns share records into the text of shares.json and back, and works out a record's expiry, link
 * and equality. encodeShareRecords() writes each record through recordJson(), and
 * decodeShareRecords() rebuilds it through recordOf(), which reads the same keys. Those two must
 * change together: a required key that is no longer written makes the whole list unreadable.
 */
#include "DriveCore/sharing/ShareRecord.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "DriveCore/config/DecodingError.h"
#include "DriveCore/config/JsonReader.h"
#include "DriveCore/sharing/Base64.h"
#include "DriveCore/sharing/ShareJson.h"

namespace drive {

std::string_view rawValue(ShareKind kind) { return kind == ShareKind::link ? "link" : "request"; }

std::optional<ShareKind> shareKindOf(std::string_view text) {
  if (text == "link") return ShareKind::link;
  if (text == "request") return ShareKind::request;
  return std::nullopt;
}

bool ShareRecord::isExpired() const { return isExpired(std::chrono::system_clock::now()); }

bool ShareRecord::isExpired(ShareDate now) const { return expires && *expires <= now; }

std::string ShareRecord::link(std::string_view base) const {
  std::string text(base);
  text += kind == ShareKind::link ? "/s/" : "/r/";
  text += id;
  text += '#';
  text += base64URL(secret);
  return text;
}

// Compares by hand, field by field: a field added to ShareRecord must be added here too, or
// records that differ in it count as equal. An absent optional differs from one holding an empty
// string.
bool operator==(const ShareRecord& a, const ShareRecord& b) {
  return a.id == b.id && a.kind == b.kind && a.item == b.item && a.name == b.name &&
         a.isFolder == b.isFolder && a.created == b.created && a.expires == b.expires &&
         a.secret == b.secret && a.salt == b.salt && a.iterations == b.iterations &&
         a.password == b.password && a.opens == b.opens && a.lastOpened == b.lastOpened &&
         a.from == b.from && a.note == b.note && a.received == b.received &&
         a.receivedBytes == b.receivedBytes && a.person == b.person &&
         a.lastReceived == b.lastReceived;
}

namespace {

using detail::JsonReader;
using nlohmann::json;

// nlohmann::json keeps an object's keys in a sorted map, so the order of these assignments does
// not show in the text. Optional fields are tested first because an absent one is left out, not
// written as null.
json recordJson(const ShareRecord& r) {
  json o = json::object();
  o["id"] = r.id;
  o["kind"] = rawValue(r.kind);
  o["item"] = r.item;
  o["name"] = r.name;
  o["isFolder"] = r.isFolder;
  o["created"] = sharejson::dateValue(r.created);
  if (r.expires) o["expires"] = sharejson::dateValue(*r.expires);
  o["secret"] = base64(r.secret.data(), r.secret.size());
  o["salt"] = base64(r.salt);
  o["iterations"] = r.iterations;
  if (r.password) o["password"] = std::string(r.password->view());
  o["opens"] = r.opens;
  if (r.lastOpened) o["lastOpened"] = sharejson::dateValue(*r.lastOpened);
  if (r.from) o["from"] = *r.from;
  if (r.note) o["note"] = *r.note;
  o["received"] = r.received;
  o["receivedBytes"] = r.receivedBytes;
  if (r.person) o["person"] = *r.person;
  if (r.lastReceived) o["lastReceived"] = sharejson::dateValue(*r.lastReceived);
  return o;
}

Bytes base64Member(const JsonReader& object, const std::string& key) {
  const JsonReader value = object.member(key);
  std::optional<Bytes> bytes = dataFromBase64(value.string());
  // This call has to throw, since the next line takes the bytes without another check.
  if (!bytes) value.corrupted("Encountered Data is not valid Base64.");
  return std::move(*bytes);
}

ShareRecord recordOf(const JsonReader& o) {
  using sharejson::optionalDate;
  using sharejson::optionalString;
  ShareRecord r;
  r.id = o.member("id").string();
  const JsonReader kind = o.member("kind");
  const std::optional<ShareKind> parsed = shareKindOf(kind.string());
  if (!parsed) kind.corrupted("Cannot initialize ShareKind from invalid String value.");
  r.kind = *parsed;
  r.item = o.member("item").uint64();
  r.name = o.member("name").string();
  r.isFolder = o.member("isFolder").boolean();
  r.created = sharejson::date(o.member("created"));
  r.expires = optionalDate(o, "expires");
  Bytes secret = base64Member(o, "secret");
  r.secret = SecretBytes(secret.begin(), secret.end());
  // The decoded secret sits in a plain byte buffer, so it is wiped once SecretBytes has its own
  // copy.
  secureWipe(secret.data(), secret.size());
  r.salt = base64Member(o, "salt");
  r.iterations = o.member("iterations").int64();
  if (std::optional<std::string> password = optionalString(o, "password")) {
    r.password = SecretString(*password);
  }
  r.opens = o.member("opens").int64();
  r.lastOpened = optionalDate(o, "lastOpened");
  r.from = optionalString(o, "from");
  r.note = optionalString(o, "note");
  r.received = o.member("received").int64();
  r.receivedBytes = o.member("receivedBytes").uint64();
  r.person = optionalString(o, "person");
  r.lastReceived = optionalDate(o, "lastReceived");
  return r;
}

}  // namespace

// No records give "[]", not an empty text, and decodeShareRecords() reads that back as an empty
// list.
std::string encodeShareRecords(const std::vector<ShareRecord>& records) {
  json list = json::array();
  for (const ShareRecord& record : records) list.push_back(recordJson(record));
  return list.dump();
}

std::vector<ShareRecord> decodeShareRecords(std::string_view text) {
  const json parsed = JsonReader::parse(text);
  const JsonReader top(parsed, "");
  if (!parsed.is_array()) top.mismatch("an array");
  std::vector<ShareRecord> records;
  records.reserve(parsed.size());
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    records.push_back(recordOf(JsonReader(parsed[i], "Index " + std::to_string(i))));
  }
  return records;
}

}  // namespace drive
