// Random (version 4) UUIDs.
#pragma once

#include <string>

namespace drive {

// A new random UUID in its 36-character upper-case text form.
std::string newUUIDString();

}  // namespace drive
