// The JSON form of the space report's values: keys named like the fields, absent optional
// fields left out, dates as ISO 8601 texts in UTC. Reading throws std::invalid_argument on a
// missing or mistyped required key or an unknown action.
#pragma once

#include <string>

#include "DriveCore/space/SpaceTypes.h"

namespace drive {

std::string toJson(const SpaceItem& item);
std::string toJson(const SpaceGroup& group);
std::string toJson(const SpaceReport& report);
SpaceItem spaceItemFromJson(const std::string& text);
SpaceGroup spaceGroupFromJson(const std::string& text);
SpaceReport spaceReportFromJson(const std::string& text);

}  // namespace drive
