/*
 * Sits between the settings model and QML: reads flow out through one map that is built afresh on
 * each call, and presses flow in through small methods that call the model and then emit
 * `changed`. Controller changes reach QML by the same signal, through a callback installed in the
 * constructor and removed in the destructor. That callback also watches the restore offer, so that
 * a new one opens the sheet while the tab is already on screen.
 */
#include "Brevanto/apps/AppBackupSettingsAdapter.h"

#include <QVariantList>

namespace brevanto {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

AppBackupSettingsAdapter::AppBackupSettingsAdapter(std::unique_ptr<AppBackupSettingsModel> model,
                                                   QObject* parent)
    : QObject(parent), model_(std::move(model)) {
  // An offer already pending now is not a new one to the callback below; it is left for appeared()
  // to take up.
  wanted_ = model_->center().wantsRestore();
  model_->center().changed = [this] {
    // The offer may come while the tab shows: the sheet opens then too.
    const bool wants = model_->center().wantsRestore();
    // Acts on the step from no offer to an offer, so repeated notifications during one offer do
    // not reopen a sheet the user has closed.
    if (wants && !wanted_) model_->wantsRestoreChanged();
    // Read again rather than set to `wants`, because wantsRestoreChanged() withdraws the offer;
    // keeping the old value would hide the next one.
    wanted_ = model_->center().wantsRestore();
    emit changed();
  };
}

// The callback holds a bare `this`, and the controller is shared and may outlive the adapter, so
// it has to be detached here.
AppBackupSettingsAdapter::~AppBackupSettingsAdapter() { model_->center().changed = nullptr; }

QVariantMap AppBackupSettingsAdapter::view() const {
  const AppBackupSettingsModel& m = *model_;
  // center() is a non-const method, so the const view() reaches it through this second, non-const
  // reference.
  AppBackupSettingsModel& center = *model_;
  QVariantList apps;
  for (const auto& row : m.appRows())
    apps.append(QVariantMap{{"id", q(row.id)},
                            {"name", q(row.name)},
                            {"detail", q(row.detail)},
                            {"size", q(row.size)},
                            {"on", row.on},
                            {"enabled", row.enabled},
                            {"initial", q(row.name).left(1).toUpper()}});
  QVariantList restoreRows;
  for (const auto& row : m.restoreRows())
    restoreRows.append(QVariantMap{{"id", q(row.id)},
                                   {"name", q(row.name)},
                                   {"installed", row.installed},
                                   {"state", q(row.state)},
                                   {"initial", q(row.name).left(1).toUpper()}});
  QStringList choices;
  for (const auto& mac : m.sourceChoices()) choices.append(q(mac));
  const auto chosen = m.chosenManifest();
  const auto& problem = center.center().problem();
  const auto& note = center.center().restoredNote();
  return {{"enabled", center.center().enabled()},
          {"lastBackup", q(m.lastBackupText())},
          {"backUpTitle", q(m.backUpTitle())},
          {"canBackUp", m.canBackUp()},
          {"problem", problem ? q(*problem) : QString()},
          {"looking", m.looking()},
          {"apps", apps},
          {"notFound", q(m.notFoundText())},
          {"restoredNote", note ? q(*note) : QString()},
          {"restoreTitle", q(m.restoreTitle())},
          {"canOpenRestore", m.canOpenRestore()},
          {"sheetOpen", m.restoring()},
          {"sheetTitle", q(m.sheetTitle())},
          {"showsPicker", m.showsPicker()},
          {"sources", choices},
          {"source", chosen ? q(chosen->mac) : QString()},
          {"sheetNote", q(m.sheetNote())},
          {"restoreRows", restoreRows},
          {"restoreButton", q(m.restoreButtonTitle())},
          {"canRestore", m.canRestore()}};
}

void AppBackupSettingsAdapter::appeared() {
  model_->appeared();
  emit changed();
}

void AppBackupSettingsAdapter::setEnabled(bool on) {
  model_->setEnabled(on);
  emit changed();
}

void AppBackupSettingsAdapter::backUpNow() {
  model_->backUpNow();
  emit changed();
}

void AppBackupSettingsAdapter::setIncluded(const QString& id, bool on) {
  model_->setIncluded(id.toStdString(), on);
  emit changed();
}

void AppBackupSettingsAdapter::openRestore() {
  // Checked again at the press, since the button QML drew may reflect an older state, such as
  // before the drive was unmounted.
  if (!model_->canOpenRestore()) return;
  model_->openRestore();
  // The sheet's state lives in the model, where a change notifies nobody, so without this emit the
  // sheet would not appear. Closing it and choosing a source depend on their emits in the same
  // way.
  emit changed();
}

void AppBackupSettingsAdapter::closeRestore() {
  model_->closeRestore();
  emit changed();
}

void AppBackupSettingsAdapter::chooseSource(const QString& mac) {
  model_->chooseSource(mac.toStdString());
  emit changed();
}

void AppBackupSettingsAdapter::restore() {
  if (!model_->canRestore()) return;
  model_->restore();
  emit changed();
}

}  // namespace brevanto
