// The space scanner's shared operations: the one measure of a file tree that the finders,
// the cleaner, app backup and the drop tray use, the folder test, and the outside-tool runner.
// All static and stateless; any thread may call them, several at once.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "DriveCore/space/SpaceTypes.h"

namespace drive {

class SpaceScanner {
 public:
  using Measure = SpaceMeasure;

  // Allocated bytes and regular files under `path` (or of `path` itself when it is not a real
  // folder), with the newest change and access among them. Links are listed but never
  // followed (a link measures nothing); a hard link is counted once per path; folders named
  // in `skipping` are neither counted nor entered, at any depth. Never fails: what cannot be
  // read is not counted.
  static Measure measure(const std::string& path, const std::set<std::string>& skipping = {});
  // Adds one file's allocated size and dates to `measure` when it is a regular file (the
  // path itself, never what a link points to).
  static void tally(Measure& measure, const std::string& path);
  // A folder, and not a link to one; false when nothing can be read there.
  static bool isRealFolder(const std::string& path);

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
};

}  // namespace drive
