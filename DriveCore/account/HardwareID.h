// This machine's hardware identifier: the systemd machine id, the Linux stand-in for the
// platform UUID. Read only to derive the device identifier (AccountClient::deviceHash).
#pragma once

#include <string>

namespace drive {

// The 32 hex digits of the file (machine-id(5): one line). Throws DriveError(EIO) when the
// file cannot be read and DriveError(EINVAL) when it does not hold a machine id.
std::string machineHardwareID(const std::string& file = "/etc/machine-id");

}  // namespace drive
