// The space scanner's shared operations: the one measure of a file tree that the finders,
// the cleaner, app backup and the drop tray use, the folder test, and the outside-tool runner.
// All static and stateless; any thread may call them, several at once.
#pragma once

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "DriveCore/platform/BlockSharing.h"
#include "DriveCore/space/SpaceLayout.h"
#include "DriveCore/space/SpaceTypes.h"

namespace drive {

using LastOpened = std::function<std::optional<SpaceDate>(const std::string& path)>;
using ProgressText = std::function<void(const std::string& text)>;
// Asked between folders and files: true ends a scan early (the app quits while it runs).
using ScanStopped = std::function<bool()>;

// Thrown by a scan that was asked to stop: what it measured so far is not a report.
struct ScanStop : std::runtime_error {
  ScanStop() : std::runtime_error("the scan was stopped") {}
};

// The settings of one space scan. Thresholds are plain numbers; an age of N days is
// N x 86,400 seconds before `now`. The two functions may be called from several threads.
struct SpaceScanOptions {
  std::string home;
  SpaceDate now = std::chrono::system_clock::now();
  std::vector<std::string> excluded;  // folders the home walk does not enter
  int simulatorIdleDays = 60;
  int nodeIdleDays = 30;
  int finalCutIdleDays = 90;
  int machineIdleDays = 60;
  int modelIdleDays = 30;
  int projectIdleDays = 180;
  int archiveMinimumAgeDays = 14;
  int largeIdleDays = 90;
  std::uint64_t largeFileBytes = 250'000'000;
  std::uint64_t largeFolderBytes = 1'000'000'000;
  std::uint64_t projectMinimumBytes = 50'000'000;
  int depth = 5;
  ToolRunner runTool;
  LastOpened lastOpened;
  SpaceLayout layout = SpaceLayout::desktop();
  ScanStopped stopped;

  // The defaults for this home folder, with the real tool runner and last-used dates.
  static SpaceScanOptions forHome(std::string home);
};

// Finds what developer tools and media work leave in the home folder, and large old files
// and folders: one walk of the home, then the finders side by side. A value; scan() keeps no
// state, reports no error (it throws ScanStop only when asked to stop), and may run on any
// thread, several at once.
class SpaceScanner {
 public:
  using Measure = SpaceMeasure;

  // What the single walk of the home folder found.
  struct WalkFinds {
    std::vector<std::string> projects;
    std::vector<std::string> finalCutLibraries;
    std::vector<std::string> machines;
    std::vector<SpaceItem> largeFolders;
    std::vector<SpaceItem> largeFiles;
  };

  explicit SpaceScanner(SpaceScanOptions options) : options_(std::move(options)) {}
  const SpaceScanOptions& options() const { return options_; }

  // Up to fifteen groups in their fixed order, none that frees nothing.
  SpaceReport scan(const ProgressText& progress = nullptr) const;

  WalkFinds walkHome(const ProgressText& progress) const;
  std::optional<SpaceGroup> derivedData() const;
  std::optional<SpaceGroup> simulators() const;
  std::optional<SpaceGroup> docker() const;
  std::optional<SpaceGroup> homebrew() const;
  std::optional<SpaceGroup> archives() const;
  std::optional<SpaceGroup> models() const;
  std::optional<SpaceGroup> packageCaches() const;
  std::optional<SpaceGroup> deviceSupport() const;
  std::optional<SpaceGroup> emulators() const;
  // "nodeModules", "oldProjects", and the build folders of the idle projects (a Rust target,
  // a folder CMake configured); at most six projects looked at at once.
  struct ProjectGroups {
    SpaceGroup nodeModules;
    SpaceGroup oldProjects;
    std::vector<SpaceItem> builds;
  };
  ProjectGroups projectGroups(const std::vector<std::string>& projects,
                              const ProgressText& progress) const;
  SpaceGroup finalCutGroup(const WalkFinds& finds) const;
  SpaceGroup machinesGroup(const WalkFinds& finds) const;
  std::vector<std::string> machineBundles() const;

  // "1.5GB (30%)" -> 1,500,000,000; nothing for an unknown unit or an unreadable number.
  static std::optional<std::uint64_t> reclaimableBytes(const std::string& text);

  // Allocated bytes and regular files under `path` (or of `path` itself when it is not a real
  // folder), with the newest change and access among them. Links are listed but never
  // followed (a link measures nothing); a hard link is counted once per path; folders named
  // in `skipping` are neither counted nor entered, at any depth. Never fails: what cannot be
  // read is not counted, and once `stopped` says so no further folder is. Files of 1 MiB or
  // more on file systems that share blocks are asked what they share (Measure::shared).
  static Measure measure(const std::string& path, const std::set<std::string>& skipping = {},
                         const ScanStopped& stopped = {},
                         const BlockSharing& sharing = BlockSharing::standard());
  // Adds one file's allocated size and dates to `measure` when it is a regular file (the
  // path itself, never what a link points to).
  static void tally(Measure& measure, const std::string& path);
  // A folder, and not a link to one; false when nothing can be read there.
  static bool isRealFolder(const std::string& path);
  // The extensions (lower case) of virtual machines' bundles, which the walk offers whole.
  static const std::set<std::string>& machineExtensions();

  // The folders an outside tool is looked for in, in this order: /usr/bin, /usr/local/bin,
  // linuxbrew's bin and ~/.docker/bin.
  static std::vector<std::string> toolFolders();
  // A runner over the given folders: the first executable `<folder>/<tool>` is started (no
  // other folder is tried when it fails to start), stopped after 10 seconds.
  static ToolRunner toolRunner(std::vector<std::string> folders);
  // toolRunner(toolFolders()).
  static const ToolRunner runTool;

  // When a file was last used, as far as the desktop's recently-used list knows.
  static std::optional<SpaceDate> lastUsedDate(const std::string& path);
  // The same from a given recently-used list: the newest visit or change of its bookmark.
  static std::optional<SpaceDate> lastUsedDate(const std::string& path, const std::string& xbelFile);

 private:
  struct WalkState;
  std::optional<Measure> walk(const std::string& folder, int depth, WalkState& state) const;
  SpaceGroup oldBundleGroup(const std::vector<std::string>& bundles, const std::string& id,
                            const std::string& title, int idleDays, const std::string& verb) const;
  std::string inHome(const std::string& relative) const { return options_.home + "/" + relative; }
  SpaceDate cutoff(int days) const;

  SpaceScanOptions options_;
};

}  // namespace drive
