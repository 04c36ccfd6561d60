/*
 * Builds an account client from two separately obtained values, the text hashed to identify the
 * device and the device's name, each with a fallback so that neither is passed on empty.
 */
#include "Brevanto/account/MachineAccountClient.h"

#include <memory>

#include "Brevanto/manager/AppHelpers.h"
#include "DriveCore/account/HardwareID.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/DriveOptions.h"
#include "DriveCore/platform/HttpClient.h"

namespace brevanto {

drive::AccountClient machineAccountClient() {
  std::string hardware;
  try {
    hardware = drive::machineHardwareID();
  } catch (const drive::DriveError&) {
    hardware = drive::defaultDeviceName();
    // Machines without a host name too all hand deviceHash the same text.
    if (hardware.empty()) hardware = "unknown";
  }
  std::string name = drive::defaultDeviceName();
  if (name.empty()) name = "Computer";
  return drive::AccountClient(
      serviceSite(), drive::AccountClient::deviceHash(hardware), name,
      drive::AccountClient::transportOver(std::make_shared<drive::HttpClient>()));
}

}  // namespace brevanto
