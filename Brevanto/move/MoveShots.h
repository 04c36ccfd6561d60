// The move sheets' shots for the screen renderer, from sample centres and sample sheets that
// read and write no file and reach no server.
#pragma once

#include <QVariantMap>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brevanto {

struct MoveShot {
  QString view;
  QVariantMap properties;
  std::shared_ptr<void> keep;
};

const std::vector<std::string>& moveShotNames();
// None for a name outside moveShotNames().
std::optional<MoveShot> moveShot(const std::string& name);

}  // namespace brevanto
