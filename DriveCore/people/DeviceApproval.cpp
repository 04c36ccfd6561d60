/*
 * Both sides derive the same pass key and the same device code because each function takes its
 * inputs in one fixed order: asker, answerer, nonce. The asker sends pledge() first, the answerer
 * replies with its public key, and only then does the asker reveal its key and nonce, which
 * Answerer::code() tests against the pledge before it gives a code. seal() and open() then carry
 * the DevicePass as JSON in an encrypted box. The objects keep just the keys and nonce set at
 * construction, so their methods can be repeated with the same result, except seal(), which draws
 * a new box nonce.
 */
#include "DriveCore/people/DeviceApproval.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Sha256.h"
#include "DriveCore/keys/CryptoLabels.h"
#include "DriveCore/keys/CryptoPrimitives.h"
#include "DriveCore/people/PeopleCrypto.h"

namespace drive {

namespace pc = people_crypto;

namespace {

constexpr std::size_t kApprovalNonceSize = 16;

// The label is hashed first, so the same parts under the pledge label and the code label give
// unrelated digests. The parts follow with no lengths between them.
Bytes digestOf(std::string_view label, std::initializer_list<const Bytes*> parts) {
  Sha256 hash;
  hash.update(label.data(), label.size());
  for (const Bytes* part : parts) hash.update(*part);
  Sha256Digest digest = hash.finish();
  return Bytes(digest.begin(), digest.end());
}

}  // namespace

// ordered_json writes the keys in the order they are set here; the plain json type would sort them
// by name.
SecretBytes encodeDevicePass(const DevicePass& pass) {
  nlohmann::ordered_json json;
  json["v"] = pass.v;
  json["recoveryCode"] = std::string(pass.recoveryCode.view());
  json["volumeName"] = pass.volumeName;
  std::string text = json.dump();
  SecretBytes out(text.begin(), text.end());
  // The dumped text and the json value each hold an ordinary copy of the recovery code, so both
  // are overwritten once `out` has its own. get_ref reaches the json's own string, where get would
  // wipe a fresh copy.
  secureWipe(text.data(), text.size());
  std::string& code = json["recoveryCode"].get_ref<std::string&>();
  secureWipe(code.data(), code.size());
  return out;
}

std::optional<DevicePass> decodeDevicePass(const SecretBytes& bytes) {
  // With exceptions off, bad text gives a discarded value, which is not an object and so ends as
  // none.
  nlohmann::json json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (!json.is_object()) return std::nullopt;
  if (!json.contains("v") || !json["v"].is_number_integer() || !json.contains("recoveryCode") ||
      !json["recoveryCode"].is_string() || !json.contains("volumeName") ||
      !json["volumeName"].is_string())
    return std::nullopt;
  std::string& code = json["recoveryCode"].get_ref<std::string&>();
  DevicePass pass(SecretString(code), json["volumeName"].get<std::string>());
  pass.v = json["v"].get<std::int64_t>();
  secureWipe(code.data(), code.size());
  return pass;
}

std::string deviceCode(const Bytes& asker, const Bytes& answerer, const Bytes& nonce) {
  Bytes digest = digestOf(labels::kDeviceCode, {&asker, &answerer, &nonce});
  std::uint64_t number = 0;
  // The first byte becomes the highest: bytes 0,0,0,0,0,0,1,2 give 258, shown as "000 258". A
  // number of 1234567 keeps its last six digits and becomes "234 567".
  for (int i = 0; i < 8; ++i) number = (number << 8) | digest[i];
  char digits[8];
  std::snprintf(digits, sizeof digits, "%06llu",
                static_cast<unsigned long long>(number % 1'000'000));
  return std::string(digits, 3) + " " + std::string(digits + 3, 3);
}

SymmetricKey DeviceApproval::passKey(const SecretBytes& shared, const Bytes& asker,
                                     const Bytes& answerer, const Bytes& nonce) {
  Bytes salt = asker;
  salt.insert(salt.end(), answerer.begin(), answerer.end());
  salt.insert(salt.end(), nonce.begin(), nonce.end());
  return pc::hkdf(shared, salt, pc::bytesOfLabel(labels::kDevicePassKey));
}

DeviceApproval::Asker::Asker()
    : Asker(pc::newPrivateKey(), crypto::randomBytes(kApprovalNonceSize)) {}

// The public key is computed from the member key_, since the parameter has been moved from by
// then. key_ must therefore stay declared before publicKey_.
DeviceApproval::Asker::Asker(SecretBytes key, Bytes nonce)
    : key_(std::move(key)), publicKey_(pc::publicKeyOf(key_)), nonce_(std::move(nonce)) {}

Bytes DeviceApproval::Asker::pledge() const {
  return digestOf(labels::kDevicePledge, {&publicKey_, &nonce_});
}

std::string DeviceApproval::Asker::code(const Bytes& answerer) const {
  return deviceCode(publicKey_, answerer, nonce_);
}

DevicePass DeviceApproval::Asker::open(const Bytes& box, const Bytes& answerer) const {
  try {
    SecretBytes shared = pc::agree(key_, answerer);
    SymmetricKey key = passKey(shared, publicKey_, answerer, nonce_);
    SecretBytes json = pc::openSecretBox(key, pc::bytesOfLabel(labels::kDevicePassBox), box);
    std::optional<DevicePass> pass = decodeDevicePass(json);
    // A box that opens but does not decode leaves the try block normally and meets the same throw
    // as a caught CryptoError.
    if (pass) return *pass;
  } catch (const CryptoError&) {
  }
  throw CryptoError::authenticationFailed();
}

DeviceApproval::Answerer::Answerer() : Answerer(pc::newPrivateKey()) {}

DeviceApproval::Answerer::Answerer(SecretBytes key)
    : key_(std::move(key)), publicKey_(pc::publicKeyOf(key_)) {}

std::optional<std::string> DeviceApproval::Answerer::code(const Bytes& pledge, const Bytes& asker,
                                                          const Bytes& nonce) const {
  // The sizes are tested before hashing because digestOf marks no boundary: 33 and 15 bytes would
  // hash like 32 and 16 of the same sequence.
  if (asker.size() != pc::kKeySize || nonce.size() != kApprovalNonceSize) return std::nullopt;
  if (digestOf(labels::kDevicePledge, {&asker, &nonce}) != pledge) return std::nullopt;
  return deviceCode(asker, publicKey_, nonce);
}

// The box nonce must not repeat under one pass key, as GCM requires; seal() draws a random one for
// each call.
Bytes DeviceApproval::Answerer::sealWith(const DevicePass& pass, const Bytes& asker,
                                         const Bytes& nonce, const GcmNonce& boxNonce) const {
  SecretBytes shared = pc::agree(key_, asker);
  SecretBytes json = encodeDevicePass(pass);
  SymmetricKey key = passKey(shared, asker, publicKey_, nonce);
  return pc::sealBoxWith(key, boxNonce, pc::bytesOfLabel(labels::kDevicePassBox), json.data(),
                         json.size());
}

Bytes DeviceApproval::Answerer::seal(const DevicePass& pass, const Bytes& asker,
                                     const Bytes& nonce) const {
  return sealWith(pass, asker, nonce, crypto::randomNonce());
}

}  // namespace drive
