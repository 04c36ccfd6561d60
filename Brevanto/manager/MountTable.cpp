/*
 * Finds out whether the drive is mounted at a folder from the text of the mount table.
 * isDriveMounted reads the table anew at each call, driveMountPoints picks out the mount points of
 * the drive's type, and the two sides are compared as normalised paths. The comparison works on
 * text alone, so symbolic links are not resolved.
 */
#include "Brevanto/manager/MountTable.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "DriveCore/config/DriveIdentity.h"

namespace brevanto {
namespace {

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string unescaped(const std::string& field) {
  std::string text;
  for (std::size_t at = 0; at < field.size(); ++at) {
    // An escape takes four characters, so a shorter tail is copied as it is.
    if (field[at] == '\\' && field.size() - at >= 4) {
      const std::string digits = field.substr(at + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        text += static_cast<char>(std::stoi(digits, nullptr, 8));
        at += 3;
        continue;
      }
    }
    text += field[at];
  }
  return text;
}

}  // namespace

ProcMountTable::ProcMountTable(std::string table) : table_(std::move(table)) {}

std::vector<std::string> ProcMountTable::driveMountPoints(const std::string& mountinfo) {
  const std::string type = std::string("fuse.") + drive::DriveIdentity::fileSystemName;
  std::vector<std::string> points;
  std::istringstream lines(mountinfo);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    std::string part;
    while (fields >> part) parts.push_back(part);
    // id parent major:minor root mount-point options [optional...] - type source options
    std::size_t separator = 6;
    while (separator < parts.size() && parts[separator] != "-") ++separator;
    if (parts.size() < 5 || separator + 1 >= parts.size()) continue;
    // Unescaping comes after the split: a space in a path is written \040, which keeps the path
    // one field.
    if (parts[separator + 1] == type) points.push_back(unescaped(parts[4]));
  }
  return points;
}

bool ProcMountTable::isDriveMounted(const std::filesystem::path& folder) {
  std::ifstream file(table_);
  if (!file) return false;
  std::stringstream text;
  text << file.rdbuf();
  auto normal = [](const std::filesystem::path& path) {
    std::filesystem::path plain = std::filesystem::absolute(path).lexically_normal();
    // "/home/a/Drive/" has an empty file name, so its parent "/home/a/Drive" is used; the root
    // stays itself.
    return plain.has_filename() || plain == plain.root_path() ? plain : plain.parent_path();
  };
  const std::filesystem::path wanted = normal(folder);
  for (const std::string& point : driveMountPoints(text.str()))
    if (normal(point) == wanted) return true;
  return false;
}

}  // namespace brevanto
