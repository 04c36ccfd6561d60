/*
 * Carries out menu commands by changing the keep attribute directly or by handing the app a URL.
 * setKeeping treats items one by one, so a failure on one does not stop the rest, and turns each
 * failure into a URL plus delayed badge updates. Hooks that are empty are skipped.
 */
#include "FinderExtension/Commands.h"

#include <sys/stat.h>

#include <cerrno>

#include "FinderExtension/Attributes.h"

namespace glimmark {

std::string percentEncoded(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (char c : bytes) {
    // A plain char may be negative, and shifting that would index outside kHex; as unsigned, 0xC3
    // gives "%C3".
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::string appURL(const std::string& action, const std::string& path) {
  return std::string(kScheme) + "://" + action + "?path=" + percentEncoded(path);
}

void openAppAction(const std::string& action, const std::vector<std::string>& selection,
                   const CommandHooks& hooks) {
  if (selection.empty()) return;
  if (hooks.open) hooks.open(appURL(action, selection.front()));
}

void setKeeping(bool on, const std::vector<std::string>& selection, const CommandHooks& hooks) {
  for (const std::string& path : selection) {
    int failure = 0;
    if (on) {
      struct stat info {};
      // Unreadable values skip the size check: the engine refuses what it cannot keep.
      if (lstat(path.c_str(), &info) == 0 &&
          (S_ISDIR(info.st_mode) || static_cast<unsigned long long>(info.st_size) >= kKeepLimit)) {
        // No call failed here: the code only sends the item down the same path to the app as a
        // refused set. lstat looks at a link itself, so a link to a folder does not count as one.
        failure = EPERM;
      } else {
        failure = setKeepAttribute(path);
      }
    } else {
      failure = removeKeepAttribute(path);
      if (failure == ENODATA) failure = 0;  // nothing to stop keeping
    }
    if (failure != 0) {
      if (hooks.open) hooks.open(appURL(on ? "keep" : "unkeep", path));
      if (hooks.updateBadgeLater) hooks.updateBadgeLater(path);
    }
    if (hooks.updateBadge) hooks.updateBadge(path);
  }
}

}  // namespace glimmark
