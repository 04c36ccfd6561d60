/*
 * Turns the records of sharing with people into JSON text and back, and merges two shared books
 * into one. Decoding parses the text, puts a RecordReader over each record to check types and
 * track its path, and lets the small read functions build the values; encoding runs the matching
 * Json functions the other way, so a field added to one side needs its partner. sharedPartOf cuts
 * a local book down to a SharedBook, and merge settles tombstones first, then people, then what
 * those people sent, each step relying on the one before. Nothing is kept between calls.
 */
#include "DriveCore/people/PeopleRecords.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "DriveCore/common/UnicodeText.h"
#include "DriveCore/config/DecodingError.h"
#include "DriveCore/sharing/Base64.h"
#include "DriveCore/sharing/ShareKeys.h"

namespace drive {

using nlohmann::json;

namespace {

constexpr std::int64_t kNanosPerMilli = 1'000'000;

// The tick of system_clock differs between platforms, so all date arithmetic here goes through
// nanoseconds. A 64-bit count of them reaches about 292 years either side of 1970.
std::int64_t nanosOf(PeopleDate date) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
}

// Integer division cuts toward zero and the remainder takes the sign of the date, so at most one
// of the two tests below applies. 1,500,000 ns gives 1 rest 500,000 and becomes 2 ms; -1,500,000
// ns gives -1 rest -500,000 and becomes -2 ms.
PeopleDate roundedToMilliseconds(PeopleDate date) {
  std::int64_t nanos = nanosOf(date);
  std::int64_t millis = nanos / kNanosPerMilli;
  std::int64_t rest = nanos % kNanosPerMilli;
  if (rest >= kNanosPerMilli / 2) ++millis;
  if (rest <= -kNanosPerMilli / 2) --millis;
  return PeopleDate(
      std::chrono::duration_cast<PeopleDate::duration>(std::chrono::milliseconds(millis)));
}

// Being noreturn, it lets the readers below use a value straight after their check without a dummy
// return.
[[noreturn]] void fail(DecodingError::Kind kind, const std::string& path, const char* message) {
  throw DecodingError(kind, path, message);
}

// A reader of one JSON object that names the path of what is wrong.
class RecordReader {
 public:
  // Keeps a reference, not a copy, so the JSON value must outlive the reader. The parameter has
  // been moved from by the time the body runs, which is why the error uses path_.
  RecordReader(const json& object, std::string path) : object_(object), path_(std::move(path)) {
    if (!object_.is_object()) fail(DecodingError::Kind::typeMismatch, path_, "Expected an object.");
  }
  // At the top level the path is empty and the key stands alone, as in "people"; deeper down it is
  // joined with a dot, as in "people.3.email".
  std::string at(const char* key) const { return path_.empty() ? key : path_ + "." + key; }
  // An explicit null counts as absent, here and in value(), so an optional field set to null reads
  // as not given and a required one as missing.
  bool has(const char* key) const {
    auto found = object_.find(key);
    return found != object_.end() && !found->is_null();
  }
  // Returns a reference into the JSON held by the caller. The loops over array() and object()
  // depend on this: a returned copy would be gone while they still walk it.
  const json& value(const char* key) const {
    auto found = object_.find(key);
    if (found == object_.end() || found->is_null())
      fail(DecodingError::Kind::keyNotFound, at(key), "A required key is missing.");
    return *found;
  }
  std::string text(const char* key) const {
    const json& v = value(key);
    if (!v.is_string()) fail(DecodingError::Kind::typeMismatch, at(key), "Expected a string.");
    return v.get<std::string>();
  }
  // Only absence gives nullopt. A key that is present with the wrong type still throws through
  // text(), and the other optional readers behave the same way.
  std::optional<std::string> optionalText(const char* key) const {
    if (!has(key)) return std::nullopt;
    return text(key);
  }
  bool flag(const char* key) const {
    const json& v = value(key);
    if (!v.is_boolean()) fail(DecodingError::Kind::typeMismatch, at(key), "Expected a Boolean.");
    return v.get<bool>();
  }
  // Checks the stored JSON type, not the numeric value: 3 is accepted, while 3.0 is held as a
  // floating-point number and is refused.
  std::int64_t integer(const char* key) const {
    const json& v = value(key);
    if (!v.is_number_integer())
      fail(DecodingError::Kind::typeMismatch, at(key), "Expected an integer.");
    return v.get<std::int64_t>();
  }
  // The parser stores integers without a minus sign as unsigned, so this test turns away negative
  // counts as well as fractions.
  std::uint64_t unsignedInteger(const char* key) const {
    const json& v = value(key);
    if (!v.is_number_unsigned())
      fail(DecodingError::Kind::typeMismatch, at(key), "Expected an unsigned integer.");
    return v.get<std::uint64_t>();
  }
  // Accepts whole numbers as well as fractions, which date() needs because peopleDateJson writes
  // either form.
  double number(const char* key) const {
    const json& v = value(key);
    if (!v.is_number()) fail(DecodingError::Kind::typeMismatch, at(key), "Expected a number.");
    double n = v.get<double>();
    if (!std::isfinite(n)) fail(DecodingError::Kind::dataCorrupted, at(key), "Not a number.");
    return n;
  }
  PeopleDate date(const char* key) const { return dateOfMilliseconds(number(key)); }
  std::optional<PeopleDate> optionalDate(const char* key) const {
    if (!has(key)) return std::nullopt;
    return date(key);
  }
  // Text of the wrong type is reported as a typeMismatch by text(), and text that does not decode
  // as dataCorrupted, both with the path of the same key.
  Bytes bytes(const char* key) const {
    std::optional<Bytes> decoded = dataFromBase64(text(key));
    if (!decoded) fail(DecodingError::Kind::dataCorrupted, at(key), "Not base64.");
    return *decoded;
  }
  std::optional<Bytes> optionalBytes(const char* key) const {
    if (!has(key)) return std::nullopt;
    return bytes(key);
  }
  const json& array(const char* key) const {
    const json& v = value(key);
    if (!v.is_array()) fail(DecodingError::Kind::typeMismatch, at(key), "Expected an array.");
    return v;
  }
  const json& object(const char* key) const {
    const json& v = value(key);
    if (!v.is_object()) fail(DecodingError::Kind::typeMismatch, at(key), "Expected an object.");
    return v;
  }

