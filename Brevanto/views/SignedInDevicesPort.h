// What the signed-in devices list reads (the account's devices, the device being confirmed,
// the last failure) and the actions it starts: the seam between the QML list and
// SignedInDevicesModel, so a test can stand a recording fake in its place. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "DriveCore/account/AccountClient.h"

namespace brevanto {

class AccountCenter;
class SignedInDevicesModel;

struct SignedInDevicesFields {
  std::vector<drive::AccountClient::Device> devices;
  std::optional<drive::AccountClient::Device> leaving;
  std::optional<std::string> emptyListText;  // inside the card while the list is empty
  std::optional<std::string> problemLine;    // under the note while the list is not
};

class SignedInDevicesPort {
 public:
  virtual ~SignedInDevicesPort() = default;
  virtual SignedInDevicesFields fields() const = 0;
  virtual void loadOnAppear() = 0;
  virtual void askToSignOut(const drive::AccountClient::Device& device) = 0;
  virtual void answerSignOut(bool signOut, const drive::AccountClient::Device& device) = 0;
};

// The live port: the centre's list and the view model's state.
class SignedInDevicesModelPort : public SignedInDevicesPort {
 public:
  SignedInDevicesModelPort(SignedInDevicesModel& model, const AccountCenter& center)
      : model_(model), center_(center) {}
  SignedInDevicesFields fields() const override;
  void loadOnAppear() override;
  void askToSignOut(const drive::AccountClient::Device& device) override;
  void answerSignOut(bool signOut, const drive::AccountClient::Device& device) override;

 private:
  SignedInDevicesModel& model_;
  const AccountCenter& center_;
};

// A fixed list, optionally with a device being confirmed; no actions (the renderer's samples).
class SampleSignedInDevicesPort : public SignedInDevicesPort {
 public:
  explicit SampleSignedInDevicesPort(SignedInDevicesFields fields) : fields_(std::move(fields)) {}
  SignedInDevicesFields fields() const override { return fields_; }
  void loadOnAppear() override {}
  void askToSignOut(const drive::AccountClient::Device&) override {}
  void answerSignOut(bool, const drive::AccountClient::Device&) override {}

 private:
  SignedInDevicesFields fields_;
};

}  // namespace brevanto
