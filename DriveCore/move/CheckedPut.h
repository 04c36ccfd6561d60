// The write step of a move into the account's storage: an unconditional put whose answer
// proves, where the storage's entity tag is a content digest, that it holds exactly the
// bytes sent. Any thread, as the store.
#pragma once

#include <string>

#include "DriveCore/common/Bytes.h"

namespace drive {

class AccountStore;

// Stores the bytes under the key without a condition. True when the storage's tag is the MD5
// digest of the bytes; false when the tag is not a digest (a multi-part tag, for instance).
// Throws BlobError::invalidResponse("<key> was stored differently from how it was sent") when
// the digest differs, BlobError::http(409, ...) when the storage answers the write with 409 or
// 412 (a move must not count a refused write as done), and the store's other failures.
bool putChecked(AccountStore& store, const std::string& key, const Bytes& data);

}  // namespace drive
