/*
 * Presents TraySettings to QML in Qt types: texts and cards are copied into Qt lists, and choices
 * arrive as ints. An accepted call changes the settings first and then emits changed(), so a
 * listener reads the new state.
 */
#include "Brevanto/tray/TraySettingsAdapter.h"

#include <QVariantMap>

namespace brevanto::tray {
namespace {

QStringList strings(const std::vector<std::string>& list) {
  QStringList out;
  for (const auto& item : list) out << QString::fromStdString(item);
  return out;
}

}  // namespace

QVariantList TraySettingsAdapter::styleCards() const {
  QVariantList cards;
  // The style entry is the enum's number, not the card's position: the menuBar card comes second
  // but carries 2, which chooseStyle takes back.
  for (const auto& card : settings_.styleCards())
    cards << QVariantMap{{"style", static_cast<int>(card.style)},
                         {"title", QString::fromStdString(card.title)},
                         {"explanation", QString::fromStdString(card.explanation)}};
  return cards;
}

QStringList TraySettingsAdapter::folderTitles() const { return strings(TraySettings::folderTitles()); }
QStringList TraySettingsAdapter::afterUploadTitles() const {
  return strings(TraySettings::afterUploadTitles());
}

void TraySettingsAdapter::chooseStyle(int index) {
  // Rejects ints outside the three cases, since rawValue would index past its word list with them.
  if (index < 0 || index > 2) return;
  settings_.chooseStyle(static_cast<TrayStyle>(index));
  emit changed();
}

void TraySettingsAdapter::setOpenOnDrag(bool on) {
  settings_.setOpenOnDrag(on);
  emit changed();
}

void TraySettingsAdapter::chooseFolders(int index) {
  if (index < 0 || index > 2) return;
  settings_.chooseFolders(static_cast<TrayFolders>(index));
  emit changed();
}

void TraySettingsAdapter::chooseAfterUpload(int index) {
  if (index < 0 || index > 2) return;
  settings_.chooseAfterUpload(static_cast<AfterUpload>(index));
  emit changed();
}

}  // namespace brevanto::tray