 private:
  const json& object_;
  std::string path_;
};

json peopleDateJson(PeopleDate date) {
  std::int64_t nanos = nanosOf(date);
  // A whole millisecond is written as an integer, so it keeps every digit: 2,000,000 ns becomes 2.
  // Any other date takes the floating-point form, as 1,500,000 ns becomes 1.5.
  if (nanos % kNanosPerMilli == 0) return nanos / kNanosPerMilli;
  return millisecondsOf(date);
}

json itemJson(const SharedItem& item) {
  return {{"id", item.id},
          {"secret", base64(item.secret.data(), item.secret.size())},
          {"salt", base64(item.salt)},
          {"name", item.name},
          {"folder", item.folder}};
}

// The path is that of the item itself, so a missing salt inside the third incoming share is
// reported as "incoming.2.item.salt".
SharedItem readItem(const json& value, const std::string& path) {
  RecordReader r(value, path);
  SharedItem item;
  item.id = r.text("id");
  Bytes secret = r.bytes("secret");
  item.secret.assign(secret.begin(), secret.end());
  // The item must have taken its copy before this buffer is wiped, so the order of these two steps
  // matters.
  secureWipe(secret.data(), secret.size());
  item.salt = r.bytes("salt");
  item.name = r.text("name");
  item.folder = r.flag("folder");
  return item;
}

json personJson(const Person& p) {
  json out = {{"email", p.email}, {"key", base64(p.key)}, {"since", peopleDateJson(p.since)}};
  if (p.name) out["name"] = *p.name;
  return out;
}
Person readPerson(const json& value, const std::string& path) {
  RecordReader r(value, path);
  // The values are matched to the fields by position, so they must follow the order in which
  // Person declares them.
  return Person{r.text("email"), r.optionalText("name"), r.bytes("key"), r.date("since")};
}

json pendingJson(const PendingCode& p) {
  json out = {{"id", p.id},
              {"email", p.email},
              {"code", p.code},
              {"salt", base64(p.salt)},
              {"nonce", base64(p.nonce)},
              {"created", peopleDateJson(p.created)},
              {"links", p.links},
              {"declined", p.declined}};
  if (p.answeredBy) out["answeredBy"] = *p.answeredBy;
  return out;
}
PendingCode readPending(const json& value, const std::string& path) {
  RecordReader r(value, path);
  PendingCode p;
  p.id = r.text("id");
  p.email = r.text("email");
  p.code = r.text("code");
  p.salt = r.bytes("salt");
  p.nonce = r.bytes("nonce");
  p.created = r.date("created");
  for (const json& link : r.array("links")) {
    // A bad entry is reported under "links" as a whole, without its index.
    if (!link.is_string())
      fail(DecodingError::Kind::typeMismatch, r.at("links"), "Expected a string.");
    p.links.push_back(link.get<std::string>());
  }
  p.declined = r.flag("declined");
  p.answeredBy = r.optionalText("answeredBy");
  return p;
}

json incomingJson(const IncomingShare& s) {
  json out = {
      {"item", itemJson(s.item)}, {"from", s.from}, {"received", peopleDateJson(s.received)}};
  if (s.fromName) out["fromName"] = *s.fromName;
  return out;
}
IncomingShare readIncoming(const json& value, const std::string& path) {
  RecordReader r(value, path);
  return IncomingShare{readItem(r.object("item"), r.at("item")), r.text("from"),
                       r.optionalText("fromName"), r.date("received")};
}

json requestJson(const IncomingRequest& q) {
  json out = {{"item", itemJson(q.item)},
              {"from", q.from},
              {"received", peopleDateJson(q.received)},
              {"sent", q.sent},
              {"sentBytes", q.sentBytes}};
  if (q.fromName) out["fromName"] = *q.fromName;
  if (q.note) out["note"] = *q.note;
  if (q.expires) out["expires"] = peopleDateJson(*q.expires);
  if (q.lastSent) out["lastSent"] = peopleDateJson(*q.lastSent);
  return out;
}
IncomingRequest readRequest(const json& value, const std::string& path) {
  RecordReader r(value, path);
  IncomingRequest q;
  q.item = readItem(r.object("item"), r.at("item"));
  q.from = r.text("from");
  q.fromName = r.optionalText("fromName");
  q.note = r.optionalText("note");
  q.expires = r.optionalDate("expires");
  q.received = r.date("received");
  q.sent = r.integer("sent");
  q.sentBytes = r.unsignedInteger("sentBytes");
  q.lastSent = r.optionalDate("lastSent");
  return q;
}

json lockedJson(const LockedShare& l) {
  json out = {{"id", l.id},
              {"from", l.from},
              {"salt", base64(l.salt)},
              {"box", base64(l.box)},
              {"received", peopleDateJson(l.received)}};
  if (l.fromName) out["fromName"] = *l.fromName;
  return out;
}
LockedShare readLocked(const json& value, const std::string& path) {
  RecordReader r(value, path);
  // Filled by position: id and from are both strings, salt and box both Bytes, so a swap within
  // either pair would compile and silently exchange the values.
  return LockedShare{r.text("id"),    r.text("from"), r.optionalText("fromName"),
                     r.bytes("salt"), r.bytes("box"), r.date("received")};
}

// Starts from an explicit array because a default json is null. An empty list is thus written as
// [], which array() accepts on reading, whereas null would count as a missing key.
template <class T, class Write>
json listJson(const std::vector<T>& list, Write write) {
  json out = json::array();
  for (const T& entry : list) out.push_back(write(entry));
  return out;
}

// The element type is taken from what the read function returns; the call inside decltype is never
// run. The index joins the path, so an error in the fourth person starts with "people.3". One bad
// entry fails the whole list, as the exception passes through.
template <class Read>
auto readList(const RecordReader& r, const char* key, Read read) {
  using T = decltype(read(json(), std::string()));
  std::vector<T> out;
  const json& list = r.array(key);
  for (std::size_t i = 0; i < list.size(); ++i)
    out.push_back(read(list[i], r.at(key) + "." + std::to_string(i)));
  return out;
}

// Starts from an explicit object so that an empty map is written as {} and not as null, which
// readGone would refuse.
json goneJson(const std::map<std::string, PeopleDate>& gone) {
  json out = json::object();
  for (const auto& [key, date] : gone) out[key] = peopleDateJson(date);
  return out;
}
std::map<std::string, PeopleDate> readGone(const RecordReader& r, const char* key) {
  std::map<std::string, PeopleDate> out;
  // The keys are data, not field names, so this walks the object directly and builds the error
  // path by hand.
  for (const auto& [name, value] : r.object(key).items()) {
    if (!value.is_number())
      fail(DecodingError::Kind::typeMismatch, r.at(key) + "." + name, "Expected a number.");
    out[name] = dateOfMilliseconds(value.get<double>());
  }
  return out;
}

// Exceptions of the parser are switched off, and its discarded result is turned into a
// DecodingError, so callers meet one error type for bad text. Only the syntax is checked here; the
// RecordReader built next refuses a top-level value that is not an object.
json parseObject(std::string_view text) {
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded())
    fail(DecodingError::Kind::dataCorrupted, "", "The data is not valid JSON.");
  return value;
}

