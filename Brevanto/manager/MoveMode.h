// The three runs of the command-line move of a drive into the account's storage.
#pragma once

namespace brevanto {

enum class MoveMode {
  dryRun,              // plan and print, change nothing
  copyAndCheck,        // plan, copy, check; the drive keeps its bucket
  copyCheckAndSwitch,  // plan, copy, plan again, tidy, check, open the copy, switch
};

}  // namespace brevanto
