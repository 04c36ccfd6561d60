// The rules' shots for the screen renderer: the Rules section, the new-rule sheet and the
// offer to make rules after a tidy, all over the sample rules centre; and the suggest sheet
// at each of its steps. Main thread.
#pragma once

#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <string>

namespace brevanto::search {

struct RulesShot {
  QString view;
  QVariantMap properties;
  std::shared_ptr<void> keep;
};

// "rules", "new-rule", "tidy-rules", "suggest-*", "whats" or "whats-ask"; none for another name.
std::optional<RulesShot> rulesShot(const std::string& name);

}  // namespace brevanto::search