// These words must match the ones decodePersonMessage compares against, so a new kind needs an
// entry in both places. The return after the switch covers a value outside the enumeration.
const char* kindWord(PersonMessage::Kind kind) {
  switch (kind) {
    case PersonMessage::Kind::share:
      return "share";
    case PersonMessage::Kind::unshare:
      return "unshare";
    case PersonMessage::Kind::coded:
      return "coded";
    case PersonMessage::Kind::ask:
      return "ask";
    case PersonMessage::Kind::refused:
      return "refused";
  }
  return "share";
}

// The key functions passed in return references, which spares a string copy for each comparison.
// Entries with equal keys keep the order they had.
template <class T, class Key>
void sortBy(std::vector<T>& list, Key key) {
  std::stable_sort(list.begin(), list.end(),
                   [&](const T& a, const T& b) { return key(a) < key(b); });
}

}  // namespace

// A present-day date is about 1.7e18 ns, where neighbouring doubles lie 256 ns apart, so the last
// digits of a date can be lost. peopleDateJson avoids this for whole milliseconds by not calling
// it.
double millisecondsOf(PeopleDate date) { return static_cast<double>(nanosOf(date)) / 1e6; }

PeopleDate dateOfMilliseconds(double milliseconds) {
  // Whole milliseconds exactly; only the fraction goes through floating point (a date in
  // nanoseconds has more digits than a double holds).
  // Numbers from peers may be anything: beyond what the clock holds they are held at its ends.
  constexpr double kLargest = 9.2e12;
  // Written as a negated test so that NaN, which fails every comparison, also lands on the lower
  // end instead of reaching the integer cast. The bound is 9.2e18 ns, just under the 64-bit limit
  // of about 9.22e18.
  if (!(milliseconds > -kLargest)) milliseconds = -kLargest;
  if (milliseconds > kLargest) milliseconds = kLargest;
  // Rounding down keeps the fraction from 0 up to 1 for negative dates too: -1.5 splits into -2
  // and 0.5, giving -2,000,000 + 500,000 = -1,500,000 ns.
  const double whole = std::floor(milliseconds);
  const std::int64_t nanos = static_cast<std::int64_t>(whole) * kNanosPerMilli +
                             std::llround((milliseconds - whole) * 1e6);
  return PeopleDate(
      std::chrono::duration_cast<PeopleDate::duration>(std::chrono::nanoseconds(nanos)));
}

