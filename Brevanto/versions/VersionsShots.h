// The earlier-versions window's shots for the screen renderer, from the model's sample.
#pragma once

#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <string>

namespace brevanto {

struct VersionsShot {
  QVariantMap properties;
  std::shared_ptr<void> keep;
};

// "versions", "versions-now", "versions-none", "versions-failed", "versions-refused",
// "versions-empty"; none for another name.
std::optional<VersionsShot> versionsShot(const std::string& name);

}  // namespace brevanto
