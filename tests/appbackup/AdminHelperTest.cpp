// The root helper run as a program: its test build works on a temporary apps folder; the
// shipped build is only ever given paths it must refuse before touching anything.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DriveCore/appbackup/OffloadAdmin.h"
#include "appbackup/AppBackupTestKit.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

uid_t ownerOf(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0 ? status.st_uid : static_cast<uid_t>(-1);
}

struct AdminHelper : ::testing::Test {
  testing_support::TempDir root;
  std::string apps = root.file("opt"), outside = root.file("outside");
  std::string caller = std::to_string(::getuid());

  void SetUp() override {
    appbackup_test::writeFile(apps + "/Tool/bin/tool", "tool");
    appbackup_test::writeFile(outside + "/Victim/secret", "secret");
    ::lchown((outside + "/Victim/secret").c_str(), 4242, 4242);
    fs::create_symlink(outside + "/Victim", apps + "/Link");
    appbackup_test::writeFile(apps + "/plain", "a file");
  }
  // Runs the helper as pkexec would start it for this user.
  drive::AdminOutcome run(const std::vector<std::string>& arguments,
                          const std::string& helper = BREVANTO_ADMIN_TESTROOT,
                          bool fromPkexec = true) {
    std::vector<std::string> argv = {"/usr/bin/env", "-i", "BREVANTO_ADMIN_ROOT=" + apps};
    if (fromPkexec) argv.push_back("PKEXEC_UID=" + caller);
    argv.push_back(helper);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return drive::detail::runCollectingErrors(argv);
  }
};

TEST_F(AdminHelper, RefusesAnythingButOneOperationOnAnAppStraightInsideItsFolder) {
  const auto tool = appbackup_test::snapshot(apps + "/Tool");
  const auto victim = appbackup_test::snapshot(outside);
  const std::vector<std::string> refused[] = {
      {"offload", "/etc"},
      {"offload", outside + "/Victim"},
      {"offload", apps + "/../outside/Victim"},
      {"offload", apps + "/Link"},
      {"offload", apps + "/plain"},
      {"offload", apps + "/Tool/bin"},
      {"offload", apps + "/.Tool"},
      {"offload", apps + "/"},
      {"offload", apps},
      {"offload", apps + "x/Tool"},
      {"remove", apps + "/Tool"},
      {"offload", apps + "/Tool", apps + "/Link"},
      {"offload"},
      {},
      // Not a stand-in of the caller's: a folder of someone else's.
      {"bring-back", outside + "/Victim"},
      {"bring-back-system", apps + "/Link"},
      {"bring-back-system", apps + "/Tool"},
  };
  ::lchown((apps + "/Tool").c_str(), 4242, 4242);
  for (const auto& arguments : refused) {
    const drive::AdminOutcome outcome = run(arguments);
    std::string shown;
    for (const auto& a : arguments) shown += a + " ";
    EXPECT_EQ(outcome.status, 2) << shown << outcome.errorText;
    EXPECT_FALSE(outcome.errorText.empty()) << shown;
  }
  EXPECT_EQ(run({"offload", apps + "/Tool"}, BREVANTO_ADMIN_TESTROOT, false).status, 2)
      << "only pkexec names the user who asked";
  EXPECT_TRUE(appbackup_test::snapshot(apps + "/Tool") == tool);
  EXPECT_TRUE(appbackup_test::snapshot(outside) == victim);
  EXPECT_EQ(ownerOf(outside + "/Victim/secret"), 4242u);
  EXPECT_TRUE(fs::is_symlink(apps + "/Link"));
}

TEST_F(AdminHelper, TheInstalledHelperWorksOnlyInOpt) {
  // Its apps folder is built in: the environment's is not read, so this is refused before
  // anything is opened.
  const auto outcome = run({"offload", apps + "/Tool"}, BREVANTO_ADMIN_SHIPPED);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.errorText, apps + "/Tool is not in /opt");
  EXPECT_TRUE(fs::exists(apps + "/Tool/bin/tool"));
}

