// The activity page's shots for the screen renderer: the made-up timeline, the empty page, a
// page with failures and a message, and the made-up timeline with a list of moved items open.
#pragma once

#include <QVariantMap>
#include <memory>
#include <optional>
#include <string>

namespace brevanto {

struct ActivityShot {
  QVariantMap properties;
  std::shared_ptr<void> keep;
};

// "activity", "activity-empty", "activity-problems", "activity-open"; none for another name.
std::optional<ActivityShot> activityShot(const std::string& name);

}  // namespace brevanto
