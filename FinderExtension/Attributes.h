// The extended attributes through which the extension and the drive engine meet. The engine
// answers its names in the user namespace on the mounted volume. Plain system calls, no state:
// any thread may call them.
#pragma once

#include <optional>
#include <string>

namespace glimmark {

// Readable exactly when the item itself is marked for keeping; set to "1" to keep it.
inline constexpr const char* kKeepAttribute = "user.com.orvane.drive.keep";
// "kept", "keeping" (also when a folder around the item is kept) or absent.
inline constexpr const char* kKeptAttribute = "user.com.orvane.drive.kept";
// Large enough for "kept" and "keeping"; a longer value counts as absent.
inline constexpr std::size_t kAttributeBuffer = 32;

// The attribute's value as UTF-8 text (invalid sequences replaced by U+FFFD), or none when it
// cannot be read: absent, longer than the buffer, no access, no such item.
std::optional<std::string> readAttribute(const char* name, const std::string& path);

// Marks the item for keeping (the one byte "1"); 0 or the errno of the failed call.
int setKeepAttribute(const std::string& path);
// Takes the mark away; 0 or the errno of the failed call (ENODATA: there was none).
int removeKeepAttribute(const std::string& path);

// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8Repaired(const std::string& bytes);

}  // namespace glimmark
