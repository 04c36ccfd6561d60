/*
 * Turns a snapshot of the port's fields into the map that QML binds to, and sends each control
 * back through the port. Every action ends in update(), which first brings the held contact sheet
 * in line with the model's addingContact and then emits changed, so that QML reads the view and
 * the sheet again together. The maker from contactSheets() bundles a sheet's model, port and
 * adapter into one object that lives as long as the pointer held here.
 */
#include "Brevanto/views/AccountPaneAdapter.h"

#include <utility>

#include "Brevanto/account/ContactSheetModel.h"
#include "Brevanto/views/AccountPaneParts.h"
#include "Brevanto/views/AccountPanePort.h"
#include "Brevanto/views/ContactSheetAdapter.h"
#include "Brevanto/views/ContactSheetPort.h"
#include "Brevanto/views/ViewText.h"

namespace brevanto {

namespace {

using StatusRow = AccountPaneModel::StatusRow;

// Without a default label, a compiler that checks enum switches can point out a new row that has
// no case here. A value outside the enum ends as "none".
QString statusRowName(StatusRow row) {
  switch (row) {
    case StatusRow::moving:
      return QStringLiteral("moving");
    case StatusRow::connectThisMac:
      return QStringLiteral("connectThisMac");
    case StatusRow::changeBucket:
      return QStringLiteral("changeBucket");
    case StatusRow::useItHere:
      return QStringLiteral("useItHere");
    case StatusRow::none:
      break;
  }
  return QStringLiteral("none");
}

}  // namespace

// Running update() here makes the sheet at once if the model already has it open when the pane is
// built.
AccountPaneAdapter::AccountPaneAdapter(AccountPanePort& port, SheetMaker makeContactSheet,
                                       QObject* parent)
    : QObject(parent), port_(port), makeContactSheet_(std::move(makeContactSheet)) {
  update();
}

AccountPaneAdapter::~AccountPaneAdapter() = default;

QVariantMap AccountPaneAdapter::view() const {
  // One copy serves the whole map, so all entries describe the same moment.
  const AccountPaneFields f = port_.fields();
  QVariantMap v;
  v["signedIn"] = f.signedIn;
  v["badgeLetter"] = qText(f.badgeLetter);
  v["nameLine"] = qText(f.nameLine);
  v["addressLine"] = qText(f.addressLine);
  // With no account the key is left out altogether, so QML must allow for its absence.
  if (f.account) v["contactRow"] = contactRowProperties(*f.account);
  // The config pointer refers into the local copy f, so it is good only during this call.
  QVariantMap storage = storageCardProperties(f.account, f.status, f.config ? &*f.config : nullptr,
                                              f.driveInBucket, f.emptyEnabled);
  v["storage"] = storage;
  // The separate flag lets QML tell a missing note from an empty one.
  v["hasStorageNote"] = f.storageNote.has_value();
  v["storageNote"] = qText(f.storageNote);
  v["statusRow"] = statusRowName(f.statusRow);
  v["statusRowTitle"] = qText(f.statusRowTitle);
  v["hasStatusRowNote"] = f.statusRowNote.has_value();
  v["statusRowNote"] = qText(f.statusRowNote);
  v["statusRowButton"] = qText(f.statusRowButton);
  // "Show" and "Change Bucket…" are quiet; the rows that ask this machine to act are blue.
  const bool blue = f.statusRow == StatusRow::connectThisMac || f.statusRow == StatusRow::useItHere;
  v["statusRowButtonKind"] = blue ? QStringLiteral("blue") : QStringLiteral("quiet");
  v["signOutRowTitle"] = qText(f.signOutRowTitle);
  v["signOutRowNote"] = QString::fromUtf8(AccountPaneModel::signOutRowNote);
  v["deleteRowTitle"] = QString::fromUtf8(AccountPaneModel::deleteRowTitle);
  v["renaming"] = f.renaming;
  v["askingToSignOut"] = f.askingToSignOut;
  v["askingToDelete"] = f.askingToDelete;
  v["addingContact"] = f.addingContact;
  v["nameAlertTitle"] = QString::fromUtf8(AccountPaneModel::nameAlertTitle);
  v["nameAlertPlaceholder"] = QString::fromUtf8(AccountPaneModel::nameAlertPlaceholder);
  v["nameAlertMessage"] = QString::fromUtf8(AccountPaneModel::nameAlertMessage);
  v["newName"] = qText(f.newName);
  v["signOutDialogTitle"] = qText(f.signOutDialogTitle);
  v["signOutDialogMessage"] = QString::fromUtf8(AccountPaneModel::signOutDialogMessage);
  v["deleteDialogTitle"] = qText(f.deleteDialogTitle);
  v["deleteDialogMessage"] = qText(f.deleteDialogMessage);
  v["hasProblem"] = f.problem.has_value();
  v["problem"] = qText(f.problem);
  return v;
}

void AccountPaneAdapter::update() {
  const bool adding = port_.fields().addingContact;
  // A sheet that is already held is kept across redraws, so its typed text and page survive. An
  // empty maker leaves the pointer null even while the model is adding a contact.
  if (adding && !contactSheet_ && makeContactSheet_) {
    contactSheet_ = makeContactSheet_();
  } else if (!adding && contactSheet_) {
    // The view may still hold the sheet while this redraw runs: it goes after this event.
    QMetaObject::invokeMethod(
        this, [sheet = std::move(contactSheet_)] {}, Qt::QueuedConnection);
  }
  emit changed();
}

// Goes through update() and not a bare changed(), because work that ends late may also have opened
// or closed the sheet.
void AccountPaneAdapter::refresh() { update(); }

// The maker keeps `center` by reference, so the center must outlive the maker and its sheets.
// `closed` is copied into each sheet.
AccountPaneAdapter::SheetMaker AccountPaneAdapter::contactSheets(AccountCenter& center,
                                                                 std::function<void()> closed) {
  return [&center, closed = std::move(closed)] {
    // The order of the members matters: the port needs the model and the adapter needs the port,
    // and they are destroyed in reverse. The model's redraw hook names the adapter before it is
    // built, so it must not run during the model's construction.
    struct Session {
      Session(AccountCenter& center, const std::function<void()>& closed)
          : model(center, closed, [this] { adapter.refresh(); }),
            port(model, closed),
            adapter(port) {}
      ContactSheetModel model;
      ContactSheetModelPort port;
      ContactSheetAdapter adapter;
    };
    auto session = std::make_shared<Session>(center, closed);
    // This shared pointer points at the adapter but owns the whole session. The adapter is a
    // member, so it must never be deleted by itself.
    return std::shared_ptr<QObject>(session, &session->adapter);
  };
}

void AccountPaneAdapter::signIn() {
  port_.signIn();
  update();
}

void AccountPaneAdapter::editName() {
  port_.editName();
  update();
}

void AccountPaneAdapter::setNewName(const QString& text) {
  port_.setNewName(text.toStdString());
  update();
}

void AccountPaneAdapter::saveName() {
  port_.saveName();
  update();
}

void AccountPaneAdapter::cancelName() {
  port_.cancelName();
  update();
}

// If the model reports addingContact after this call, update() makes the sheet before QML is told
// to redraw.
void AccountPaneAdapter::openContact() {
  port_.openContact();
  update();
}

void AccountPaneAdapter::signOutTapped() {
  port_.signOutTapped();
  update();
}

void AccountPaneAdapter::confirmSignOut() {
  port_.confirmSignOut();
  update();
}

void AccountPaneAdapter::cancelSignOut() {
  port_.cancelSignOut();
  update();
}

void AccountPaneAdapter::deleteTapped() {
  port_.deleteTapped();
  update();
}

void AccountPaneAdapter::confirmDelete() {
  port_.confirmDelete();
  update();
}

void AccountPaneAdapter::cancelDelete() {
  port_.cancelDelete();
  update();
}

void AccountPaneAdapter::statusRowPressed() {
  port_.statusRowPressed();
  update();
}

void AccountPaneAdapter::emptyRecentlyDeleted() {
  port_.emptyRecentlyDeleted();
  update();
}

}  // namespace brevanto
