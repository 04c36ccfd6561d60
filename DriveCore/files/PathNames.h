// Small rules on file names and paths shared by the file helpers: extensions, components and
// lexical standardisation. Internal to the core library; pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace drive::path_names {

// The text after the last "." of the name; empty when there is none, when the dot is the
// name's first character (.profile) or its last (notes.).
std::string_view extension(std::string_view name);
// The name without "." and its extension; the whole name when it has no extension.
std::string_view withoutExtension(std::string_view name);

// The last component of a path ("/a/b.txt" -> "b.txt"); trailing slashes ignored.
std::string_view lastComponent(std::string_view path);
// The path without its last component ("/a/b.txt" -> "/a"; "/a" -> "/").
std::string parentOf(std::string_view path);
// folder + "/" + name, without doubling a slash.
std::string joined(std::string_view folder, std::string_view name);

// The absolute path with "." and ".." resolved and repeated or trailing slashes removed,
// following no symbolic link. A relative path is taken from the working folder.
std::string standardized(std::string_view path);

// True for one plain component: not empty, not "." or "..", no "/" and no NUL.
bool isPlainComponent(std::string_view name);

}  // namespace drive::path_names
