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
#include "DriveCore/platform/Siblings.h"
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

// The programs and files delivered with ours: in <prefix>/bin's neighbours when installed,
// beside the program in a build folder; never from the environment.
TEST(Siblings, AreFoundFromWhereTheProgramLies) {
  using drive::Sibling;
  struct Case {
    const char* program;
    Sibling which;
    const char* expected;
  };
  const Case cases[] = {
      {"/usr/bin/Brevanto", Sibling::mountProgram, "/usr/bin/mountelle"},
      {"/usr/bin/Brevanto", Sibling::adminHelper, "/usr/libexec/brevanto/brevanto-admin"},
      {"/usr/bin/Brevanto", Sibling::sharePages, "/usr/share/brevanto/ShareWeb"},
      // Installed under another prefix, or unpacked somewhere.
      {"/tmp/x/usr/local/bin/Brevanto", Sibling::adminHelper,
       "/tmp/x/usr/local/libexec/brevanto/brevanto-admin"},
      {"/tmp/x/usr/local/bin/Brevanto", Sibling::sharePages,
       "/tmp/x/usr/local/share/brevanto/ShareWeb"},
      // A build folder: beside the app.
      {"/src/build/Brevanto/Brevanto", Sibling::mountProgram, "/src/build/Brevanto/mountelle"},
      {"/src/build/Brevanto/Brevanto", Sibling::adminHelper, "/src/build/Brevanto/brevanto-admin"},
      {"/src/build/Brevanto/Brevanto", Sibling::sharePages, "/src/build/Brevanto/ShareWeb"},
      // A folder merely ending in "bin" is no installed layout.
      {"/src/robin/Brevanto", Sibling::adminHelper, "/src/robin/brevanto-admin"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(drive::siblingPath(c.which, c.program), c.expected) << c.program;
  ScopedEnv mount("BREVANTO_MOUNT_PROGRAM", "/elsewhere/mountelle");
  EXPECT_EQ(drive::siblingPath(Sibling::mountProgram, "/usr/bin/Brevanto"), "/usr/bin/mountelle");
}

}  // namespace
