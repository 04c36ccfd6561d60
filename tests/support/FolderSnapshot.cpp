/*
 * Writes and reads whole files in binary mode, so bytes come back unchanged, and walks a folder
 * tree into a sorted map that two snapshots can be compared by.
 */
#include "support/FolderSnapshot.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace fs = std::filesystem;

void writeFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write a test file");
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

FolderSnapshot snapshotFolder(const std::string& root) {
  FolderSnapshot snapshot;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string relative = fs::relative(entry.path(), root).string();
    // Asked first because is_directory() follows links and would record a link to a folder as a
    // folder.
    if (entry.is_symlink()) {
      snapshot[relative] = "<link>";
    } else if (entry.is_directory()) {
      snapshot[relative] = "<folder>";
    } else {
      snapshot[relative] = readFile(entry.path().string());
    }
  }
  return snapshot;
}

}  // namespace testing_support
