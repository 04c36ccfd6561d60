// The Debian package, made from this build's programs by scripts/package.sh (which builds
// nothing here), as a person meets it: lintian finds no error and no warning left unexplained;
// its files lie where the system's programs look for them (the lower-case command, manual
// pages, completions, the metainfo software centres read, the changelog it was versioned by);
// and unpacked into a folder of their own they run as an installed copy does: the app sets up
// and mounts a drive with the mount program it finds beside itself, and the desktop entry's
// command hands a dodadoruder: link to the running app, which opens the window the link names.
// scripts/check-package.sh installs a package into a fresh Debian 12 with apt.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DriveCore/platform/Siblings.h"
#include "support/ChildProcess.h"
#include "support/PrivateXServer.h"
#include "support/TempDir.h"

namespace package_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ChildProcess;

std::string readAll(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Polls `done` every 20 ms until it holds or `limit` passes.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool mounted(const fs::path& point) {
  for (const std::string& line : linesOf(readAll("/proc/self/mountinfo"))) {
    std::istringstream fields(line);
    std::string id, parent, device, root, where;
    fields >> id >> parent >> device >> root >> where;
    // The mount table writes a space as \040.
    for (auto at = where.find("\\040"); at != std::string::npos; at = where.find("\\040"))
      where.replace(at, 4, " ");
    if (where == point.string()) return true;
  }
  return false;
}

// Whether a process of this program runs.
bool running(const fs::path& program) {
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) == program) return true;
  }
  return false;
}

// A mount the test made goes with the test, also when a check fails before its eject.
struct MountGuard {
  fs::path point;
  ~MountGuard() {
    if (mounted(point)) ::umount2(point.c_str(), MNT_DETACH);
  }
};

