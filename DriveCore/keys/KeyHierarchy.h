// The master key with the two working keys derived from it: the wrap key, which seals the
// random key of every content and patch object, and the head key, which seals the catalog
// head. An immutable value; all operations may run on any thread at once.
#pragma once

#include "DriveCore/common/Bytes.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/keys/SymmetricKey.h"

namespace drive {

class KeyHierarchy {
 public:
  explicit KeyHierarchy(MasterKey master);

  // For callers that derive further keys with labels of their own.
  const MasterKey& master() const { return master_; }
  const SymmetricKey& wrapKey() const { return wrapKey_; }
  const SymmetricKey& headKey() const { return headKey_; }

  // Seals a key under the wrap key with a fresh random nonce, bound to `owner` (the id of the
  // content or patch object it belongs to): nonce (12), sealed key, tag (16); 60 bytes for a
  // 256-bit key.
  Bytes wrap(const SymmetricKey& key, const Bytes& owner) const;
  // Throws CryptoError::authenticationFailed for every box that does not open with this
  // drive's wrap key and `owner`, including one too short to hold a nonce and a tag.
  SymmetricKey unwrap(const Bytes& wrapped, const Bytes& owner) const;

  // Same layout as wrap(), under the head key with the fixed head label as associated data.
  Bytes sealHead(const Bytes& head) const;
  // Throws CryptoError::authenticationFailed for every head that does not open.
  Bytes openHead(const Bytes& sealed) const;

 private:
  MasterKey master_;
  SymmetricKey wrapKey_;
  SymmetricKey headKey_;
};

}  // namespace drive
