/*
 * Tests how running apps are found by reading a process folder laid out like Linux's /proc, and
 * how each look is recorded in a launch log. Unit names are checked as plain text first; then
 * FakeProc builds process folders in a temporary directory and the lookups run against those. The
 * watcher tests drive it once by hand with a fixed clock and once through start and destruction.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "DriveCore/appbackup/AppLaunchLog.h"
#include "DriveCore/appbackup/ProcWatcher.h"
#include "space/SpaceTestKit.h"
#include "support/TempDir.h"

using drive::desktopIdOfUnit;
using drive::ProcPlaces;
using space_test::writeFile;

namespace {

// The id is what remains between the app- prefix, with an optional launcher name, and the trailing
// number or @instance. In sketch\x2dpad, \x2d is systemd's escape for a hyphen inside a name, so
// the id is sketch-pad. A unit without the prefix, or with only a number after it, gives an empty
// id.
TEST(ProcWatcher, ReadsTheDesktopIdOfAnAppsSystemdUnit) {
  const std::pair<std::string, std::string> cases[] = {
      {"app-gnome-org.example.Paint-4711.scope", "org.example.Paint"},
      {"app-org.example.Paint-4711.scope", "org.example.Paint"},
      {R"(app-gnome-sketch\x2dpad-88.scope)", "sketch-pad"},
      {"app-flatpak-org.example.Paint@12345.service", "org.example.Paint"},
      {"app-org.example.Paint.service", "org.example.Paint"},
      {"session-2.scope", ""},
      {"app.slice", ""},
      {"app-4711.scope", ""},
      {"gnome-terminal-server.service", ""},
  };
  for (const auto& [unit, id] : cases) EXPECT_EQ(desktopIdOfUnit(unit), id) << unit;
}

// A /proc of our own: each process a folder with an exe link and a cgroup file.
struct FakeProc {
  testing_support::TempDir root;
  // Members are initialised in declaration order, so root must stay above places, whose
  // initialiser calls root.file.
  ProcPlaces places{root.file("proc"), {root.file("opt")}, {root.file("entries")}};

  // An empty program leaves out the exe link. The link's target need not exist, since only its
  // text matters here.
  void process(int pid, const std::string& program, const std::string& unit) {
    const std::string dir = places.proc + "/" + std::to_string(pid);
    writeFile(dir + "/cgroup", "0::/user.slice/user-1000.slice/user@1000.service/app.slice/" + unit + "\n");
    if (!program.empty()) ::symlink(program.c_str(), (dir + "/exe").c_str());
  }
  std::string app(const std::string& name) const { return places.applications[0] + "/" + name; }
};

TEST(ProcWatcher, FindsAppsByTheirProgramsFolderOrTheirScopesDesktopEntry) {
  FakeProc proc;
  writeFile(proc.places.entryFolders[0] + "/org.example.Paint.desktop",
            "[Desktop Entry]\nName=Paint\nExec=" + proc.app("Paint") + "/bin/paint %U\n");
  writeFile(proc.places.entryFolders[0] + "/org.example.Other.desktop", "[Desktop Entry]\nName=Other\nExec=/usr/bin/other\n");
  // Linux appends " (deleted)" to the exe link once the program file is gone, as after an update.
  // The process still counts, and Sketch/lib/sketch is reduced to the folder Sketch.
  proc.process(10, proc.app("Sketch/lib/sketch") + " (deleted)", "session-2.scope");
  proc.process(11, "/usr/bin/python3", "app-gnome-org.example.Paint-12.scope");  // a launcher script
  proc.process(12, "/usr/bin/other", "app-gnome-org.example.Other-13.scope");    // not in the folder
  proc.process(13, "/usr/bin/bash", "session-2.scope");
  proc.process(14, "", "app-gnome-org.example.Gone-3.scope");  // no entry: nothing
  // Entries that are not process numbers have to be passed over.
  writeFile(proc.places.proc + "/self", "not a process");

  EXPECT_EQ(drive::runningApps(proc.places), (std::set<std::string>{proc.app("Paint"), proc.app("Sketch")}));
}

TEST(ProcWatcher, RunningDesktopIdsAreThoseTheScopesName) {
  FakeProc proc;
  proc.process(10, "/usr/bin/gedit", "app-gnome-org.gnome.gedit-812.scope");
  proc.process(11, proc.app("Sketch/sketch"), "app-org.example.Sketch@3.service");
  proc.process(12, "/usr/bin/bash", "session-2.scope");
  writeFile(proc.places.proc + "/self", "not a process");
  EXPECT_EQ(drive::runningDesktopIds(proc.places.proc),
            (std::set<std::string>{"org.gnome.gedit", "org.example.Sketch"}));
}

TEST(ProcWatcher, RecordsWhatRunsAtEachLook) {
  FakeProc proc;
  drive::AppLaunchLog log(proc.root.file("launches.json"), std::chrono::system_clock::now(), proc.places.applications);
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  // The lambda reads now by reference, so a recorded launch must carry this fixed time and not the
  // system clock's.
  drive::ProcWatcher watcher(proc.places, log, std::chrono::seconds(2), [&] { return now; });
  watcher.tick();
  EXPECT_FALSE(log.last(proc.app("Sketch")));
  proc.process(20, proc.app("Sketch/sketch"), "session-2.scope");
  watcher.tick();
  EXPECT_EQ(log.last(proc.app("Sketch")), now);
}

TEST(ProcWatcher, StartsWithALookAndStopsAtOnceWhenDestroyed) {
  FakeProc proc;
  proc.process(20, proc.app("Sketch/sketch"), "session-2.scope");
  drive::AppLaunchLog log(proc.root.file("launches.json"), std::chrono::system_clock::now(), proc.places.applications);
  const auto begun = std::chrono::steady_clock::now();
  {
    // With an hour between looks, a record right after start can only come from the first look.
    // The inner block ends the watcher before the time is measured, so its destructor must not
    // wait out that hour.
    drive::ProcWatcher watcher(proc.places, log, std::chrono::hours(1));
    watcher.start();
    EXPECT_TRUE(log.last(proc.app("Sketch")));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30));
}

}  // namespace
