/*
 * Seals bytes so that only the intended recipient can open them, and only when told the right
 * sender. seal() and open() reach one key from opposite ends: each makes two key agreements and
 * hands them to sealKey(), so secrets and public keys must go in the same order on both sides.
 * Pair cards take another path, for people who do not hold each other's keys yet: pairKey()
 * stretches a share code into a key, and the card's JSON is boxed under it. openPairCard() lets a
 * card out only after decryption, parsing and checks of version and key length.
 */
#include "DriveCore/people/PersonIdentity.h"

#include <nlohmann/json.hpp>

#include "DriveCore/common/Errors.h"
#include "DriveCore/keys/CryptoLabels.h"
#include "DriveCore/keys/CryptoPrimitives.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/people/PeopleCrypto.h"
#include "DriveCore/people/ShareCode.h"
#include "DriveCore/sharing/Base64.h"
#include "DriveCore/sharing/ShareKeys.h"

namespace drive {

namespace pc = people_crypto;

namespace {

constexpr std::size_t kEphemeralSize = 32;
// 32 + 12 + 16 + 1 = 61: a box must carry at least one byte of ciphertext, so open() refuses the
// 60-byte box of an empty plaintext.
constexpr std::size_t kShortestBox = kEphemeralSize + kGcmNonceSize + kGcmTagSize + 1;

}  // namespace

// key_ must stay declared before publicKey_: members are initialised in declaration order, and the
// public half is computed from key_.
PersonIdentity::PersonIdentity(const MasterKey& master)
    : key_(master.derive(labels::kPersonIdentity).bytes()), publicKey_(pc::publicKeyOf(key_)) {}

SymmetricKey PersonIdentity::sealKey(const std::vector<SecretBytes>& secrets,
                                     const std::vector<Bytes>& publicKeys,
                                     std::string_view purpose) {
  SecretBytes input;
  for (const SecretBytes& secret : secrets) input.insert(input.end(), secret.begin(), secret.end());
  Bytes salt;
  for (const Bytes& key : publicKeys) salt.insert(salt.end(), key.begin(), key.end());
  // The purpose is part of the key derivation, so a box sealed for one purpose does not open under
  // another.
  Bytes info = pc::bytesOfLabel(labels::kPersonSeal);
  info.insert(info.end(), purpose.begin(), purpose.end());
  return pc::hkdf(input, salt, info);
}

// The key depends on the ephemeral key, both people and the purpose. Repeating an ephemeral key
// and nonce for the same recipient and purpose would repeat a GCM key and nonce, which GCM does
// not survive; other callers belong in seal().
Bytes PersonIdentity::sealWith(const Bytes& plain, const Bytes& to, std::string_view purpose,
                               const SecretBytes& ephemeral, const GcmNonce& nonce) const {
  Bytes ephemeralPublic = pc::publicKeyOf(ephemeral);
  std::vector<SecretBytes> secrets;
  // The first agreement makes the key new for each ephemeral key; the second brings in the
  // sender's lasting key, which is what ties the box to its sender.
  secrets.push_back(pc::agree(ephemeral, to));
  secrets.push_back(pc::agree(key_, to));
  SymmetricKey key = sealKey(secrets, {ephemeralPublic, publicKey_, to}, purpose);
  Bytes box = pc::sealBoxWith(key, nonce, pc::bytesOfLabel(purpose), plain.data(), plain.size());
  // The ephemeral public key travels in the clear at the front, as the recipient needs it to
  // repeat the first agreement. Five bytes of plaintext give 32 + 12 + 5 + 16 = 65.
  box.insert(box.begin(), ephemeralPublic.begin(), ephemeralPublic.end());
  return box;
}

Bytes PersonIdentity::seal(const Bytes& plain, const Bytes& to, std::string_view purpose) const {
  return sealWith(plain, to, purpose, pc::newPrivateKey(), crypto::randomNonce());
}

Bytes PersonIdentity::open(const Bytes& box, const Bytes& from, std::string_view purpose) const {
  // Checked outside the try, so that malformed is not turned into authenticationFailed below; it
  // also makes the cut after 32 bytes valid.
  if (box.size() < kShortestBox) throw CryptoError::malformed();
  try {
    Bytes ephemeral(box.begin(), box.begin() + kEphemeralSize);
    std::vector<SecretBytes> secrets;
    // X25519 gives both sides the same secret: this equals the sender's agreement of the ephemeral
    // private key with this person's public key.
    secrets.push_back(pc::agree(key_, ephemeral));
    secrets.push_back(pc::agree(key_, from));
    SymmetricKey key = sealKey(secrets, {ephemeral, from, publicKey_}, purpose);
    return pc::openBox(key, pc::bytesOfLabel(purpose),
                       Bytes(box.begin() + kEphemeralSize, box.end()));
  } catch (const CryptoError&) {
    // Which step failed is not told: a wrong sender looks like a changed byte.
    throw CryptoError::authenticationFailed();
  }
}

std::string encodePairCard(const PairCard& card) {
  // ordered_json keeps the order of insertion, where the plain json type would sort the keys.
  // dump() throws for a string that is not valid UTF-8.
  nlohmann::ordered_json json;
  json["v"] = card.v;
  json["email"] = card.email;
  if (card.name) json["name"] = *card.name;
  json["key"] = card.key;
  json["nonce"] = card.nonce;
  return json.dump();
}

std::optional<PairCard> decodePairCard(std::string_view text) {
  // With exceptions turned off, bad text gives a discarded value, which is not an object and so
  // ends at the next test.
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  auto isString = [&](const char* key) { return json.contains(key) && json[key].is_string(); };
  // A version written as 1.0 is a float and is refused. Which version it is does not matter here;
  // openPairCard() accepts only 1. Unknown fields are ignored.
  if (!json.contains("v") || !json["v"].is_number_integer() || !isString("email") ||
      !isString("key") || !isString("nonce"))
    return std::nullopt;
  PairCard card;
  card.v = json["v"].get<std::int64_t>();
  card.email = json["email"].get<std::string>();
  card.key = json["key"].get<std::string>();
  card.nonce = json["nonce"].get<std::string>();
  // A null name counts as absent, but a name of another wrong type refuses the whole card.
  if (json.contains("name") && !json["name"].is_null()) {
    if (!json["name"].is_string()) return std::nullopt;
    card.name = json["name"].get<std::string>();
  }
  return card;
}

std::optional<SymmetricKey> pairKey(std::string_view code, const Bytes& salt) {
  // Normalising first lets "abcd-efgh-jkmn" and "ABCDEFGHJKMN" give the same key, and spares the
  // slow stretching for an invalid code.
  std::optional<std::string> normal = ShareCode::normalise(code);
  if (!normal) return std::nullopt;
  SecretBytes stretched = stretchPassword(*normal, salt, ShareKeys::iterations);
  return pc::hkdf(stretched, salt, pc::bytesOfLabel(labels::kPairKey));
}

Bytes sealPairCardWith(const PairCard& card, const SymmetricKey& key, const Bytes& context,
                       const GcmNonce& nonce) {
  std::string json = encodePairCard(card);
  return pc::sealBoxWith(key, nonce, context, reinterpret_cast<const std::uint8_t*>(json.data()),
                         json.size());
}

Bytes sealPairCard(const PairCard& card, const SymmetricKey& key, const Bytes& context) {
  return sealPairCardWith(card, key, context, crypto::randomNonce());
}

std::optional<PairCard> openPairCard(const Bytes& box, const SymmetricKey& key,
                                     const Bytes& context) {
  Bytes plain;
  try {
    plain = pc::openBox(key, context, box);
  } catch (const CryptoError&) {
    return std::nullopt;
  }
  std::optional<PairCard> card = decodePairCard(stringOf(plain));
  if (!card || card->v != 1) return std::nullopt;
  // Only the decoded length is checked; whether the bytes make a usable key shows when something
  // is sealed to them.
  std::optional<Bytes> publicKey = dataFromBase64URL(card->key);
  if (!publicKey || publicKey->size() != pc::kKeySize) return std::nullopt;
  return card;
}

// Built on the first call, which C++ makes thread-safe for local statics, so the reference can be
// kept; the two functions below work alike.
const Bytes& pairHelloLabel() {
  static const Bytes label = pc::bytesOfLabel(labels::kPairHello);
  return label;
}
const Bytes& pairReplyLabel() {
  static const Bytes label = pc::bytesOfLabel(labels::kPairReply);
  return label;
}
const Bytes& codedShareLabel() {
  static const Bytes label = pc::bytesOfLabel(labels::kCodedShare);
  return label;
}

}  // namespace drive
