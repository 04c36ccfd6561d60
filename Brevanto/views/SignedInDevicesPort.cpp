/*
 * Passes the actions straight on to the view model, and joins the centre's device list with the
 * model's state for reading.
 */
#include "Brevanto/views/SignedInDevicesPort.h"

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/account/SignedInDevicesModel.h"

namespace brevanto {

SignedInDevicesFields SignedInDevicesModelPort::fields() const {
  // Filled by position in the order of SignedInDevicesFields; the last two fields share a type, so
  // swapping them would still compile.
  return {center_.devices(), model_.leaving(), model_.emptyListText(), model_.problemLine()};
}

void SignedInDevicesModelPort::loadOnAppear() { model_.loadOnAppear(); }

void SignedInDevicesModelPort::askToSignOut(const drive::AccountClient::Device& device) {
  model_.askToSignOut(device);
}

void SignedInDevicesModelPort::answerSignOut(bool signOut,
                                             const drive::AccountClient::Device& device) {
  model_.answerSignOut(signOut, device);
}

}  // namespace brevanto
