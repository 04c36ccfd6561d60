// The rule every object key obeys before a store turns it into a path or a URL.
#pragma once

#include <string>

#include "DriveCore/common/Errors.h"

namespace drive {

// The one error of a refused key, whatever the store.
inline DriveError invalidObjectKey() { return DriveError(EINVAL, "invalid object key"); }

// Throws invalidObjectKey() unless the key is one or more non-empty
// words joined by "/", none of them "." or "..", without control characters. So a key can
// neither leave the store's folder nor reach another endpoint of a server.
void checkObjectKey(const std::string& key);

}  // namespace drive
