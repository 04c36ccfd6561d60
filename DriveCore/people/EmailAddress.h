// E-mail addresses as the people code handles them: the one stored form of a typed address,
// and the key by which two spellings of one mailbox count as the same person. Pure; any
// thread.
#pragma once

#include <string>
#include <string_view>

namespace drive {

// Unicode white space trimmed from both ends, then Unicode lower-casing (root locale).
std::string normalisedAddress(std::string_view text);

// The normalised address when it has exactly one "@", something before it, a "." after it
// and no blank (U+0020); ShareProblem "That does not look like an email address." otherwise.
std::string validatedAddress(std::string_view text);

// The comparison key: the normalised address, where at Google's consumer mail service the
// older domain becomes the current one and the local part loses its dots and "+" suffix.
std::string addressKey(std::string_view text);

}  // namespace drive
