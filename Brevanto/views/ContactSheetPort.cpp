/*
 * Connects the sheet to its live model: fields() copies the model's state by value, and the
 * actions pass straight through. Cancelling is handled in the header, since it runs the owner's
 * closing and not a model action.
 */
#include "Brevanto/views/ContactSheetPort.h"

#include "Brevanto/account/ContactSheetModel.h"

namespace brevanto {

ContactSheetFields ContactSheetModelPort::fields() const {
  ContactSheetFields f;
  f.sent = model_.sent();
  f.email = model_.email;
  f.code = model_.code();
  f.working = model_.working();
  f.problem = model_.problem();
  f.misses = model_.misses();
  f.focused = model_.focused();
  f.hasAddress = model_.hasAddress();
  f.sendEnabled = model_.sendEnabled();
  f.confirmEnabled = model_.confirmEnabled();
  f.sendTitle = model_.sendTitle();
  f.confirmTitle = model_.confirmTitle();
  f.codePageLine = model_.codePageLine();
  return f;
}

// Plain assignment to the model's field, so the redraw after typing comes from the adapter's own
// signal.
void ContactSheetModelPort::setEmail(const std::string& text) { model_.email = text; }
void ContactSheetModelPort::send() { model_.send(); }
void ContactSheetModelPort::typeCode(const std::string& typed) { model_.typeCode(typed); }
void ContactSheetModelPort::confirm() { model_.confirm(); }
void ContactSheetModelPort::remove() { model_.remove(); }
void ContactSheetModelPort::back() { model_.back(); }
void ContactSheetModelPort::focus() { model_.focus(); }

}  // namespace brevanto