TEST(Package, InstallsAndRunsAsAnInstalledCopy) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
  testing_support::TempDir work;
  const fs::path root = work.file("root"), home = work.file("home");
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);

  std::string made;
  ASSERT_EQ(
      ChildProcess::run(
          {"/bin/bash", std::string(BREVANTO_SOURCE_DIR) + "/scripts/package.sh", "--from-build",
           BREVANTO_BINARY_DIR, "--output", work.file("dist"), "--fast", "--no-lintian"},
          &made),
      0)
      << made;
  const std::string package = linesOf(made).back();
  ASSERT_TRUE(fs::exists(package)) << made;
  // Lintian reads the package while the rest of the test looks at what it installs.
  ChildProcess lintian({"lintian", "--fail-on", "error", package}, true);

  ASSERT_EQ(ChildProcess::run({"dpkg-deb", "-x", package, root.string()}), 0);
  ASSERT_EQ(ChildProcess::run({"dpkg-deb", "-e", package, work.file("control")}), 0);
  // No maintainer script: removing the package touches no one's drive, state or keys.
  std::set<std::string> control;
  for (const fs::directory_entry& entry : fs::directory_iterator(work.file("control")))
    control.insert(entry.path().filename());
  EXPECT_EQ(control, (std::set<std::string>{"control", "md5sums"}));
  // Everything under /usr, nothing under /usr/local.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string inside = fs::relative(entry.path(), root).string();
    EXPECT_TRUE(inside == "usr" || inside.rfind("usr/", 0) == 0) << inside;
    EXPECT_NE(inside.rfind("usr/local", 0), 0u) << inside;
  }

  // The programs on the system's paths; each finds its siblings where the package put them.
  const fs::path app = root / "usr/bin/Brevanto";
  for (const char* program : {"Brevanto", "brevanto", "mountelle", "glimmark"})
    EXPECT_EQ(::access((root / "usr/bin" / program).c_str(), X_OK), 0) << program;
  // The command in the package's own name is the app.
  EXPECT_EQ(fs::read_symlink(root / "usr/bin/brevanto"), "Brevanto");
  for (const auto which :
       {drive::Sibling::mountProgram, drive::Sibling::adminHelper, drive::Sibling::sharePages})
    EXPECT_TRUE(fs::exists(drive::siblingPath(which, app))) << drive::siblingPath(which, app);
  EXPECT_TRUE(fs::exists(drive::siblingPath(drive::Sibling::sharePages, app) / "index.html"));
  // The on-device model's runtime, where a build has it, lies where the installed app looks.
  const fs::path runtime = fs::path(BREVANTO_BINARY_DIR) / "Brevanto/llama";
  if (fs::exists(runtime))
    for (const fs::directory_entry& library : fs::directory_iterator(runtime))
      EXPECT_TRUE(fs::exists(root / "usr/lib/brevanto/llama" / library.path().filename()))
          << library.path().filename();
  // Each command's manual page and bash completion, the lower-case one's leading to the app's.
  for (const char* command : {"Brevanto", "brevanto", "mountelle", "glimmark"}) {
    EXPECT_TRUE(fs::exists(root / "usr/share/man/man1" / (std::string(command) + ".1.gz")))
        << command;
    EXPECT_TRUE(fs::exists(root / "usr/share/bash-completion/completions" / command)) << command;
  }
  EXPECT_EQ(fs::read_symlink(root / "usr/share/man/man1/brevanto.1.gz"), "Brevanto.1.gz");

  // Its version and history are the changelog's, kept with the source; the installed copy is
  // that file.
  const fs::path changelog = fs::path(BREVANTO_SOURCE_DIR) / "scripts/package/changelog";
  std::string newest, fields;
  ASSERT_EQ(ChildProcess::run({"dpkg-parsechangelog", "-l", changelog.string(), "-S", "Version"},
                              &newest),
            0)
      << newest;
  ASSERT_EQ(ChildProcess::run({"dpkg-deb", "-f", package, "Version", "Recommends"}, &fields), 0);
  EXPECT_EQ(fields.rfind("Version: " + newest, 0), 0u) << fields;
  EXPECT_EQ(newest, BREVANTO_VERSION "\n");
  std::string installedChangelog;
  ASSERT_EQ(ChildProcess::run({"zcat", (root / "usr/share/doc/brevanto/changelog.gz").string()},
                              &installedChangelog),
            0);
  EXPECT_EQ(installedChangelog, readAll(changelog));
  // A Wayland-only desktop needs Qt's Wayland platform; an X one's comes with Qt.
  EXPECT_NE(fields.find("qt6-wayland"), std::string::npos) << fields;

  // Software centres find the app by its metainfo, which names the installed desktop entry.
  const fs::path metainfo = root / "usr/share/metainfo/com.orvane.drive.metainfo.xml";
  std::string validation;
  EXPECT_EQ(
      ChildProcess::run({"appstreamcli", "validate", "--no-net", "--pedantic", metainfo.string()},
                        &validation),
      0)
      << validation;
  EXPECT_NE(readAll(metainfo).find("<release version=\"" BREVANTO_VERSION "\""), std::string::npos);

  // polkitd reads the policy from its folder, and pkexec runs only the path an action names:
  // the helper's, as installed.
  const fs::path policy = root / "usr/share/polkit-1/actions/com.orvane.drive.policy";
  EXPECT_EQ(ChildProcess::run({"/usr/bin/xmllint", "--noout", "--nonet", "--dtdvalid",
                               "/usr/share/polkit-1/policyconfig-1.dtd", policy.string()}),
            0);
  const std::string helper = "/usr/libexec/brevanto/brevanto-admin";
  const std::string actions = readAll(policy);
  std::size_t named = 0;
  for (auto at = actions.find("exec.path\">"); at != std::string::npos;
       at = actions.find("exec.path\">", at + 1), ++named)
    EXPECT_EQ(actions.compare(at + 11, helper.size() + 1, helper + "<"), 0) << actions;
  EXPECT_EQ(named, 3u);
  EXPECT_EQ(::access((root.string() + helper).c_str(), X_OK), 0);
  EXPECT_EQ(drive::siblingPath(drive::Sibling::adminHelper, "/usr/bin/Brevanto"), helper);

  // Nautilus loads modules from the folder its library names.
  std::string extensions;
  ASSERT_EQ(ChildProcess::run({"pkg-config", "--variable=extensiondir", "libnautilus-extension-4"},
                              &extensions),
            0);
  while (!extensions.empty() && extensions.back() == '\n') extensions.pop_back();
  EXPECT_TRUE(fs::exists(root.string() + extensions + "/libnautilus-glimmark.so")) << extensions;

  // The desktop entry: valid, taking the app's scheme, its icon in the theme at every size.
  const fs::path entry = root / "usr/share/applications/com.orvane.drive.desktop";
  std::string validated;
  EXPECT_EQ(ChildProcess::run({"desktop-file-validate", entry.string()}, &validated), 0)
      << validated;
  std::string exec, icon, types, keywords;
  for (const std::string& line : linesOf(readAll(entry))) {
    if (line.rfind("Exec=", 0) == 0) exec = line.substr(5);
    if (line.rfind("Icon=", 0) == 0) icon = line.substr(5);
    if (line.rfind("MimeType=", 0) == 0) types = line.substr(9);
    if (line.rfind("Keywords=", 0) == 0) keywords = line.substr(9);
  }
  EXPECT_NE((";" + types).find(";x-scheme-handler/dodadoruder;"), std::string::npos) << types;
  EXPECT_NE((";" + keywords).find(";encrypted;"), std::string::npos) << keywords;
  EXPECT_TRUE(readAll(metainfo).find("<launchable type=\"desktop-id\">" +
                                     entry.filename().string() + "</launchable>") !=
              std::string::npos);
  const fs::path theme = root / "usr/share/icons/hicolor";
  ASSERT_FALSE(icon.empty());
  for (const char* size :
       {"16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256", "512x512"})
    EXPECT_TRUE(fs::exists(theme / size / "apps" / (icon + ".png"))) << size;
  EXPECT_TRUE(fs::exists(theme / "scalable/apps" / (icon + ".svg")));
  EXPECT_TRUE(fs::exists(theme / "symbolic/apps" / (icon + "-symbolic.svg")));
  EXPECT_TRUE(fs::exists(theme / "scalable/status/com.orvane.drive-tray-symbolic.svg"));
  for (const char* emblem : {"emblem-orvane-kept", "emblem-orvane-keeping"}) {
    EXPECT_TRUE(fs::exists(theme / "scalable/emblems" / (std::string(emblem) + ".svg")));
    EXPECT_TRUE(fs::exists(theme / "16x16/emblems" / (std::string(emblem) + ".png")));
  }

  // As an installed copy runs: a home of its own, its programs on the path, no other build's.
  std::vector<std::string> env = {"/usr/bin/env",
                                  "-i",
                                  "HOME=" + home.string(),
                                  "XDG_RUNTIME_DIR=" + (home / "run").string(),
                                  "XDG_DATA_DIRS=" + (root / "usr/share").string() + ":/usr/share",
                                  "BREVANTO_SECRET_STORE=file",
                                  "PATH=" + (root / "usr/bin").string() + ":/usr/bin:/bin"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  const auto installed = [&](std::vector<std::string> command, std::string* output) {
    std::vector<std::string> argv = env;
    argv.insert(argv.end(), command.begin(), command.end());
    return ChildProcess::run(argv, output);
  };
  const fs::path drive = home / "Brevanto Drive";
  MountGuard guard{drive};
  std::string out;
  ASSERT_EQ(installed({app.string(), "--create-test-drive", "--exit-after-mount"}, &out), 0) << out;
  EXPECT_EQ(linesOf(out).back(), "mounted at " + drive.string()) << out;
  EXPECT_TRUE(running(fs::canonical(root / "usr/bin/mountelle")))
      << "the drive was not mounted by the mount program beside the app";
  std::ofstream(drive / "note.txt") << "kept in the drive";
  EXPECT_EQ(readAll(drive / "note.txt"), "kept in the drive");

  // The running app on a desktop; the entry's command, as the desktop runs it for a link.
  std::string why;
  const auto display = testing_support::PrivateXServer::start(1024, 768, &why);
  ASSERT_NE(display, nullptr) << why;
  env.push_back("DISPLAY=" + display->display());
  const fs::path socket = home / "run/com.orvane.drive/app.socket";
  const auto settingsShown = [&] {
    return ChildProcess::run({"/usr/bin/env", "DISPLAY=" + display->display(), "xdotool", "search",
                              "--onlyvisible", "--name", "^Brevanto Settings$"}) == 0;
  };
  std::vector<std::string> command = env;
  {
    std::istringstream words(exec);
    for (std::string word; words >> word;)
      command.push_back(word == "%u" ? "dodadoruder://settings" : word);
  }
  ASSERT_EQ(command.size(), env.size() + 2) << exec;
  std::vector<std::string> plain = env;
  plain.push_back(app.string());
  auto first = std::make_unique<ChildProcess>(plain, true);
  ASSERT_TRUE(waitUntil([&] { return fs::exists(socket); }, 30s)) << "the app did not start";
  EXPECT_EQ(ChildProcess::run(command, &out), 0) << out;
  EXPECT_EQ(out, "") << "the link was not handed to the running app";
  EXPECT_TRUE(waitUntil(settingsShown, 30s)) << "the running app opened no settings window";
  // With no app running, the entry's command starts one, which takes the link itself.
  first.reset();
  ASSERT_TRUE(waitUntil([&] { return !settingsShown(); }, 10s));
  ChildProcess started(command, true);
  EXPECT_TRUE(waitUntil(settingsShown, 30s)) << "the app a link started did not take the link";

  EXPECT_EQ(installed({app.string(), "--unmount"}, &out), 0) << out;
  EXPECT_FALSE(mounted(drive));

  std::string said;
  EXPECT_EQ(lintian.wait(&said), 0) << said;
  // Each warning kept is explained where it is overridden (scripts/package/lintian-overrides).
  for (const std::string& line : linesOf(said))
    EXPECT_TRUE(line.rfind("E: ", 0) != 0 && line.rfind("W: ", 0) != 0) << line;
}

}  // namespace
}  // namespace package_test
