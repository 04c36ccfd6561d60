// UTF-8 text that may hold invalid bytes (Linux names can hold any byte).
#pragma once

#include <string>
#include <string_view>

namespace drive {

// Applies `convert` to each maximal run of valid UTF-8 and copies the other bytes unchanged,
// so that distinct invalid texts stay distinct after the conversion.
std::string mapValidUtf8Runs(std::string_view text, std::string (*convert)(std::string_view));

}  // namespace drive
