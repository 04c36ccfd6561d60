// What a new computer and an approving computer of the same person compute to hand the
// drive's recovery code from one to the other through the people server: the pledge that
// binds the new computer to its key before it sees the other's, the six-digit device code the
// person compares, and the pass sealed for the new computer alone. Values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "DriveCore/common/Bytes.h"
#include "DriveCore/common/SecretBytes.h"
#include "DriveCore/keys/SymmetricKey.h"

namespace drive {

// What travels, sealed, from the approving computer to the new one.
struct DevicePass {
  std::int64_t v = 1;
  SecretString recoveryCode;
  std::string volumeName;

  DevicePass() = default;
  DevicePass(SecretString recoveryCode, std::string volumeName)
      : recoveryCode(std::move(recoveryCode)), volumeName(std::move(volumeName)) {}
  friend bool operator==(const DevicePass& a, const DevicePass& b) {
    return a.v == b.v && a.recoveryCode == b.recoveryCode && a.volumeName == b.volumeName;
  }
};

// {"v":1,"recoveryCode":..,"volumeName":..} in wiping memory.
SecretBytes encodeDevicePass(const DevicePass& pass);
// None unless all three keys are there with the right types; further keys are ignored and
// "v" is not tested.
std::optional<DevicePass> decodeDevicePass(const SecretBytes& json);

// "ddd ddd": SHA-256(code label || asker || answerer || nonce), its first 8 bytes big-endian
// modulo 1,000,000, six digits with leading zeros, a blank after the third.
std::string deviceCode(const Bytes& asker, const Bytes& answerer, const Bytes& nonce);

struct DeviceApproval {
  // The new computer's side: a fresh key and 16 random bytes of nonce.
  class Asker {
   public:
    Asker();
    // For known-answer tests.
    Asker(SecretBytes key, Bytes nonce);

    const Bytes& publicKey() const { return publicKey_; }
    const Bytes& nonce() const { return nonce_; }
    // SHA-256(pledge label || public key || nonce).
    Bytes pledge() const;
    std::string code(const Bytes& answerer) const;
    // CryptoError::authenticationFailed for every failure.
    DevicePass open(const Bytes& box, const Bytes& answerer) const;

   private:
    SecretBytes key_;
    Bytes publicKey_;
    Bytes nonce_;
  };

  // An approving computer's side: a fresh key for one ask.
  class Answerer {
   public:
    Answerer();
    explicit Answerer(SecretBytes key);

    const Bytes& publicKey() const { return publicKey_; }
    // The device code, or none unless the revealed key (32 bytes) and nonce (16 bytes) hash
    // to the pledge.
    std::optional<std::string> code(const Bytes& pledge, const Bytes& asker,
                                    const Bytes& nonce) const;
    // nonce (12) || AES-256-GCM(pass key, pass JSON, AD = box label) || tag. Throws
    // CryptoError for an asker key that is not a usable X25519 key.
    Bytes seal(const DevicePass& pass, const Bytes& asker, const Bytes& nonce) const;
    Bytes sealWith(const DevicePass& pass, const Bytes& asker, const Bytes& nonce,
                   const GcmNonce& boxNonce) const;

   private:
    SecretBytes key_;
    Bytes publicKey_;
  };

  // HKDF-SHA256(shared, salt = asker || answerer || nonce, info = key label).
  static SymmetricKey passKey(const SecretBytes& shared, const Bytes& asker, const Bytes& answerer,
                              const Bytes& nonce);
};

}  // namespace drive
