#include "DriveCore/keys/MasterKey.h"

#include <openssl/crypto.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <array>
#include <vector>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Sha256.h"
#include "DriveCore/keys/CryptoLabels.h"
#include "DriveCore/keys/CryptoPrimitives.h"

namespace drive {
namespace {

constexpr std::size_t kKeySymbols = 52;
constexpr std::size_t kCheckSymbols = 4;
constexpr std::size_t kGroup = 4;

// Symbol value of each byte, or -1; built at compile time, so there is no first-use race.
constexpr std::array<int, 256> kBase32Values = [] {
  std::array<int, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < kBase32Alphabet.size(); ++i) {
    values[static_cast<unsigned char>(kBase32Alphabet[i])] = static_cast<int>(i);
  }
  return values;
}();

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 0x7f) return false;
  }
  return true;
}

// Full (locale-independent) Unicode upper-casing; invalid UTF-8 becomes U+FFFD, which later
// fails as a character outside the alphabet.
std::string upperCased(std::string_view text) {
  if (isAscii(text)) {
    std::string upper(text);
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
  }
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                       nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return "\xEF\xBF\xBD";
  std::vector<UChar> utf16(static_cast<std::size_t>(length) + 1);
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return "\xEF\xBF\xBD";

  // Upper-casing may lengthen the text ("ß" becomes "SS"); ICU says by how much.
  status = U_ZERO_ERROR;
  int32_t upperLength = u_strToUpper(nullptr, 0, utf16.data(), length, "", &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return "\xEF\xBF\xBD";
  std::vector<UChar> upper(static_cast<std::size_t>(upperLength) + 1);
  status = U_ZERO_ERROR;
  upperLength = u_strToUpper(upper.data(), static_cast<int32_t>(upper.size()), utf16.data(), length,
                             "", &status);
  if (U_FAILURE(status)) return "\xEF\xBF\xBD";

  status = U_ZERO_ERROR;
  int32_t utf8Length = 0;
  u_strToUTF8(nullptr, 0, &utf8Length, upper.data(), upperLength, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return "\xEF\xBF\xBD";
  std::string result(static_cast<std::size_t>(utf8Length) + 1, '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(result.data(), static_cast<int32_t>(result.size()), &utf8Length, upper.data(),
              upperLength, &status);
  if (U_FAILURE(status)) return "\xEF\xBF\xBD";
  result.resize(static_cast<std::size_t>(utf8Length));
  return result;
}

}  // namespace

MasterKey::MasterKey(Bytes data) : data_(std::move(data)) {
  if (data_.size() != kSize) {
    OPENSSL_cleanse(data_.data(), data_.size());
    throw CryptoError::badKeyLength();
  }
}

MasterKey::~MasterKey() { OPENSSL_cleanse(data_.data(), data_.size()); }

MasterKey MasterKey::generate() { return MasterKey(crypto::randomBytes(kSize)); }

SymmetricKey MasterKey::derive(std::string_view label) const {
  return SymmetricKey(
      crypto::hkdfSha256(data_, labels::kDerivationSalt, label, SymmetricKey::kSize));
}

std::string MasterKey::recoveryCode() const {
  const std::string symbols = base32Encode(data_) + recoveryCheck(data_);
  std::string code;
  code.reserve(symbols.size() + symbols.size() / kGroup);
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    if (i > 0 && i % kGroup == 0) code += '-';
    code += symbols[i];
  }
  return code;
}

MasterKey MasterKey::fromRecoveryCode(std::string_view typed) {
  const std::string code = normalizeRecoveryCode(typed);
  if (code.size() != kKeySymbols + kCheckSymbols) throw CryptoError::badRecoveryCode();
  std::optional<Bytes> decoded = base32Decode(std::string_view(code).substr(0, kKeySymbols));
  if (!decoded || decoded->size() < kSize) throw CryptoError::badRecoveryCode();
  decoded->resize(kSize);
  if (recoveryCheck(*decoded) != code.substr(kKeySymbols)) throw CryptoError::badRecoveryCode();
  return MasterKey(std::move(*decoded));
}

bool operator==(const MasterKey& a, const MasterKey& b) {
  return a.data_.size() == b.data_.size() &&
         CRYPTO_memcmp(a.data_.data(), b.data_.data(), a.data_.size()) == 0;
}

std::string base32Encode(const Bytes& bytes) {
  std::string text;
  text.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::uint8_t byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      text += kBase32Alphabet[(buffer >> bits) & 0x1f];
    }
  }
  if (bits > 0) text += kBase32Alphabet[(buffer << (5 - bits)) & 0x1f];
  return text;
}

std::optional<Bytes> base32Decode(std::string_view text) {
  Bytes bytes;
  bytes.reserve(text.size() * 5 / 8);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int value = kBase32Values[static_cast<unsigned char>(c)];
    if (value < 0) return std::nullopt;
    buffer = (buffer << 5) | static_cast<std::uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>(buffer >> bits));
    }
  }
  return bytes;
}

std::string normalizeRecoveryCode(std::string_view typed) {
  const std::string upper = upperCased(typed);
  std::string code;
  code.reserve(upper.size());
  for (char c : upper) {
    switch (c) {
      case 'O':
        code += '0';
        break;
      case 'I':
      case 'L':
        code += '1';
        break;
      case '-':
      case ' ':
      case '\n':
      case '\t':
        break;
      default:
        code += c;
    }
  }
  return code;
}

std::string recoveryCheck(const Bytes& key) {
  Sha256 hash;
  hash.update(labels::kRecoveryCheck.data(), labels::kRecoveryCheck.size());
  hash.update(key);
  const Sha256Digest digest = hash.finish();
  return base32Encode(Bytes{digest[0], digest[1], 0}).substr(0, kCheckSymbols);
}

}  // namespace drive
