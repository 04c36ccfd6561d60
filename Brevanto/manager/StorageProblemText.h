// The one sentence a person reads when a store, the account server, the recovery-code reader
// or a drive's configuration fails: the set-up, the bucket form and the drive manager's storage
// commands all word their failures here. Pure functions; any thread.
#pragma once

#include <exception>
#include <string>

namespace brevanto {

std::string storageProblemText(const std::exception& error);
// The same for a captured failure; one that is not a std::exception reads as a general
// sentence.
std::string storageProblemText(const std::exception_ptr& error);

}  // namespace brevanto
