// The drop tray's shots for the screen renderer: a fresh tray posed still, with a sample drop
// kept in memory for the live and ask stages (the user's drops.json is never touched).
#pragma once

#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brevanto::tray {

struct TrayShot {
  QString view;
  QVariantMap properties;
  std::shared_ptr<void> keep;
};

const std::vector<std::string>& trayShotNames();
// One of trayShotNames(); none for another name.
std::optional<TrayShot> trayShot(const std::string& name);

}  // namespace brevanto::tray
