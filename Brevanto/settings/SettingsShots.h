// The renderer's settings shots: the window on each tab with sample content, and the feedback
// pane and panel view over a sample draft. Main thread.
#pragma once

#include <QVariantMap>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brevanto::settings {

struct SettingsShot {
  QString view;
  QVariantMap properties;
  std::shared_ptr<void> keep;
};

const std::vector<std::string>& settingsShotNames();
// `accountPane` holds the account tab's "model" and "devicesModel" (signed in or out, as the
// name asks), kept alive by `paneKeep`.
std::optional<SettingsShot> settingsShot(const std::string& name, QVariantMap accountPane,
                                         std::shared_ptr<void> paneKeep);

}  // namespace brevanto::settings
