/*
 * Turns the port's fields into the one QVariantMap that QML reads, and hands the user's actions
 * back to the port. The adapter keeps no rows of its own: view() asks the port each time, and
 * changed() tells QML to read the map again after an action.
 */
#include "Brevanto/views/SignedInDevicesAdapter.h"

#include <QVariantList>
#include <utility>

#include "Brevanto/account/DeviceRows.h"
#include "Brevanto/views/SignedInDevicesPort.h"
#include "Brevanto/views/ViewText.h"

namespace brevanto {

SignedInDevicesAdapter::SignedInDevicesAdapter(SignedInDevicesPort& port, Clock now,
                                               std::string locale, QObject* parent)
    : QObject(parent), port_(port), now_(std::move(now)), locale_(std::move(locale)) {}

QVariantMap SignedInDevicesAdapter::view() const {
  const SignedInDevicesFields f = port_.fields();
  // One clock reading serves all rows, so their texts are relative to the same moment.
  const auto now = now_();
  QVariantList rows;
  for (const auto& device : f.devices) {
    rows.append(QVariantMap{{"id", qText(device.id)},
                            {"title", qText(deviceTitle(device))},
                            {"symbol", qText(deviceSymbol(device))},
                            {"detail", qText(deviceDetailText(device, now, locale_))},
                            {"current", device.current}});
  }
  QVariantMap v;
  v["rows"] = rows;
  v["hasEmptyText"] = f.emptyListText.has_value();
  v["emptyText"] = qText(f.emptyListText);
  v["hasProblemLine"] = f.problemLine.has_value();
  v["problemLine"] = qText(f.problemLine);
  v["leaving"] = f.leaving.has_value();
  v["sheetTitle"] = f.leaving ? qText(signOutTitle(*f.leaving)) : QString();
  v["sheetExplanation"] = f.leaving ? qText(signOutExplanation(*f.leaving)) : QString();
  return v;
}

void SignedInDevicesAdapter::appeared() {
  port_.loadOnAppear();
  emit changed();
}

void SignedInDevicesAdapter::askToSignOut(const QString& id) {
  const SignedInDevicesFields f = port_.fields();
  for (const auto& device : f.devices) {
    // The current device has no button: this machine cannot be signed out from its list.
    if (qText(device.id) == id && !device.current) {
      // QML knows only the id, so the full device is taken from the port's present list; an id no
      // longer there starts nothing.
      port_.askToSignOut(device);
      break;
    }
  }
  emit changed();
}

void SignedInDevicesAdapter::answer(bool signOut) {
  const SignedInDevicesFields f = port_.fields();
  // An answer that arrives when no device is being confirmed is dropped without a signal.
  if (!f.leaving) return;
  // f is a local copy, so the device stays valid even if the port clears its own during the call.
  port_.answerSignOut(signOut, *f.leaving);
  emit changed();
}

}  // namespace brevanto
