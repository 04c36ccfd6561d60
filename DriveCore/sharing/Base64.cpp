/*
 * Turns bytes into base64 text and back through one encoder and one decoder, both templates over
 * the output container, so secrets are written straight into their own types. The public functions
 * choose alphabet and padding; decoding looks each character up in a reverse table built once per
 * alphabet. dataFromBase64 strips and checks "=" itself, since decode takes unpadded text only.
 */
#include "DriveCore/sharing/Base64.h"

#include <array>

namespace drive {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURL =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

template <class Out>
void encode(const std::uint8_t* data, std::size_t size, std::string_view alphabet, bool pad,
            Out& out) {
  // Room for the padded length, rounded up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8
  // characters.
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t v =
        (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  const std::size_t rest = size - i;
  if (rest == 0) return;
  // One left-over byte fills two characters, two bytes fill three, with zero bits at the end: 0x4D
  // becomes "TQ", or "TQ==" when padded.
  std::uint32_t v = std::uint32_t{data[i]} << 16;
  if (rest == 2) v |= std::uint32_t{data[i + 1]} << 8;
  out.push_back(alphabet[(v >> 18) & 63]);
  out.push_back(alphabet[(v >> 12) & 63]);
  if (rest == 2) out.push_back(alphabet[(v >> 6) & 63]);
  if (pad) {
    out.push_back('=');
    if (rest == 1) out.push_back('=');
  }
}

std::array<int, 256> table(std::string_view alphabet) {
  std::array<int, 256> values;
  // -1 marks every byte outside the alphabet, "=" included.
  values.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  }
  return values;
}

// Decodes unpadded text over one alphabet; false for any text that is not the one
// canonical encoding of its bytes.
template <class Out>
bool decode(std::string_view text, const std::array<int, 256>& values, Out& out) {
  // A single left-over character carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return false;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = values[static_cast<unsigned char>(c)];
    if (v < 0) return false;
    // Bits already written are not cleared; they shift out at the top, and only the low `count`
    // bits are still unread. For "TQ", count reaches 12, 0x4D is written and 4 zero bits remain.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xff));
    }
  }
  // Left-over bits (2 or 4) must be zero: otherwise two texts would give the same bytes.
  return (bits & ((1u << count) - 1)) == 0;
}

const std::array<int, 256>& standardTable() {
  static const std::array<int, 256> values = table(kStandard);
  return values;
}
const std::array<int, 256>& urlTable() {
  static const std::array<int, 256> values = table(kURL);
  return values;
}

}  // namespace

std::string base64URL(const std::uint8_t* data, std::size_t size) {
  std::string out;
  encode(data, size, kURL, false, out);
  return out;
}

SecretString secretBase64URL(const SecretBytes& bytes) {
  SecretString out;
  encode(bytes.data(), bytes.size(), kURL, false, out);
  return out;
}

std::optional<Bytes> dataFromBase64URL(std::string_view text) {
  Bytes out;
  if (!decode(text, urlTable(), out)) return std::nullopt;
  return out;
}

std::optional<SecretBytes> secretFromBase64URL(std::string_view text) {
  SecretBytes out;
  if (!decode(text, urlTable(), out)) return std::nullopt;
  return out;
}

std::string base64(const std::uint8_t* data, std::size_t size) {
  std::string out;
  encode(data, size, kStandard, true, out);
  return out;
}

std::optional<Bytes> dataFromBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // Takes off at most two "="; a third stays in the body, where decode refuses it.
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  Bytes out;
  const std::string_view body = text.substr(0, text.size() - padding);
  // "xx==" holds one byte, "xxx=" two; any other padded shape is not base64.
  if (padding > 0 && body.size() % 4 != 4 - padding) return std::nullopt;
  if (!decode(body, standardTable(), out)) return std::nullopt;
  return out;
}

}  // namespace drive
