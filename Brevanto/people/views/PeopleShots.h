// The people views' shots for the screen renderer: the person sheet's steps, every state of
// the device-approval view and of the new computer's ask view, over sample models.
#pragma once

#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brevanto::people {

struct PeopleShot {
  QString view;
  QVariantMap properties;
  std::shared_ptr<void> keep;
};

const std::vector<std::string>& peopleShotNames();
// One of peopleShotNames(); none for another name.
std::optional<PeopleShot> peopleShot(const std::string& name);

}  // namespace brevanto::people
