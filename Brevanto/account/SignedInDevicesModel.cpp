/*
 * Keeps one failure text and shows it in one of two places, depending on whether the centre's list
 * is empty. Loading and signing out both end in a callback from the same factory, which updates
 * that text and then calls the change hook.
 */
#include "Brevanto/account/SignedInDevicesModel.h"

#include <utility>

#include "Brevanto/account/AccountCenter.h"

namespace brevanto {

SignedInDevicesModel::SignedInDevicesModel(AccountCenter& center, bool commandRun,
                                           std::function<void()> changed)
    : center_(center), commandRun_(commandRun), changed_(std::move(changed)) {}

std::optional<std::string> SignedInDevicesModel::emptyListText() const {
  if (!center_.devices().empty()) return std::nullopt;
  return problem_.value_or(lookingText);
}

std::optional<std::string> SignedInDevicesModel::problemLine() const {
  return center_.devices().empty() ? std::nullopt : problem_;
}

// With `clearProblem` false, a successful load leaves an earlier failure, such as that of a
// sign-out, in place; a successful sign-out clears it.
std::function<void(const std::exception_ptr&)> SignedInDevicesModel::answered(bool clearProblem) {
  return [this, life = std::weak_ptr<int>(life_), clearProblem](const std::exception_ptr& failure) {
    // Must come before any member is touched, since `this` may already be destroyed.
    if (life.expired()) return;
    if (failure)
      problem_ = AccountCenter::failureText(failure);
    else if (clearProblem)
      problem_.reset();
    if (changed_) changed_();
  };
}

void SignedInDevicesModel::loadOnAppear() {
  if (commandRun_) return;
  center_.loadDevices(answered(false));
}

void SignedInDevicesModel::answerSignOut(bool signOut, const drive::AccountClient::Device& device) {
  leaving_.reset();
  if (!signOut) return;
  center_.signOut(device, answered(true));
}

}  // namespace brevanto
