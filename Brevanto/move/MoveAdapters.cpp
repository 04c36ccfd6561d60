/*
 * Turns the plain state of the two move sheets into maps QML can bind to, and turns presses and
 * typed text back into calls on the centre or the sheet's model. No view is cached: view() builds
 * its map afresh at each read, and viewChanged tells QML to read it again. The move sheet shares
 * its centre, while the storage sheet owns its model and passes that model's changes on as its own
 * signal.
 */
#include "Brevanto/move/MoveAdapters.h"

#include <QVariantList>

#include "Brevanto/move/MoveCenter.h"
#include "Brevanto/move/MoveSheetModel.h"

namespace brevanto {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// view() puts these words on the buttons and press() compares against them, so a new action needs
// its word here and a place in the list in press().
const char* actionName(MoveSheetAction action) {
  switch (action) {
    case MoveSheetAction::done:
      return "done";
    case MoveSheetAction::pause:
      return "pause";
    case MoveSheetAction::resume:
      return "resume";
    case MoveSheetAction::hide:
      return "hide";
  }
  return "";
}

}  // namespace

MoveSheetAdapter::MoveSheetAdapter(std::shared_ptr<MoveCenter> center, QObject* parent)
    : QObject(parent), center_(std::move(center)) {}

QVariantMap MoveSheetAdapter::view() const {
  const MoveSheetView v = moveSheetView(*center_);
  QVariantList buttons;
  for (const MoveSheetButton& button : v.buttons)
    buttons.push_back(QVariantMap{{"title", text(button.title)},
                                  {"blue", button.blue},
                                  {"action", QString::fromLatin1(actionName(button.action))}});
  // An optional line travels as a flag and a text: with no waiting line QML gets hasWaiting false
  // and waiting "", not an undefined value.
  return {{"title", text(v.title)},
          {"place", text(v.place)},
          {"fill", moveBarFill(v.fraction)},
          {"percent", moveBarPercent(v.fraction)},
          {"counts", text(v.counts)},
          {"state", text(v.state)},
          {"hasWaiting", v.waitingLine.has_value()},
          {"waiting", text(v.waitingLine.value_or(""))},
          {"hasProblem", v.problemLine.has_value()},
          {"problem", text(v.problemLine.value_or(""))},
          {"explanation", text(v.explanation)},
          {"buttons", buttons}};
}

void MoveSheetAdapter::press(const QString& action) {
  // A word that matches none of the four changes nothing and sends no signal.
  for (MoveSheetAction known : {MoveSheetAction::done, MoveSheetAction::pause,
                                MoveSheetAction::resume, MoveSheetAction::hide})
    if (action == QLatin1String(actionName(known))) {
      pressMoveSheetButton(*center_, known);
      emit viewChanged();
      return;
    }
}

OwnStorageSheetAdapter::OwnStorageSheetAdapter(std::unique_ptr<OwnStorageSheetModel> model,
                                               std::function<void()> openHelp,
                                               std::function<void()> close, QObject* parent)
    : QObject(parent),
      model_(std::move(model)),
      openHelp_(std::move(openHelp)),
      close_(std::move(close)) {
  // Takes the model's one callback slot; assigning changed elsewhere would stop the sheet from
  // redrawing.
  model_->changed = [this] { emit viewChanged(); };
}

QVariantMap OwnStorageSheetAdapter::view() const {
  const OwnStorageSheetModel& m = *model_;
  return {{"title", text(m.title())},
          {"text", text(m.text())},
          {"go", text(m.go())},
          {"canGo", m.canGo()},
          {"working", m.working()},
          {"hasProblem", m.problem().has_value()},
          {"problem", text(m.problem().value_or(""))},
          {"footer", text(OwnStorageSheetModel::footer())},
          {"help", text(OwnStorageSheetModel::helpLink)},
          {"endpoint", text(m.details.endpoint)},
          {"region", text(m.details.region)},
          {"bucket", text(m.details.bucket)},
          {"accessKey", text(m.details.accessKey)},
          {"secretKey", text(m.details.secretKey)}};
}

void OwnStorageSheetAdapter::setField(const QString& name, const QString& value) {
  // Kept untrimmed, so that the text view() hands back is what the person typed.
  const std::string typed = value.toStdString();
  BucketDetails& d = model_->details;
  if (name == "endpoint") d.endpoint = typed;
  else if (name == "region") d.region = typed;
  else if (name == "bucket") d.bucket = typed;
  else if (name == "accessKey") d.accessKey = typed;
  else if (name == "secretKey") d.secretKey = typed;
  emit viewChanged();
}

void OwnStorageSheetAdapter::connectBucket() { model_->connect(); }

// Calling an empty std::function throws, so without a handler the press does nothing.
void OwnStorageSheetAdapter::close() {
  if (close_) close_();
}

void OwnStorageSheetAdapter::openHelp() {
  if (openHelp_) openHelp_();
}

}  // namespace brevanto
