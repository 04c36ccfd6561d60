// The account server's client as this machine speaks to it: the device hash of the machine id
// (the host name when there is none) and the host's name. Any thread.
#pragma once

#include "DriveCore/account/AccountClient.h"

namespace brevanto {

drive::AccountClient machineAccountClient();

}  // namespace brevanto
