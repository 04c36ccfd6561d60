/*
 * Finds mounted drives in the kernel's mount table and tests paths against their mount points by
 * text alone. driveVolumes reads the table and driveVolumesIn picks out the rows of the drive
 * type. isOnDrive and isDriveRoot compare standardized forms on both sides, so a trailing slash
 * makes no difference.
 */
#include "FinderExtension/DriveVolumes.h"

#include <fstream>
#include <sstream>

namespace glimmark {

namespace {

// mountinfo writes space, tab, newline and backslash as three octal digits after "\".
std::string unescaped(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
    // "\040" is octal 40, or 32, a space. A backslash without three octal digits after it is
    // copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
      continue;
    }
    out += field[i];
  }
  return out;
}

bool within(const std::string& path, const std::string& folder) {
  if (path == folder) return true;
  if (folder == "/") return true;
  // The slash keeps "/mnt/drive2" from counting as inside "/mnt/drive".
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

}  // namespace

std::vector<std::string> driveVolumesIn(const std::string& mountinfo) {
  // "36 35 98:0 /root /mnt/point rw,noatime master:1 - fuse.orvanefs source rw,..."
  std::vector<std::string> volumes;
  std::istringstream lines(mountinfo);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    std::string word;
    while (fields >> word) words.push_back(word);
    std::size_t separator = 0;
    while (separator < words.size() && words[separator] != "-") ++separator;
    // Optional fields before "-" vary in number, so the type is found from the separator: in the
    // row above that is word 7 and the type word 8, counted from 0. These checks keep words[4] and
    // the type's index in range.
    if (separator < 5 || separator + 1 >= words.size()) continue;
    // Unescaped only after the split; a space put back earlier would cut the mount point in two.
    if (words[separator + 1] == kDriveType) volumes.push_back(unescaped(words[4]));
  }
  return volumes;
}

std::vector<std::string> driveVolumes() {
  std::ifstream file("/proc/self/mountinfo");
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  return driveVolumesIn(text.str());
}

std::string standardized(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t slash = path.find('/', at);
    const std::string part =
        path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (part == "..") {
      // ".." at the top has nothing to remove and is dropped: "/../a/./b//../c/" becomes "/a/c".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

bool isOnDrive(const std::string& path, const std::vector<std::string>& volumes) {
  const std::string item = standardized(path);
  for (const std::string& volume : volumes)
    if (within(item, standardized(volume))) return true;
  return false;
}

bool isDriveRoot(const std::string& path, const std::vector<std::string>& volumes) {
  const std::string item = standardized(path);
  for (const std::string& volume : volumes)
    if (item == standardized(volume)) return true;
  return false;
}

}  // namespace glimmark
