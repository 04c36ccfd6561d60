/*
 * Gives the process its own copy of the mount table, cuts it off from the original, then reads the
 * table and detaches the mounts that belong to others. The cut must come first, or the unmounts
 * could spread back to the namespace they were copied from.
 */
#include "tests/support/OwnMounts.h"

#include <sched.h>
#include <sys/mount.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace testing_support {
namespace {

// /proc/self/mountinfo writes a space, a tab, a newline and a backslash as \ooo.
std::string unescaped(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // "\040" becomes 4 * 8 = 32, a space; a backslash without three characters after it is kept as
    // it stands.
    if (field[i] == '\\' && i + 3 < field.size() &&
        std::isdigit(static_cast<unsigned char>(field[i + 1]))) {
      out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool below(const std::string& path, const std::string& folder) {
  // The slash check keeps "/tmpfoo" from counting as below "/tmp"; the folder itself does not
  // count either.
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

}  // namespace

bool enterOwnMountNamespace(std::string* why) {
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    if (why) *why = std::string("no mount namespace of its own here: ") + std::strerror(errno);
    return false;
  }
  // A trailing slash has to go, since below() expects the separator right after the folder's name.
  std::string temporary = std::filesystem::temp_directory_path().lexically_normal().string();
  while (temporary.size() > 1 && temporary.back() == '/') temporary.pop_back();
  std::vector<std::string> others;
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    // "36 35 98:0 /root /point options [optional fields] - type source super-options"
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    // The number of optional fields varies, so the type is found after the dash, not by position.
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream rest(line.substr(dash + 3));
    std::string type;
    rest >> type;
    point = unescaped(point);
    if (type.rfind("fuse", 0) == 0 || below(point, temporary)) others.push_back(point);
  }
  // The deepest first: detaching a parent takes its children along, and then theirs fail.
  for (auto it = others.rbegin(); it != others.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  return true;
}

}  // namespace testing_support
