// Where the programs and files delivered with ours are, found from where the running program
// lies, so that nothing a person must set points at them. Two layouts:
// - installed: the program in <prefix>/bin; helpers in <prefix>/libexec/brevanto, page files
//   in <prefix>/share/brevanto (the package installs under /usr);
// - a build folder: each beside the program that uses it (the build links and copies them
//   there).
// Pure functions of the path; any thread.
#pragma once

#include <filesystem>

namespace drive {

enum class Sibling {
  mountProgram,  // mountelle, which the app starts to mount a drive
  adminHelper,   // brevanto-admin, which the app runs as root through pkexec
  sharePages,    // ShareWeb, the page server's files
};

// The place of `which` for the program at `program` (an absolute path, links resolved).
std::filesystem::path siblingPath(Sibling which, const std::filesystem::path& program);
// The same for this process's program (/proc/self/exe); a bare name beside nothing when the
// program's path cannot be read.
std::filesystem::path siblingPath(Sibling which);

// Whether the program at `program` lies as installed (in <prefix>/bin), not in a build folder.
bool isInstalledProgram(const std::filesystem::path& program);
// The same for this process's program; false when its path cannot be read.
bool isInstalledProgram();

}  // namespace drive
