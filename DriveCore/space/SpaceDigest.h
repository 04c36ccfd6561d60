// The digest of a file's content as lower-case hex, for telling duplicates apart.
#pragma once

#include <optional>
#include <string>

namespace drive {

// A SHA-256 over the file's length and each of its 4 KiB blocks that is not all zeros, with
// its offset: two files of the same length have the same digest exactly when their contents
// are the same, however each is laid out on disk. Holes (SEEK_HOLE) are never read, so a
// sparse file costs what it holds, not its length. Nothing when the file cannot be opened or
// a read fails: a digest of a partly read file would make two different files look the same.
std::optional<std::string> fileDigest(const std::string& path);

}  // namespace drive
