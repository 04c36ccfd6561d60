// The App Backup tab's screen-renderer samples: a controller posed in a sample state, its
// adapter, and what the settings window needs to host them.
#pragma once

#include <QObject>
#include <memory>
#include <optional>
#include <string>

namespace brevanto {

struct AppBackupShot {
  QObject* adapter;  // owned by `keep`
  std::shared_ptr<void> keep;
};

// "settings-backup" (the tab) and "settings-backup-restore" (with its restore sheet open);
// none for any other name.
std::optional<AppBackupShot> appBackupShot(const std::string& name);

}  // namespace brevanto
