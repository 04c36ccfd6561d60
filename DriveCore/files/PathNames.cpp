/*
 * Cuts, joins and normalises slash-separated paths as text, without asking whether anything exists
 * at them. The functions that return a string_view point into the caller's text, so that text must
 * outlive the result. Only standardized() asks the system for something, namely the working folder
 * when the path is relative.
 */
#include "DriveCore/files/PathNames.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace drive::path_names {

std::string_view extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // Only the last dot counts: "a.tar.gz" gives "gz".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot + 1);
}

std::string_view withoutExtension(std::string_view name) {
  std::string_view ext = extension(name);
  // The extra 1 is the dot: "b.txt" has 5 characters and its extension 3, so the first 5 - 3 - 1 =
  // 1 are kept, "b".
  return ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
}

std::string_view lastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  // The size test keeps the root as "/", since cutting after its slash would leave an empty name.
  if (slash == std::string_view::npos || path.size() == 1) return path;
  return path.substr(slash + 1);
}

std::string parentOf(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string joined(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string standardized(std::string_view path) {
  std::string absolute;
  if (path.empty() || path.front() != '/') {
    std::vector<char> buffer(PATH_MAX);
    if (getcwd(buffer.data(), buffer.size()) != nullptr) absolute = buffer.data();
    absolute += '/';
  }
  absolute += path;
  std::vector<std::string_view> parts;
  // The parts are views into `absolute`, which must stay unchanged until the result is built.
  std::string_view rest = absolute;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." at the root has nothing to drop and is ignored: "/../a" gives "/a".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string result;
  for (auto part : parts) {
    result += '/';
    result += part;
  }
  return result.empty() ? "/" : result;
}

// The length 2 is spelled out because a plain literal would end at the NUL and the search would
// miss it.
bool isPlainComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace drive::path_names
