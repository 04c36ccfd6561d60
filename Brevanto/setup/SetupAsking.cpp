#include "Brevanto/setup/SetupAsking.h"

#include "Brevanto/people/DeviceAskModel.h"

namespace brevanto {

void askOtherComputers(SetupModel::Links& links, DeviceAskModel& ask,
                       std::shared_ptr<std::weak_ptr<SetupModel>> setup) {
  links.startAsking = [&ask, setup](const drive::AccountStorageConfig& storage,
                                    std::uint64_t quota) {
    // The ask keeps the set-up model: a pass that arrives after the window closed still
    // opens the drive.
    std::shared_ptr<SetupModel> model = setup->lock();
    if (!model) return;
    ask.start([model, storage, quota](const drive::DevicePass& pass, DeviceAskModel::Done done) {
      model->openApproved(pass, storage, quota, std::move(done));
    });
  };
  links.cancelAsking = [&ask] { ask.cancel(); };
}

}  // namespace brevanto
