// The set-up's ask step over a new computer's ask model: "ask" starts the model with the
// account's storage and quota of that moment, and the pass that arrives opens the drive
// through the set-up (SetupModel::openApproved); the recovery code's way cancels the ask.
// Main thread only.
#pragma once

#include <memory>

#include "Brevanto/setup/SetupModel.h"

namespace brevanto {

class DeviceAskModel;

// Fills links.startAsking and links.cancelAsking over `ask` (which must outlive the links);
// `setup` is filled once the set-up model is made.
void askOtherComputers(SetupModel::Links& links, DeviceAskModel& ask,
                       std::shared_ptr<std::weak_ptr<SetupModel>> setup);

}  // namespace brevanto