TEST_F(AdminHelper, BringingBackFollowsNoLinkOutOfTheUnpackedApp) {
  ASSERT_EQ(run({"offload", apps + "/Tool"}).status, 0);
  EXPECT_TRUE(fs::is_empty(apps + "/Tool")) << "an empty folder waits for the stand-in";
  EXPECT_EQ(ownerOf(apps + "/Tool"), ::getuid());

  // What the user unpacked: a link that points out, and a link where the back folder belongs.
  const std::string back = apps + "/Tool/" + drive::kAdminBackFolder;
  appbackup_test::writeFile(back + "/Tool/bin/tool", "tool");
  fs::create_symlink(outside + "/Victim", back + "/Tool/escape");
  ::lchown((back + "/Tool/bin/tool").c_str(), 4242, 4242);
  EXPECT_EQ(run({"bring-back-system", apps + "/Tool"}).status, 0);
  EXPECT_EQ(appbackup_test::readFile(apps + "/Tool/bin/tool"), "tool");
  EXPECT_EQ(ownerOf(apps + "/Tool/bin/tool"), 0u);
  EXPECT_TRUE(fs::is_symlink(apps + "/Tool/escape"));
  EXPECT_EQ(ownerOf(outside + "/Victim/secret"), 4242u) << "the link was not followed";
  EXPECT_FALSE(fs::exists(apps + "/Tool/" + drive::kAdminBackFolder));
  for (const auto& entry : fs::directory_iterator(apps))
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();

  // A back folder that is a link out of the stand-in is refused.
  ASSERT_EQ(run({"offload", apps + "/Tool"}).status, 0);
  fs::create_symlink(outside, back);
  fs::create_directories(outside + "/Tool");
  EXPECT_EQ(run({"bring-back-system", apps + "/Tool"}).status, 2);
  EXPECT_TRUE(fs::exists(outside + "/Tool"));
  EXPECT_TRUE(fs::is_symlink(back));
}

// The policy that pkexec reads: valid by polkit's own DTD, naming the installed helper, each
// action bound to one operation and saying what it asks. polkitd reads actions only from
// /usr/share/polkit-1/actions, which tests never write to, so pkaction can see the policy only
// once it is installed (the package, or cmake --install <build> --prefix /usr).
TEST(AdminPolicy, IsValidAndNamesTheHelperAndWhatEachOperationAsks) {
  const std::string policy = BREVANTO_ADMIN_POLICY;
  const std::string dtd = "/usr/share/polkit-1/policyconfig-1.dtd";
  ASSERT_TRUE(fs::exists(dtd)) << "polkitd is not installed";
  const auto checked = drive::detail::runCollectingErrors(
      {"/usr/bin/xmllint", "--noout", "--nonet", "--dtdvalid", dtd, policy});
  EXPECT_EQ(checked.status, 0) << checked.errorText;

  const std::string text = appbackup_test::readFile(policy);
  const std::string helper = std::string("<annotate key=\"org.freedesktop.policykit.exec.path\">") +
                             BREVANTO_ADMIN_INSTALLED + "</annotate>";
  const std::pair<const char*, const char*> actions[] = {
      {"com.orvane.drive.offload-app", "Brevanto wants to move an app out of /opt into your drive"},
      {"com.orvane.drive.bring-back-app",
       "Brevanto wants to move an app back into /opt, where it stays yours"},
      {"com.orvane.drive.bring-back-system-app",
       "Brevanto wants to move an app back into /opt and give it to root"},
  };
  const char* operations[] = {drive::kAdminOffload, drive::kAdminBringBack,
                              drive::kAdminBringBackSystem};
  for (std::size_t i = 0; i < std::size(actions); ++i) {
    const auto at = text.find(std::string("<action id=\"") + actions[i].first + "\">");
    ASSERT_NE(at, std::string::npos) << actions[i].first;
    const std::string action = text.substr(at, text.find("</action>", at) - at);
    EXPECT_NE(action.find(std::string("<message>") + actions[i].second + "</message>"),
              std::string::npos)
        << action;
    EXPECT_NE(action.find(helper), std::string::npos) << action;
    EXPECT_NE(action.find(std::string("<annotate key=\"org.freedesktop.policykit.exec.argv1\">") +
                          operations[i] + "</annotate>"),
              std::string::npos)
        << action;
  }
}

TEST(AdminPolicy, PkactionShowsTheInstalledActions) {
  const std::string installed = "/usr/share/polkit-1/actions/com.orvane.drive.policy";
  if (!fs::exists(installed)) GTEST_SKIP() << "the policy is not installed on this system";
  // Installed under /usr (the package, or an install given that prefix), it names the helper
  // there, whatever prefix this build was configured with.
  const std::string helper = "/usr/libexec/brevanto/brevanto-admin";
  std::string expected = appbackup_test::readFile(BREVANTO_ADMIN_POLICY);
  const std::string configured = BREVANTO_ADMIN_INSTALLED;
  for (auto at = expected.find(configured); at != std::string::npos;
       at = expected.find(configured, at + helper.size()))
    expected.replace(at, configured.size(), helper);
  EXPECT_EQ(appbackup_test::readFile(installed), expected)
      << "the installed policy is an older build's";
  std::string shown;
  if (FILE* out = ::popen("pkaction --action-id com.orvane.drive.bring-back-app --verbose", "r")) {
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
      shown.append(buffer, got);
    EXPECT_EQ(::pclose(out), 0) << shown;
  }
  EXPECT_NE(shown.find("Brevanto wants to move an app back into /opt"), std::string::npos) << shown;
  EXPECT_NE(shown.find(helper), std::string::npos) << shown;
}

}  // namespace
