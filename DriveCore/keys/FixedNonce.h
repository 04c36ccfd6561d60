// Sealing with a nonce chosen by the caller, for known-answer tests of the drive's own
// formats only. Production code seals through KeyHierarchy, which draws a fresh nonce each
// time: a nonce used twice under one key breaks AES-GCM.
#pragma once

#include "DriveCore/common/Bytes.h"
#include "DriveCore/keys/SymmetricKey.h"

namespace drive {
class KeyHierarchy;
}

namespace drive::internal {

// nonce || AES-256-GCM(key, nonce, aad, plain) || tag
Bytes sealCombined(const SymmetricKey& key, const GcmNonce& nonce, const Bytes& aad,
                   const Bytes& plain);
Bytes wrapWithNonce(const KeyHierarchy& keys, const SymmetricKey& key, const Bytes& owner,
                    const GcmNonce& nonce);
Bytes sealHeadWithNonce(const KeyHierarchy& keys, const Bytes& head, const GcmNonce& nonce);

}  // namespace drive::internal
