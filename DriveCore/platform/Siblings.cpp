/*
 * Turns the running program's path into the paths of the things delivered with it. The overloads
 * without a path read /proc/self/exe and hand the result to those that take one, which look only
 * at the text of the path, not at the disk.
 */
#include "DriveCore/platform/Siblings.h"

#include <system_error>

namespace drive {

namespace fs = std::filesystem;

namespace {

const char* nameOf(Sibling which) {
  switch (which) {
    case Sibling::mountProgram:
      return "mountelle";
    case Sibling::adminHelper:
      return "brevanto-admin";
    case Sibling::sharePages:
      return "ShareWeb";
  }
  return "";
}

}  // namespace

bool isInstalledProgram(const fs::path& program) {
  // A build folder never names a program's folder "bin": the app is made in Brevanto/.
  return program.parent_path().filename() == "bin";
}

bool isInstalledProgram() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  return !error && isInstalledProgram(program);
}

fs::path siblingPath(Sibling which, const fs::path& program) {
  const fs::path folder = program.parent_path();
  if (!isInstalledProgram(program)) return folder / nameOf(which);
  // For /usr/bin/app the prefix is /usr, so adminHelper gives
  // /usr/libexec/brevanto/brevanto-admin.
  const fs::path prefix = folder.parent_path();
  switch (which) {
    case Sibling::mountProgram:
      return folder / nameOf(which);
    case Sibling::adminHelper:
      return prefix / "libexec/brevanto" / nameOf(which);
    case Sibling::sharePages:
      return prefix / "share/brevanto" / nameOf(which);
  }
  return folder / nameOf(which);
}

fs::path siblingPath(Sibling which) {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  // On an error the bare name stands in for the program: its parent is empty, so it does not count
  // as installed and the result is that relative name.
  return siblingPath(which, error ? fs::path(nameOf(which)) : program);
}

}  // namespace drive
