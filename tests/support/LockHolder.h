// Who holds a file's flock, and where its threads wait: what a test prints when a program it
// stopped keeps a lock, so that a rare hang under load is found from the one failed run.
#pragma once

#include <string>

namespace testing_support {

// The process holding a flock on `path` (from /proc/locks), or 0.
int lockHolder(const std::string& path);

// Every thread's stack of `pid`, from gdb; what went wrong otherwise.
std::string threadStacks(int pid);

// What keeps a mount busy: each process's open files, working folder and mappings below
// `folder`, a line each ("1234 test_app fd 17 /mnt/drive/a.pdf").
std::string usersOf(const std::string& folder);

}  // namespace testing_support
