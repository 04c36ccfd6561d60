// The offload sheet's and the bring-back panel's shots for the screen renderer, from sample
// apps that read and write nothing.
#pragma once

#include <QVariantMap>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brevanto {

struct AppsShot {
  QString view;
  QVariantMap properties;
  std::shared_ptr<void> keep;
};

const std::vector<std::string>& appsShotNames();
// None for a name outside appsShotNames().
std::optional<AppsShot> appsShot(const std::string& name);

}  // namespace brevanto
