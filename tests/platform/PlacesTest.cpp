// The apps folder that Places answers: /opt, unless the environment points it elsewhere with an
// absolute path, written the way its callers compare app folders; the disk map and the launch
// watch take theirs from it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "DriveCore/appbackup/ProcWatcher.h"
#include "DriveCore/platform/Places.h"
#include "DriveCore/space/DiskMapper.h"
#include "support/ScopedEnv.h"

namespace {

using testing_support::ScopedEnv;

TEST(Places, TheAppsFolderIsOptUnlessTheEnvironmentNamesAnAbsoluteOne) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {nullptr, "/opt"},
      {"", "/opt"},
      {"apps", "/opt"},
      {"./apps", "/opt"},
      {"/tmp/t1/apps", "/tmp/t1/apps"},
      {"/tmp/t1/apps/", "/tmp/t1/apps"},
      {"/tmp//t1/./apps//", "/tmp/t1/apps"},
      {"/", "/"},
  };
  for (const auto& [value, expected] : cases) {
    ScopedEnv apps("BREVANTO_APPS_FOLDER", value);
    EXPECT_EQ(drive::Places::fromEnvironment().appsFolder(), expected) << (value ? value : "unset");
  }
  EXPECT_EQ(drive::Places("/home/someone").appsFolder(), "/opt") << "a value made for a home";
}

TEST(Places, TheDiskMapAndTheLaunchWatchLookForAppsInTheAppsFolder) {
  ScopedEnv apps("BREVANTO_APPS_FOLDER", "/tmp/t2/apps");
  const std::vector<std::string> folder{"/tmp/t2/apps"};
  EXPECT_EQ(drive::DiskMapOptions::forHome("/home/someone").applications, folder);
  EXPECT_EQ(drive::ProcPlaces::standard().applications, folder);
}

}  // namespace
