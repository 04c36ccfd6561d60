/*
 * Turns the ask model's current step into one flat map of texts for QML and passes the two button
 * presses on to the owner's callbacks. Nothing is cached: view builds the map anew on each read,
 * and QML learns to read again when refresh emits changed. The model is held const, so a press
 * shows here only after the model's step has moved and refresh was called.
 */
#include "Brevanto/people/views/DeviceAskAdapter.h"

#include "Brevanto/people/DeviceAskModel.h"
#include "Brevanto/views/ViewText.h"

namespace brevanto {

namespace {


}  // namespace

DeviceAskAdapter::DeviceAskAdapter(const DeviceAskModel& model, Around around, QObject* parent)
    : QObject(parent), model_(model), around_(std::move(around)) {}

QVariantMap DeviceAskAdapter::view() const {
  using Kind = DeviceAskModel::Step::Kind;
  const DeviceAskModel::Step& step = model_.step();
  const std::string& app = around_.appDisplayName;
  QVariantMap v;
  v["title"] = QStringLiteral("Open your drive on this computer");
  v["intro"] = qText("Your account already has a drive. Open " + app +
                     " on a computer that has your drive, and type the code this computer shows "
                     "there to let this computer in.");
  v["fine"] = qText(
      "The key to your files goes from your other computer straight to this one, "
      "sealed. " +
      app + " never sees it.");
  v["useCode"] = QStringLiteral("Use my recovery code instead");
  // Each step sets step and line. The other keys belong to some steps only, such as hint to
  // waiting and button to denied, gone and failed, so QML has to cope with a key that is not
  // there.
  switch (step.kind) {
    case Kind::code: {
      v["step"] = QStringLiteral("code");
      v["code"] = qText(step.text);
      std::string spoken = "Code";
      // Spells the code out one character at a time: 48 becomes "Code 4 8".
      for (char c : step.text) (spoken += ' ') += c;
      v["codeLabel"] = qText(spoken);
      v["line"] = QStringLiteral(
          "Your other computer does not show this code, so only you can type it there.");
      break;
    }
    case Kind::waiting:
      v["step"] = QStringLiteral("waiting");
      v["line"] = QStringLiteral("Waiting for your other computer\u2026");
      v["hint"] = qText("It can take up to a minute to notice. Opening " + app +
                        " there makes it look at once.");
      break;
    case Kind::opening:
      v["step"] = QStringLiteral("opening");
      v["line"] = QStringLiteral("Allowed. Opening your drive\u2026");
      break;
    case Kind::denied:
      v["step"] = QStringLiteral("denied");
      v["line"] = QStringLiteral("Your other computer did not allow it");
      v["button"] = QStringLiteral("Ask Again");
      break;
    case Kind::gone:
      v["step"] = QStringLiteral("gone");
      v["line"] = QStringLiteral("Nothing answered in time");
      v["button"] = QStringLiteral("Ask Again");
      break;
    case Kind::failed:
      v["step"] = QStringLiteral("failed");
      // A failed step carries its own message, which is shown unaltered.
      v["line"] = qText(step.text);
      v["button"] = QStringLiteral("Try Again");
      break;
  }
  // The same step published again changes nothing the view animates.
  v["key"] = qText(v["step"].toString().toStdString() + ":" + step.text);
  // The key joins step and text, so the code 482 913 gives "code:482 913" and a fresh code counts
  // as a change although the step's name stays the same.
  return v;
}

// An owner may leave either callback empty; the press then does nothing.
void DeviceAskAdapter::again() {
  if (around_.again) around_.again();
}

void DeviceAskAdapter::useCode() {
  if (around_.useCode) around_.useCode();
}

}  // namespace brevanto
