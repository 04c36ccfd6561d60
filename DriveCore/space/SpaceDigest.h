// The SHA-256 of a file's content as lower-case hex, for telling duplicates apart.
#pragma once

#include <optional>
#include <string>

namespace drive {

// Nothing when the file cannot be opened or a read fails: a digest of a partly read file
// would make two different files look the same.
std::optional<std::string> fileDigest(const std::string& path);

}  // namespace drive
