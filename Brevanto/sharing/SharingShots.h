// The renderer's shots of the sharing views: the share sheet in each of its states and the
// Shared section, over a sample sharing controller and sample people that reach nothing.
// Main thread only.
#pragma once

#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brevanto::sharing {

struct SharingShot {
  QString view;
  QVariantMap properties;
  std::shared_ptr<void> keep;
};

const std::vector<std::string>& sharingShotNames();
// None for a name outside sharingShotNames(). "shared" and "shared-empty" give the section's
// page alone (the main window hosts it).
std::optional<SharingShot> sharingShot(const std::string& name);

}  // namespace brevanto::sharing
