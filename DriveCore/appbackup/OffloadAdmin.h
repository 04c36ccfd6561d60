// Administrator rights for offloading on Linux: /opt is root's, so the swap of an app and its
// stand-in runs as one pkexec call of our helper (brevanto-admin, with its own polkit actions)
// with one fixed operation and the app's folder, never a shell. Stateless; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "DriveCore/appbackup/Offloader.h"

namespace drive {

// Runs `pkexec` (absolute) with the command and waits as long as the password dialog takes.
// pkexec's 126 (the dialog dismissed) throws "You cancelled the password.", its 127 (not
// allowed) "The system refused"; a pkexec that cannot start throws its system error text.
AdminRunner pkexecRunner(std::string pkexec = "/usr/bin/pkexec");

// What the helper is asked to do with an app folder straight inside /opt: empty it into a
// folder of the caller's for the stand-in (offload), or put the app unpacked in
// "<stand-in>/.brevanto-back/<app>" in the stand-in's place, given to root or not.
inline constexpr const char* kAdminOffload = "offload";
inline constexpr const char* kAdminBringBack = "bring-back";
inline constexpr const char* kAdminBringBackSystem = "bring-back-system";
// The folder inside a stand-in where an app to be put back by the helper is unpacked.
inline constexpr const char* kAdminBackFolder = ".brevanto-back";
// What the helper cannot move, so an offload refuses it before anything is packed: an app
// folder name longer than this (the helper's hidden work folder beside it, "." + name +
// ".brevanto-work-<pid>-<n>", must fit a file name), and folders nested deeper than this
// below the app's folder.
inline constexpr std::size_t kAdminLongestName = 229;
inline constexpr int kAdminDeepest = 512;

// Lets through to `inner` only {helper, operation, <applications>/<app>} with one of the three
// operations and a visible one-component app name; anything else throws SpaceCleanError
// "<name> is not an app in <applications>" before a password is asked.
AdminRunner checkedAdmin(AdminRunner inner, std::string helper, std::string applications);

namespace detail {
// Runs `argv` (argv[0] absolute, no PATH search) as a child process with standard input and
// output the null device and waits, with no time limit; the exit status (128 + signal when
// killed, -1 when it could not start, with the reason in `errorText`) and the start of its
// error output, trimmed and cut to 300 bytes.
AdminOutcome runCollectingErrors(const std::vector<std::string>& argv);

}  // namespace detail

}  // namespace drive
