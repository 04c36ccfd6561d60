// Administrator rights for offloading on Linux: /opt is root's, so putting a stand-in in an
// app's place (and the app back) runs as one pkexec call of a fixed shell script whose paths
// come in as arguments, never as text of the script. Stateless; any thread.
#pragma once

#include <string>
#include <vector>

#include "DriveCore/appbackup/Offloader.h"

namespace drive {

// Runs `pkexec` (absolute) with the command and waits as long as the password dialog takes.
// pkexec's 126 (the dialog dismissed) throws "You cancelled the password.", its 127 (not
// allowed) "The system refused"; a pkexec that cannot start throws its system error text.
AdminRunner pkexecRunner(std::string pkexec = "/usr/bin/pkexec");

// Lets through to `inner` only the two scripts below, run by /bin/sh, with every path
// argument absolute, free of "." and ".." components, and straight inside `applications` or
// anywhere inside `temporary` (where stand-ins are prepared and apps unpacked); anything else
// throws SpaceCleanError "<name> is not an app in <applications>" before a password is asked.
AdminRunner checkedAdmin(AdminRunner inner, std::string applications, std::string temporary);

namespace detail {
// Starts `argv` (argv[0] absolute, no PATH search) with standard output discarded and waits;
// the exit status (128 + signal when killed, -1 when it could not start, with the reason in
// `errorText`) and its error output.
AdminOutcome runCollectingErrors(const std::vector<std::string>& argv);

// Run as `sh -c <script> sh <prepared stand-in> <hidden place> <app>`: copies the stand-in in
// (exit 10 when it cannot), removes the app (11), moves the stand-in into its place (12).
extern const char* const kOffloadScript;
// Run as `sh -c <script> sh <unpacked app> <stand-in> <app> <aside> <owner>`: gives the app to
// root when <owner> is "root" (10), moves the stand-in aside (11), moves the app in and drops
// the stand-in, or puts the stand-in back (12).
extern const char* const kBringBackScript;
}  // namespace detail

}  // namespace drive
