/*
 * Writes bytes as hex through one digit table, high four bits first, and reads hex back through
 * digitValue. dataFromHex joins the digits in that same order, so it returns the bytes that
 * hexString was given.
 */
#include "DriveCore/common/Hex.h"

namespace drive {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// The value 0 to 15 of a digit in either case, or -1 for other characters: 'b' gives 98 - 97 + 10
// = 11.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<std::string> hexPairs(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> pairs;
  pairs.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    pairs.push_back({kDigits[data[i] >> 4], kDigits[data[i] & 0x0f]});
  }
  return pairs;
}

std::vector<std::string> hexPairs(const Bytes& bytes) { return hexPairs(bytes.data(), bytes.size()); }

std::string hexString(const std::uint8_t* data, std::size_t size) {
  std::string text(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    text[2 * i] = kDigits[data[i] >> 4];
    text[2 * i + 1] = kDigits[data[i] & 0x0f];
  }
  return text;
}

std::optional<Bytes> dataFromHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes bytes(text.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    int high = digitValue(text[2 * i]);
    int low = digitValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "a7" gives 10 << 4 | 7 = 167.
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bytes;
}

}  // namespace drive
