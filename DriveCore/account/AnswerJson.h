// Reading the answers of the account server and of Google's token endpoint: a few KiB of
// shallow JSON each. Anything far beyond that is refused unread, so that a broken or hostile
// server cannot make the app spend seconds and gigabytes on one answer. Brings nlohmann into
// the includer: for .cpp files only. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "DriveCore/common/Bytes.h"
#include "DriveCore/common/SecretBytes.h"

namespace drive {

struct AnswerLimits {
  // The longest answer body read; the transport stops receiving beyond it.
  static constexpr std::uint64_t maxBytes = 256 << 10;
  // The deepest nesting read (the top value has depth 0).
  static constexpr int maxDepth = 32;
};

// JSON whose texts (keys, values and the parser's buffer for them) live in wiping memory, for
// answers that carry tokens.
using SecretJson = nlohmann::basic_json<std::map, std::vector, SecretString::String, bool,
                                        std::int64_t, std::uint64_t, double, WipingAllocator>;

// The answer as JSON; a discarded value (is_discarded()) when it is not JSON, is longer than
// AnswerLimits::maxBytes or nests deeper than AnswerLimits::maxDepth.
nlohmann::json parseAnswer(const Bytes& body);
SecretJson parseSecretAnswer(const Bytes& body);

}  // namespace drive
