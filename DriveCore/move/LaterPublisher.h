// Whether another machine still writes to a drive's store: the published head lists every
// machine with the time of its last publication. A store that another machine published to
// after this one must not be left behind by a move, or the drive would go on in two places.
// Blocking; any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "DriveCore/engine/SnapshotHead.h"

namespace drive {

class BlobStore;
class MasterKey;

// The machine other than `self` (this machine's device id) whose publication in the store's
// head is the newest and newer than every publication of `self`; none when there is none.
// A machine that never published counts every other machine's publication as newer. Throws
// the store's errors (BlobError::notFound without a head), CryptoError for a head the key
// does not open and DriveError(EINVAL) for one that does not decode.
std::optional<HeadDevice> laterPublisher(BlobStore& store, const MasterKey& key,
                                         std::uint64_t self);

}  // namespace drive
