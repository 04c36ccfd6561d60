// Test helpers over real folders: write a file, and take a snapshot of a folder tree (every
// relative path with its content, or "<folder>" / "<link>") to compare before and after.
#pragma once

#include <map>
#include <string>

namespace testing_support {

using FolderSnapshot = std::map<std::string, std::string>;

// Writes the file whole, making missing parent folders.
void writeFile(const std::string& path, const std::string& content = "");
std::string readFile(const std::string& path);
FolderSnapshot snapshotFolder(const std::string& root);

}  // namespace testing_support
