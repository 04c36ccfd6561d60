#include "DriveCore/space/SpaceWords.h"

namespace drive {
namespace {

std::string grouped(std::int64_t count) {
  std::string digits = std::to_string(count < 0 ? -(count + 1) + 1ull : static_cast<unsigned long long>(count));
  std::string out;
  for (std::size_t at = 0; at < digits.size(); ++at) {
    if (at > 0 && (digits.size() - at) % 3 == 0) out += ',';
    out += digits[at];
  }
  return count < 0 ? "-" + out : out;
}

std::string counted(const std::string& number, std::int64_t count, const std::string& word,
                    const std::optional<std::string>& plural) {
  if (count == 1) return "1 " + word;
  return number + " " + (plural ? *plural : word + "s");
}

}  // namespace

std::string countText(std::int64_t count, const std::string& word, const std::optional<std::string>& plural) {
  return counted(grouped(count), count, word, plural);
}

std::string plainCountText(std::int64_t count, const std::string& word,
                           const std::optional<std::string>& plural) {
  return counted(std::to_string(count), count, word, plural);
}

}  // namespace drive
