#include "Brevanto/account/SignedInDevicesModel.h"

#include <utility>

#include "Brevanto/account/AccountCenter.h"

namespace brevanto {

SignedInDevicesModel::SignedInDevicesModel(AccountCenter& center, bool commandRun,
                                           std::function<void(std::function<void()>)> post)
    : center_(center), commandRun_(commandRun), post_(std::move(post)) {
  if (!post_) post_ = [](std::function<void()> task) { task(); };
}

std::optional<std::string> SignedInDevicesModel::emptyListText() const {
  if (!center_.devices().empty()) return std::nullopt;
  return problem_.value_or(lookingText);
}

std::optional<std::string> SignedInDevicesModel::problemLine() const {
  return center_.devices().empty() ? std::nullopt : problem_;
}

void SignedInDevicesModel::loadOnAppear() {
  if (commandRun_) return;
  post_([this] {
    try {
      center_.loadDevices();
    } catch (const std::exception& error) {
      problem_ = error.what();  // a refusal's what() is its sentence for the user
    }
  });
}

void SignedInDevicesModel::answerSignOut(bool signOut, const drive::AccountClient::Device& device) {
  leaving_.reset();
  if (!signOut) return;
  post_([this, device] {
    try {
      center_.signOut(device);
      problem_.reset();
    } catch (const std::exception& error) {
      problem_ = error.what();
    }
  });
}

}  // namespace brevanto
