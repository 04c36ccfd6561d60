// Cleaning of what people type into the account's text fields. Pure functions.
#pragma once

#include <string>
#include <string_view>

#include "DriveCore/common/SecretBytes.h"

namespace brevanto {

// The text without spaces and tabs at either end; what the app sends of a typed address or
// name.
std::string trimSpacesAndTabs(std::string_view text);
// The number characters of a typed or pasted code (any Unicode number, not only ASCII
// digits), in order, at most six. A code is a secret: kept in wiping memory.
drive::SecretString codeDigits(std::string_view text);
// The number of characters (code points) of UTF-8 text.
std::size_t characterCount(std::string_view text);

}  // namespace brevanto