std::string Person::shortName() const {
  if (name) {
    // Leading spaces are skipped: in "  Ana Lima" the word starts at 2 and ends at 5, giving
    // "Ana". A name that is empty or all spaces finds no start and falls through to the address.
    std::size_t start = name->find_first_not_of(' ');
    if (start != std::string::npos) {
      std::size_t end = name->find(' ', start);
      return name->substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
  }
  return email;
}

Person Person::sample(std::string email, std::optional<std::string> name, PeopleDate since) {
  return Person{std::move(email), std::move(name), Bytes(32, 0x5a), since};
}

PendingCode PendingCode::sample(const std::string& email, std::string code, std::string link,
                                PeopleDate created, bool declined) {
  // The id is derived from the address, so two samples for one address share an id. Salt and nonce
  // stay empty.
  return PendingCode{"sample-" + email, email,    std::move(code), {}, {}, created,
                     {std::move(link)}, declined, std::nullopt};
}

IncomingShare IncomingShare::sample(std::string id, std::string name, bool folder, std::string from,
                                    std::optional<std::string> fromName, PeopleDate received) {
  SharedItem item{std::move(id), SecretBytes(16, 0x11), Bytes(16, 0x22), std::move(name), folder};
  return IncomingShare{std::move(item), std::move(from), std::move(fromName), received};
}

// Without an expiry the first operand is false, and the optional is never dereferenced.
bool IncomingRequest::isOver(PeopleDate now) const { return expires && *expires < now; }
bool IncomingRequest::isOver() const { return isOver(std::chrono::system_clock::now()); }

IncomingRequest IncomingRequest::sample(std::string id, std::string name,
                                        std::optional<std::string> note, std::string from,
                                        std::optional<std::string> fromName,
                                        std::optional<int> days, std::int64_t sent,
                                        std::uint64_t sentBytes, PeopleDate received) {
  IncomingRequest q;
  q.item = SharedItem{std::move(id), SecretBytes(16, 0), Bytes(16, 0), std::move(name), true};
  q.from = std::move(from);
  q.fromName = std::move(fromName);
  q.note = std::move(note);
  // The widening to 64 bits comes before the multiplication, as a 32-bit int would overflow past
  // 24,855 days. Seven days add 604,800 seconds to the date received.
  if (days) q.expires = received + std::chrono::seconds(std::int64_t(*days) * 86'400);
  q.received = received;
  q.sent = sent;
  q.sentBytes = sentBytes;
  return q;
}

LockedShare LockedShare::sample(std::string id, std::string from,
                                std::optional<std::string> fromName, PeopleDate received) {
  return LockedShare{std::move(id), std::move(from), std::move(fromName), {}, {}, received};
}

IncomingAsk IncomingAsk::sample(std::string id, std::string from,
                                std::optional<std::string> fromName, PeopleDate created) {
  return IncomingAsk{std::move(id), std::move(from), std::move(fromName), {}, {}, created};
}

void PeopleBook::noteGone(const std::string& key, PeopleDate at) {
  // The map is created on the first tombstone, so a book that never had one keeps the field absent
  // and encodes without it.
  if (!gone) gone.emplace();
  // emplace leaves an existing entry untouched and reports added as false; the date is then raised
  // only if the new one is later.
  auto [entry, added] = gone->emplace(key, at);
  if (!added && entry->second < at) entry->second = at;
}

// Works on a copy. With dates on whole milliseconds and the lists in a fixed order, books with the
// same content compare equal even if their entries arrived in another order, and their dates are
// encoded as integers. The tombstones need no sorting, since a map is ordered by key.
SharedBook SharedBook::normalised() const {
  SharedBook out = *this;
  for (Person& p : out.people) p.since = roundedToMilliseconds(p.since);
  for (IncomingShare& s : out.incoming) s.received = roundedToMilliseconds(s.received);
  for (LockedShare& l : out.locked) l.received = roundedToMilliseconds(l.received);
  for (IncomingRequest& q : out.asked) {
    q.received = roundedToMilliseconds(q.received);
    if (q.expires) q.expires = roundedToMilliseconds(*q.expires);
    if (q.lastSent) q.lastSent = roundedToMilliseconds(*q.lastSent);
  }
  for (auto& [key, date] : out.gone) date = roundedToMilliseconds(date);
  sortBy(out.people, [](const Person& p) -> const std::string& { return p.email; });
  sortBy(out.incoming, [](const IncomingShare& s) -> const std::string& { return s.item.id; });
  sortBy(out.locked, [](const LockedShare& l) -> const std::string& { return l.id; });
  sortBy(out.asked, [](const IncomingRequest& q) -> const std::string& { return q.item.id; });
  return out;
}

// The version is left out of the test, as it is not content.
bool SharedBook::isEmpty() const {
  return people.empty() && incoming.empty() && locked.empty() && asked.empty() && gone.empty();
}

SharedBook SharedBook::merge(const SharedBook& local, const SharedBook& remote, PeopleDate now) {
  // The result starts with the default version; neither input's v is carried over.
  SharedBook out;
  // Tombstones: the later date of a key wins; those 180 days old or older are dropped.
  out.gone = local.gone;
  for (const auto& [key, date] : remote.gone) {
    auto [entry, added] = out.gone.emplace(key, date);
    if (!added && entry->second < date) entry->second = date;
  }
  // Expired tombstones go before any record is checked, so they no longer hold anything back. One
  // exactly 180 days old is dropped, and one dated after `now` stays. erase returns the next
  // entry, so the iterator advances only in the other branch.
  for (auto it = out.gone.begin(); it != out.gone.end();) {
    if (now - it->second >= kTombstoneLife)
      it = out.gone.erase(it);
    else
      ++it;
  }
  // A record is gone if its date is not later than its tombstone: with a tombstone at 1000 ms, a
  // record of 1000 is dropped and one of 1001 survives. This is how something removed can be added
  // again.
  auto removed = [&](const std::string& key, PeopleDate date) {
    auto found = out.gone.find(key);
    return found != out.gone.end() && !(found->second < date);
  };

  // Local entries go in first and are replaced only by a strictly later date, so the local one
  // wins a tie. Duplicates of an address within one book collapse by the same rule.
  for (const SharedBook* book : {&local, &remote}) {
    for (const Person& p : book->people) {
      if (removed("p:" + p.email, p.since)) continue;
      auto held = std::find_if(out.people.begin(), out.people.end(),
                               [&](const Person& q) { return q.email == p.email; });
      if (held == out.people.end())
        out.people.push_back(p);
      else if (held->since < p.since)
        *held = p;
    }
  }
  // Looks at the merged people, so it may be used only after the loop above is complete. Removing
  // a person thereby also drops the shares, locked shares and requests that came from them.
  auto known = [&](const std::string& from) {
    return std::any_of(out.people.begin(), out.people.end(),
                       [&](const Person& p) { return p.email == from; });
  };
  for (const SharedBook* book : {&local, &remote}) {
    for (const IncomingShare& s : book->incoming) {
      // The prefix of the key keeps the kinds of record apart in one tombstone map: "p:" for
      // people, "i:" for incoming shares, "l:" for locked ones and "r:" for requests.
      if (removed("i:" + s.item.id, s.received) || !known(s.from)) continue;
      auto held = std::find_if(out.incoming.begin(), out.incoming.end(),
                               [&](const IncomingShare& t) { return t.item.id == s.item.id; });
      if (held == out.incoming.end())
        out.incoming.push_back(s);
      else if (held->received < s.received)
        *held = s;
    }
  }
  for (const SharedBook* book : {&local, &remote}) {
    for (const LockedShare& l : book->locked) {
      if (removed("l:" + l.id, l.received) || !known(l.from)) continue;
      auto held = std::find_if(out.locked.begin(), out.locked.end(),
                               [&](const LockedShare& m) { return m.id == l.id; });
      if (held == out.locked.end())
        out.locked.push_back(l);
      else if (held->received < l.received)
        *held = l;
    }
  }
  for (const SharedBook* book : {&local, &remote}) {
    for (const IncomingRequest& n : book->asked) {
      if (removed("r:" + n.item.id, n.received) || !known(n.from)) continue;
      auto held = std::find_if(out.asked.begin(), out.asked.end(),
                               [&](const IncomingRequest& k) { return k.item.id == n.item.id; });
      if (held == out.asked.end()) {
        out.asked.push_back(n);
        continue;
      }
      const IncomingRequest& k = *held;
      // Requests are combined field by field, since both sides may have sent files for one. The
      // later received record supplies the description, and the held one wins a tie. It must be a
      // copy, because k still refers to the held entry, which is read until the end.
      IncomingRequest combined = k.received < n.received ? n : k;
      // Both counts come from the side with the higher sent, so they stay a matching pair and are
      // not added up. With 3 files of 900 bytes held and 5 files of 700 bytes new, the result is 5
      // and 700.
      const IncomingRequest& counts = k.sent < n.sent ? n : k;
      combined.sent = counts.sent;
      combined.sentBytes = counts.sentBytes;
      combined.lastSent = k.lastSent;
      // The latest sending date is chosen on its own, whichever side supplied the description or
      // the counts.
      if (n.lastSent && (!combined.lastSent || *combined.lastSent < *n.lastSent))
        combined.lastSent = n.lastSent;
      *held = combined;
    }
  }
  // The comparisons above used the dates as given; rounding and sorting happen only now.
  return out.normalised();
}

SharedBook sharedPartOf(const PeopleBook& book) {
  SharedBook out;
  out.people = book.people;
  out.incoming = book.incoming;
  out.locked = book.locked;
  // SharedBook has no optional lists, so an absent one becomes empty here and the difference is
  // not kept.
  if (book.asked) out.asked = *book.asked;
  if (book.gone) out.gone = *book.gone;
  return out.normalised();
}

// The three optional parts are written only when set, so an absent list and an empty one stay
// distinct after decoding. The strings must be valid UTF-8, as dump throws an exception of the
// JSON library otherwise.
std::string encodePeopleBook(const PeopleBook& book) {
  json out = {{"people", listJson(book.people, personJson)},
              {"pending", listJson(book.pending, pendingJson)},
              {"incoming", listJson(book.incoming, incomingJson)},
              {"locked", listJson(book.locked, lockedJson)},
              {"codes", book.codes},
              {"alwaysAsk", book.alwaysAsk}};
  if (book.asked) out["asked"] = listJson(*book.asked, requestJson);
  if (book.unsent) out["unsent"] = *book.unsent;
  if (book.gone) out["gone"] = goneJson(*book.gone);
  return out.dump();
}

// The parsed value has to stay in this scope while the reader is used. Any failure throws, so a
// caller gets a whole book or none.
PeopleBook decodePeopleBook(std::string_view text) {
  json value = parseObject(text);
  RecordReader r(value, "");
  PeopleBook book;
  book.people = readList(r, "people", readPerson);
  book.pending = readList(r, "pending", readPending);
  book.incoming = readList(r, "incoming", readIncoming);
  book.locked = readList(r, "locked", readLocked);
  if (r.has("asked")) book.asked = readList(r, "asked", readRequest);
  for (const auto& [id, code] : r.object("codes").items()) {
    if (!code.is_string())
      fail(DecodingError::Kind::typeMismatch, "codes." + id, "Expected a string.");
    book.codes[id] = code.get<std::string>();
  }
  book.alwaysAsk = r.flag("alwaysAsk");
  if (r.has("unsent")) {
    // Creates the map before the loop so that an empty object reads as present but empty.
    book.unsent.emplace();
    for (const auto& [address, ids] : r.object("unsent").items()) {
      if (!ids.is_array())
        fail(DecodingError::Kind::typeMismatch, "unsent." + address, "Expected an array.");
      // Indexing creates the entry at once, so an address with an empty array is kept with an
      // empty list.
      std::vector<std::string>& list = (*book.unsent)[address];
      for (const json& id : ids) {
        if (!id.is_string())
          fail(DecodingError::Kind::typeMismatch, "unsent." + address, "Expected a string.");
        list.push_back(id.get<std::string>());
      }
    }
  }
  if (r.has("gone")) book.gone = readGone(r, "gone");
  return book;
}

// Every part is written even when empty, because decodeSharedBook requires each key. The JSON
// library keeps object keys sorted, so equal books give identical text.
std::string encodeSharedBook(const SharedBook& book) {
  json out = {{"v", book.v},
              {"people", listJson(book.people, personJson)},
              {"incoming", listJson(book.incoming, incomingJson)},
              {"locked", listJson(book.locked, lockedJson)},
              {"asked", listJson(book.asked, requestJson)},
              {"gone", goneJson(book.gone)}};
  return out.dump();
}

SharedBook decodeSharedBook(std::string_view text) {
  json value = parseObject(text);
  RecordReader r(value, "");
  SharedBook book;
  book.v = r.integer("v");
  book.people = readList(r, "people", readPerson);
  book.incoming = readList(r, "incoming", readIncoming);
  book.locked = readList(r, "locked", readLocked);
  book.asked = readList(r, "asked", readRequest);
  book.gone = readGone(r, "gone");
  return book;
}

// Fields that are not set are left out rather than written as null.
std::string encodePersonMessage(const PersonMessage& m) {
  json out = {{"v", m.v}, {"kind", kindWord(m.kind)}};
  if (m.item) out["item"] = itemJson(*m.item);
  if (m.note) out["note"] = *m.note;
  if (m.until) out["until"] = *m.until;
  if (m.id) out["id"] = *m.id;
  if (m.salt) out["salt"] = base64(*m.salt);
  if (m.box) out["box"] = base64(*m.box);
  return out.dump();
}

// An unknown kind is refused, but the optional fields are not matched against the kind. A caller
// must test the ones it needs before using them.
PersonMessage decodePersonMessage(std::string_view text) {
  json value = parseObject(text);
  RecordReader r(value, "");
  PersonMessage m;
  m.v = r.integer("v");
  std::string kind = r.text("kind");
  if (kind == "share")
    m.kind = PersonMessage::Kind::share;
  else if (kind == "unshare")
    m.kind = PersonMessage::Kind::unshare;
  else if (kind == "coded")
    m.kind = PersonMessage::Kind::coded;
  else if (kind == "ask")
    m.kind = PersonMessage::Kind::ask;
  else if (kind == "refused")
    m.kind = PersonMessage::Kind::refused;
  else
    fail(DecodingError::Kind::dataCorrupted, "kind", "Unknown message kind.");
  if (r.has("item")) m.item = readItem(r.object("item"), "item");
  m.note = r.optionalText("note");
  if (r.has("until")) m.until = r.number("until");
  m.id = r.optionalText("id");
  m.salt = r.optionalBytes("salt");
  m.box = r.optionalBytes("box");
  return m;
}

}  // namespace drive
