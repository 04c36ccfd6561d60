// Error codes the system names that Linux does not have, each given once, as the Linux errno
// that is returned in its place (DriveError codes reach the volume and the kernel as they are).
#pragma once

#include <cerrno>

namespace drive {

// EAUTH of BSD ("authentication error"): a secret the drive needs is missing. ENOKEY
// ("required key not available") is the nearest Linux meaning.
inline constexpr int kErrorAuthentication = ENOKEY;

}  // namespace drive
