// The sentence shown for a failure of a storage move or a bucket test: the account server's
// message for its refusals, a move's own sentence for its problems, and the storage sentence
// for everything else. Pure functions; any thread.
#pragma once

#include <exception>
#include <string>

namespace brevanto {

std::string moveProblemText(const std::exception& error);
std::string moveProblemText(const std::exception_ptr& error);

}  // namespace brevanto
