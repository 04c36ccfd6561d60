/*
 * Copies the sign-in model's state by value into one snapshot, so later changes to the model do
 * not reach a view being built.
 */
#include "Brevanto/views/SignInPort.h"

namespace brevanto {

SignInFields SignInModelPort::fields() const {
  SignInFields f;
  f.step = model_.step();
  f.email = model_.email;
  f.code = model_.code();
  f.name = model_.name;
  f.working = model_.working();
  f.accepted = model_.accepted();
  f.misses = model_.misses();
  f.problem = model_.problem();
  f.notice = model_.notice();
  f.signedInLine = model_.signedInLine();
  f.waitingForGoogle = model_.waitingForGoogle();
  return f;
}

}  // namespace brevanto
