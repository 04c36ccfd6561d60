// The JSON form of the space report's and the disk report's values: keys named like the
// fields, absent optional fields left out, dates as ISO 8601 texts in UTC. Reading throws
// std::invalid_argument on a missing or mistyped required key, an unknown action or an unknown
// disk category; keys it does not know are ignored.
#pragma once

#include <string>

#include "DriveCore/space/SpaceTypes.h"

namespace drive {

struct DiskEntry;
struct DiskUsage;
struct SystemPart;
struct AppUsage;
struct DiskReport;

std::string toJson(const SpaceItem& item);
std::string toJson(const SpaceGroup& group);
std::string toJson(const SpaceReport& report);
SpaceItem spaceItemFromJson(const std::string& text);
SpaceGroup spaceGroupFromJson(const std::string& text);
SpaceReport spaceReportFromJson(const std::string& text);

std::string toJson(const DiskEntry& entry);
std::string toJson(const DiskUsage& usage);
std::string toJson(const SystemPart& part);
std::string toJson(const AppUsage& app);
std::string toJson(const DiskReport& report);
DiskEntry diskEntryFromJson(const std::string& text);
DiskUsage diskUsageFromJson(const std::string& text);
SystemPart systemPartFromJson(const std::string& text);
AppUsage appUsageFromJson(const std::string& text);
DiskReport diskReportFromJson(const std::string& text);

}  // namespace drive
