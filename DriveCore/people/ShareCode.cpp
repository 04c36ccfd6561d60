/*
 * Makes, shows and checks share codes through one filter that upper-cases text and drops all but
 * letters and numbers, so case, blanks and separators do not matter. Only normalise() holds the
 * result to the code's length and alphabet; format() also takes unfinished or wrong input.
 */
#include "DriveCore/people/ShareCode.h"

#include <string>
#include <vector>

#include "DriveCore/common/UnicodeText.h"
#include "DriveCore/keys/CryptoPrimitives.h"

namespace drive {

namespace {

// The letters and numbers of the upper-cased text, one user-perceived character each.
std::vector<std::string> lettersAndNumbers(std::string_view text) {
  std::vector<std::string> kept;
  for (std::string& character : unicode_text::characters(unicode_text::uppercased(text))) {
    if (unicode_text::isLetter(character) || unicode_text::isNumber(character))
      kept.push_back(std::move(character));
  }
  return kept;
}

}  // namespace

std::string ShareCode::make() {
  std::string code;
  while (code.size() < length) {
    Bytes batch = crypto::randomBytes(32);
    for (std::uint8_t byte : batch) {
      // 240 = 8 * 30: rejecting the top bytes keeps every character equally likely.
      if (byte >= 240) continue;
      // A batch usually has more usable bytes than the code needs. Byte 65, for example, gives 65
      // % 30 = 5, the letter F.
      if (code.size() == length) break;
      code.push_back(alphabet[byte % alphabet.size()]);
    }
  }
  return format(code);
}

std::string ShareCode::format(std::string_view text) {
  std::vector<std::string> kept = lettersAndNumbers(text);
  std::string shown;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // The separator goes before characters 4, 8 and so on, so none leads or trails: five
    // characters show as "ABCD-E".
    if (i > 0 && i % 4 == 0) shown.push_back('-');
    shown += kept[i];
  }
  return shown;
}

std::optional<std::string> ShareCode::normalise(std::string_view text) {
  std::vector<std::string> kept = lettersAndNumbers(text);
  if (kept.size() != length) return std::nullopt;
  std::string code;
  for (const std::string& character : kept) {
    // The size test comes first because a character may take several bytes, as an accented letter
    // does; its first byte alone must not be looked up.
    if (character.size() != 1 || alphabet.find(character[0]) == std::string_view::npos)
      return std::nullopt;
    code += character;
  }
  return code;
}

}  // namespace drive
