/*
 * Splits a code at its dashes and joins the groups again in lines of near-equal length.
 */
#include "Brevanto/setup/RecoveryCodeText.h"

#include <vector>

namespace brevanto {

drive::SecretString RecoveryCodeText::lines(std::string_view code) {
  std::vector<std::string_view> groups;
  std::size_t start = 0;
  while (start <= code.size()) {
    const std::size_t dash = code.find('-', start);
    const std::size_t end = dash == std::string_view::npos ? code.size() : dash;
    // Empty groups from doubled or outer dashes are dropped.
    if (end > start) groups.push_back(code.substr(start, end - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  const std::size_t n = groups.size();
  if (n <= 5) return code;
  // Both divisions round up: 11 groups give 15 / 5 = 3 lines and 13 / 3 = 4 per line, so 4, 4 and
  // 3, not 5, 5 and 1.
  const std::size_t lineCount = (n + 4) / 5;
  const std::size_t perLine = (n + lineCount - 1) / lineCount;
  drive::SecretString out;
  out.reserve(code.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out.push_back(i % perLine == 0 ? '\n' : '-');
    out.append(groups[i]);
  }
  return out;
}

drive::SecretString RecoveryCodeText::shown(std::string_view code) {
  return code.empty() ? drive::SecretString("Not available") : lines(code);
}

}  // namespace brevanto
