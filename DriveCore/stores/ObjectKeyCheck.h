// The rule every object key obeys before a store turns it into a path or a URL.
#pragma once

#include <string>

namespace drive {

// Throws DriveError(EINVAL, "invalid object key") unless the key is one or more non-empty
// words joined by "/", none of them "." or "..", without control characters. So a key can
// neither leave the store's folder nor reach another endpoint of a server.
void checkObjectKey(const std::string& key);

}  // namespace drive
