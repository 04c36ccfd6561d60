#include "Brevanto/setup/RecoveryCodeText.h"

#include <vector>

namespace brevanto {

std::string RecoveryCodeText::lines(const std::string& code) {
  std::vector<std::string> groups;
  std::size_t start = 0;
  while (start <= code.size()) {
    const std::size_t dash = code.find('-', start);
    const std::size_t end = dash == std::string::npos ? code.size() : dash;
    if (end > start) groups.push_back(code.substr(start, end - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  const std::size_t n = groups.size();
  if (n <= 5) return code;
  const std::size_t lineCount = (n + 4) / 5;
  const std::size_t perLine = (n + lineCount - 1) / lineCount;
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += i % perLine == 0 ? "\n" : "-";
    out += groups[i];
  }
  return out;
}

std::string RecoveryCodeText::shown(const std::string& code) {
  return code.empty() ? "Not available" : lines(code);
}

}  // namespace brevanto
