// The state of the signed-in devices list: the device whose sign-out is being confirmed and
// the last failure. The list itself is the account centre's. Owned by the view; confined to
// the main thread.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "DriveCore/account/AccountClient.h"

namespace brevanto {

class AccountCenter;

class SignedInDevicesModel {
 public:
  static constexpr const char* lookingText = "Looking for your devices\u2026";

  // `commandRun`: a rendered picture shows the list the centre holds and loads nothing.
  // `changed` is told when an answer changed what the list shows.
  SignedInDevicesModel(AccountCenter& center, bool commandRun,
                       std::function<void()> changed = nullptr);

  const std::optional<drive::AccountClient::Device>& leaving() const { return leaving_; }
  const std::optional<std::string>& problem() const { return problem_; }

  // The text inside the card while the list is empty; none while it holds devices.
  std::optional<std::string> emptyListText() const;
  // The problem line under the note: only while the list is not empty.
  std::optional<std::string> problemLine() const;

  void loadOnAppear();
  void askToSignOut(const drive::AccountClient::Device& device) { leaving_ = device; }
  // The sheet's answer: closes the sheet first; true signs the device out.
  void answerSignOut(bool signOut, const drive::AccountClient::Device& device);

 private:
  // The end of a request: its failure becomes the problem line.
  std::function<void(const std::exception_ptr&)> answered(bool clearProblem);
  AccountCenter& center_;
  bool commandRun_;
  std::function<void()> changed_;
  // Completions check it: an answer may arrive after the view closed.
  std::shared_ptr<int> life_ = std::make_shared<int>();
  std::optional<drive::AccountClient::Device> leaving_;
  std::optional<std::string> problem_;
};

}  // namespace brevanto
