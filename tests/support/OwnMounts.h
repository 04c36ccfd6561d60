// A mount namespace of the calling process's own. Linux copies every mount into a new one,
// and a copy of another test's FUSE drive kept there would keep that drive's program running
// after the test unmounted it, until this process ended.
#pragma once

#include <string>

namespace testing_support {

// Enters a private mount namespace and detaches what other programs mounted: FUSE drives and
// whatever lies below the temporary folder. False, with `why`, where the kernel refuses.
bool enterOwnMountNamespace(std::string* why = nullptr);

}  // namespace testing_support
