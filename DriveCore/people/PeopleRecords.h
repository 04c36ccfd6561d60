// The records of sharing with people: the people this user paired with, what they sent,
// what waits for a code, the messages sealed between people, and the two stored forms of the
// people book (the whole local book in people.json, and the part the user's computers share
// through the drive's store). Plain values; any thread. JSON: keys are the field names,
// absent optionals left out, dates as milliseconds since 1970, bytes as padded base64.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DriveCore/common/Bytes.h"
#include "DriveCore/common/SecretBytes.h"
#include "DriveCore/sharing/SharedItem.h"

namespace drive {

class ShareKeys;

using PeopleDate = std::chrono::system_clock::time_point;


struct PersonMessage {
  // `refused`: the pairing `id` ended because the reply named another address than the one
  // invited (`note`).
  enum class Kind { share, unshare, coded, ask, refused };
  std::int64_t v = 1;
  Kind kind = Kind::share;
  std::optional<SharedItem> item;
  std::optional<std::string> note;
  std::optional<double> until;  // milliseconds since 1970
  std::optional<std::string> id;
  std::optional<Bytes> salt;
  std::optional<Bytes> box;
  friend bool operator==(const PersonMessage&, const PersonMessage&) = default;
};

struct Person {
  std::string email;
  std::optional<std::string> name;
  Bytes key;  // 32-byte public key
  PeopleDate since;
  // The first word of the name, else the address.
  std::string shortName() const;
  static Person sample(std::string email, std::optional<std::string> name, PeopleDate since);
  friend bool operator==(const Person&, const Person&) = default;
};

struct PendingCode {
  std::string id;
  std::string email;
  std::string code;  // shown form
  Bytes salt;
  Bytes nonce;
  PeopleDate created;
  std::vector<std::string> links;
  bool declined = false;
  // Set, with `declined`, when the reply came from this address in place of `email`.
  std::optional<std::string> answeredBy;
  static PendingCode sample(const std::string& email, std::string code, std::string link,
                            PeopleDate created, bool declined);
  friend bool operator==(const PendingCode&, const PendingCode&) = default;
};

struct IncomingShare {
  SharedItem item;
  std::string from;
  std::optional<std::string> fromName;
  PeopleDate received;
  static IncomingShare sample(std::string id, std::string name, bool folder, std::string from,
                              std::optional<std::string> fromName, PeopleDate received);
  friend bool operator==(const IncomingShare&, const IncomingShare&) = default;
};

struct IncomingRequest {
  SharedItem item;
  std::string from;
  std::optional<std::string> fromName;
  std::optional<std::string> note;
  std::optional<PeopleDate> expires;
  PeopleDate received;
  std::int64_t sent = 0;
  std::uint64_t sentBytes = 0;
  std::optional<PeopleDate> lastSent;
  // Over once the expiry has passed (not at the instant itself); never without one.
  bool isOver() const;
  bool isOver(PeopleDate now) const;
  static IncomingRequest sample(std::string id, std::string name, std::optional<std::string> note,
                                std::string from, std::optional<std::string> fromName,
                                std::optional<int> days, std::int64_t sent, std::uint64_t sentBytes,
                                PeopleDate received);
  friend bool operator==(const IncomingRequest&, const IncomingRequest&) = default;
};

struct LockedShare {
  std::string id;
  std::string from;
  std::optional<std::string> fromName;
  Bytes salt;
  Bytes box;
  PeopleDate received;
  static LockedShare sample(std::string id, std::string from, std::optional<std::string> fromName,
                            PeopleDate received);
  friend bool operator==(const LockedShare&, const LockedShare&) = default;
};

// A pairing another person started with this user; kept in memory only.
struct IncomingAsk {
  std::string id;
  std::string from;
  std::optional<std::string> fromName;
  Bytes salt;
  Bytes hello;
  PeopleDate created;
  static IncomingAsk sample(std::string id, std::string from, std::optional<std::string> fromName,
                            PeopleDate created);
  friend bool operator==(const IncomingAsk&, const IncomingAsk&) = default;
};

struct PeopleBook {
  std::vector<Person> people;
  std::vector<PendingCode> pending;
  std::vector<IncomingShare> incoming;
  std::vector<LockedShare> locked;
  std::optional<std::vector<IncomingRequest>> asked;
  std::map<std::string, std::string> codes;
  bool alwaysAsk = false;
  std::optional<std::map<std::string, std::vector<std::string>>> unsent;
  std::optional<std::map<std::string, PeopleDate>> gone;
  // Adds the tombstone; an older date never replaces a newer one.
  void noteGone(const std::string& key, PeopleDate at);
  friend bool operator==(const PeopleBook&, const PeopleBook&) = default;
};

// Tombstones older than this are dropped by a merge.
inline constexpr std::chrono::seconds kTombstoneLife{15'552'000};

struct SharedBook {
  std::int64_t v = 1;
  std::vector<Person> people;
  std::vector<IncomingShare> incoming;
  std::vector<LockedShare> locked;
  std::vector<IncomingRequest> asked;
  std::map<std::string, PeopleDate> gone;

  // Dates on whole milliseconds (halves away from zero); lists sorted by their keys (stable).
  SharedBook normalised() const;
  bool isEmpty() const;
  // The local book (normalised) merged with the remote one at `now`; normalised.
  static SharedBook merge(const SharedBook& local, const SharedBook& remote, PeopleDate now);
  friend bool operator==(const SharedBook&, const SharedBook&) = default;
};

// The shared part of a local book: v 1, its people, shares and requests, and its tombstones.
SharedBook sharedPartOf(const PeopleBook& book);

// Codecs. Decoders throw DecodingError on a missing required key, a value of the wrong type,
// bytes that are not padded base64 or a message kind other than the four.
std::string encodePeopleBook(const PeopleBook& book);
PeopleBook decodePeopleBook(std::string_view json);
std::string encodeSharedBook(const SharedBook& book);
SharedBook decodeSharedBook(std::string_view json);
std::string encodePersonMessage(const PersonMessage& message);
PersonMessage decodePersonMessage(std::string_view json);

// Milliseconds since 1970 (with a fraction) and back.
double millisecondsOf(PeopleDate date);
PeopleDate dateOfMilliseconds(double milliseconds);

}  // namespace drive
