/*
 * Looks for control characters first, then takes the key word by word between slashes.
 */
#include "DriveCore/stores/ObjectKeyCheck.h"

#include <string_view>


namespace drive {

void checkObjectKey(const std::string& key) {
  auto refuse = [] { throw invalidObjectKey(); };
  for (unsigned char c : key)
    if (c < 0x20 || c == 0x7f) refuse();
  std::string_view rest(key);
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view word = rest.substr(0, slash);
    // The keys "", "/a", "a//b" and "a/" each yield an empty word.
    if (word.empty() || word == "." || word == "..") refuse();
    if (slash == std::string_view::npos) return;
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace drive
