// The one sentence a person reads for a failure of reaching the drive's storage: a store's
// refusal, an answer that is not understood, a recovery code, the transport. Any other error
// reads as its what(), which for the errors that carry a sentence for the user (the account
// server's refusal) is that sentence. Used wherever a storage failure reaches the user (the
// storage commands, the bucket check, the engine's status). Pure; any thread.
#pragma once

#include <exception>
#include <string>

namespace drive {

std::string storageProblemText(const std::exception& error);

}  // namespace drive
