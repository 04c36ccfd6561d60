// The commands of the file manager's context menu: the app's URLs for an item, and keeping or
// no longer keeping the selected items, which the extension does itself where it can and
// otherwise leaves to the app. Plain functions over the caller's hooks; the caller's thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace glimmark {

inline constexpr const char* kScheme = "dodadoruder";
// A file at least this large is kept only after the app has weighed the room left.
inline constexpr unsigned long long kKeepLimit = 1ull << 30;

// `bytes` with every byte outside the unreserved set (letters, digits, "-", ".", "_", "~")
// written as "%" and two upper-case hexadecimal digits.
std::string percentEncoded(const std::string& bytes);
// "dodadoruder://<action>?path=<the item's path, percent-encoded>".
std::string appURL(const std::string& action, const std::string& path);

// What the commands need of their surroundings.
struct CommandHooks {
  // Hands a URL to the app; waits for nothing.
  std::function<void(const std::string& url)> open;
  // Updates the item's badge now (and watches it when it is coming down).
  std::function<void(const std::string& path)> updateBadge;
  // Updates the item's badge again a few times over the next minute.
  std::function<void(const std::string& path)> updateBadgeLater;
};

// Opens the app's URL for `action` with the first of `selection`; nothing when it is empty.
void openAppAction(const std::string& action, const std::vector<std::string>& selection,
                   const CommandHooks& hooks);

// Keeps (`on`) or stops keeping every selected item, in order. A folder, a file of
// kKeepLimit bytes or more, and every failed set or removal (but the removal of a mark that
// was not there) go to the app through the "keep" or "unkeep" URL, with later badge updates;
// every item's badge is updated at once.
void setKeeping(bool on, const std::vector<std::string>& selection, const CommandHooks& hooks);

}  // namespace glimmark
