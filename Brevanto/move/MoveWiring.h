// The move centre's place in the app: its neighbours over the drive manager and the account
// centre, its environment, and the account pane's move hooks answered by it. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Brevanto/account/AccountPaneModel.h"
#include "Brevanto/move/MoveCenter.h"

namespace brevanto {

class AccountCenter;
class DriveManager;

// Every neighbour reads or asks `manager` and `account` (none: a signed-out centre, whose
// storage calls are refused with "signed-out"); both must outlive the centre. `post` runs a
// job on the main thread after the current one; `background` (when given) runs `work` on
// another thread and then `done` on the main thread, and takes the unmount and mount programs
// off the main thread.
MoveCenter::Neighbours moveNeighbours(
    DriveManager& manager, AccountCenter* account, std::function<void(std::function<void()>)> post,
    std::function<void(std::function<void()> work, std::function<void()> done)> background = {});
// The manager's state directory, the app's cache folder, the manager's secrets and clock.
MoveCenter::Environment moveEnvironment(const DriveManager& manager,
                                        std::shared_ptr<const drive::SecretStore> secrets,
                                        std::string site, bool commandRun);
// isMoving, showMoveSheet and follow of the account pane, answered by the centre while it
// lives.
void giveMoveHooks(AccountPaneModel::Surroundings& surroundings, std::weak_ptr<MoveCenter> center);

}  // namespace brevanto
