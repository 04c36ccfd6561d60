// Names in one folder are unique by their key: the name in Unicode NFC, then lower-cased
// with Unicode's default full case mapping.
#pragma once

#include <string>
#include <string_view>

namespace drive {

// The lookup key of a name. Bytes that are not valid UTF-8 (Linux names may hold any byte)
// pass through unchanged, so distinct invalid names never share a key.
std::string nameKey(std::string_view name);

// NFC and full lower case of a text: the normalisation of search words and paths.
inline std::string normalizedLowercase(std::string_view text) { return nameKey(text); }

// Whether two texts are canonically equivalent (equal once both are in NFC).
bool canonicallyEqual(std::string_view a, std::string_view b);

}  // namespace drive
