/*
 * Shows the contact sheet's fields to QML and forwards its actions to the port. Each action except
 * cancel() emits changed after the port returns, and QML then reads a fresh view(). The pane's
 * contact row is worded here too, straight from the account and without the sheet.
 */
#include "Brevanto/views/ContactSheetAdapter.h"

#include "Brevanto/account/ContactSheetModel.h"
#include "Brevanto/views/ContactSheetPort.h"
#include "Brevanto/views/ViewText.h"
#include "DriveCore/account/Account.h"

namespace brevanto {

ContactSheetAdapter::ContactSheetAdapter(ContactSheetPort& port, QObject* parent)
    : QObject(parent), port_(port) {}

QVariantMap ContactSheetAdapter::view() const {
  const ContactSheetFields f = port_.fields();
  QVariantMap v;
  v["page"] = f.sent ? QStringLiteral("code") : QStringLiteral("address");
  v["email"] = qText(f.email);
  v["code"] = qText(f.code);
  v["working"] = f.working;
  v["problem"] = qText(f.problem);
  v["hasProblem"] = f.problem.has_value();
  v["misses"] = f.misses;
  v["focused"] = f.focused;
  v["hasAddress"] = f.hasAddress;
  v["sendEnabled"] = f.sendEnabled;
  v["confirmEnabled"] = f.confirmEnabled;
  v["sendTitle"] = qText(f.sendTitle);
  v["confirmTitle"] = qText(f.confirmTitle);
  v["codePageLine"] = qText(f.codePageLine);
  v["digits"] = codeBoxDigits(f.code);
  // The code's length doubles as the zero-based index of the next box to fill. With focus, an
  // empty code gives 0, three digits give 3 (the fourth box), and six give -1.
  const int length = codeLength(f.code);
  // No box is current once six digits stand, or while the field has no focus.
  v["currentBox"] = f.focused && length < 6 ? length : -1;
  return v;
}

void ContactSheetAdapter::setEmail(const QString& text) {
  port_.setEmail(text.toStdString());
  emit changed();
}

void ContactSheetAdapter::send() {
  port_.send();
  emit changed();
}

// The redraw carries the code as the port holds it, which need not equal the text that was typed.
void ContactSheetAdapter::typeCode(const QString& text) {
  port_.typeCode(text.toStdString());
  emit changed();
}

void ContactSheetAdapter::confirm() {
  port_.confirm();
  emit changed();
}

void ContactSheetAdapter::remove() {
  port_.remove();
  emit changed();
}

void ContactSheetAdapter::back() {
  port_.back();
  emit changed();
}

void ContactSheetAdapter::focus() {
  port_.focus();
  emit changed();
}

// Emits nothing: the owner's closing redraws the pane and may let go of this sheet, so no member
// is used after the call.
void ContactSheetAdapter::cancel() { port_.cancel(); }

QVariantMap contactRowProperties(const drive::Account& account) {
  // An address that is present but empty counts as none, so the button is blue, as it is when the
  // address is missing.
  const bool has = account.contactEmail && !account.contactEmail->empty();
  return {{"line", qText(contactRowLine(account))},
          {"buttonTitle", qText(contactRowButton(account))},
          {"buttonKind", has ? QStringLiteral("quiet") : QStringLiteral("blue")}};
}

}  // namespace brevanto
