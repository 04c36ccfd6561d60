/*
 * Turns a 32-byte secret into a code a person can type and back again, and derives labelled keys
 * from it. Going out, the key is written in base 32, the symbols of recoveryCheck are appended and
 * the whole is cut into groups; coming back, the text is normalized, measured, decoded and checked
 * before a key is built. The base-32 templates serve both wiping and plain containers, so the
 * public functions and the key's own path share one implementation. Text to be decoded must
 * already be upper case, which normalizeRecoveryCode sees to.
 */
#include "DriveCore/keys/MasterKey.h"

#include <openssl/crypto.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <array>
#include <vector>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Sha256.h"
#include "DriveCore/common/Utf8.h"
#include "DriveCore/keys/CryptoLabels.h"
#include "DriveCore/keys/CryptoPrimitives.h"

namespace drive {
namespace {

// 256 key bits fill 51 symbols of 5 bits and leave one bit, which takes a 52nd symbol together
// with four zero bits.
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

template <class T>
using WipingVector = std::vector<T, WipingAllocator<T>>;

// Full (locale-independent) Unicode upper-casing; invalid UTF-8 becomes U+FFFD, which later
// fails as a character outside the alphabet. Every buffer on the way is wiped: the text is a
// typed recovery code.
SecretString upperCased(std::string_view text) {
  SecretString upper;
  upper.reserve(text.size());
  // ASCII keeps its length in upper case, so the reserved space is enough and ICU is not needed.
  if (isAscii(text)) {
    for (char c : text)
      upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    return upper;
  }
  // U+FFFD in UTF-8. A failed conversion returns this text of 3 bytes, so fromRecoveryCode rejects
  // it by its length like any other wrong code.
  const SecretString failed("\xEF\xBF\xBD");
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // Called without a buffer, ICU only measures. The overflow status is then the expected outcome,
  // and it must be reset before the real call because ICU functions do nothing when they are
  // handed a failing status.
  u_strFromUTF8WithSub(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                       nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return failed;
  // One unit more than measured leaves room for the terminating zero.
  WipingVector<UChar> utf16(static_cast<std::size_t>(length) + 1);
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return failed;

  // Upper-casing may lengthen the text ("ß" becomes "SS"); ICU says by how much.
  status = U_ZERO_ERROR;
  int32_t upperLength = u_strToUpper(nullptr, 0, utf16.data(), length, "", &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return failed;
  WipingVector<UChar> upper16(static_cast<std::size_t>(upperLength) + 1);
  status = U_ZERO_ERROR;
  upperLength = u_strToUpper(upper16.data(), static_cast<int32_t>(upper16.size()), utf16.data(),
                             length, "", &status);
  if (U_FAILURE(status)) return failed;

  status = U_ZERO_ERROR;
  int32_t utf8Length = 0;
  u_strToUTF8(nullptr, 0, &utf8Length, upper16.data(), upperLength, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return failed;
  WipingVector<char> utf8(static_cast<std::size_t>(utf8Length) + 1);
  status = U_ZERO_ERROR;
  u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &utf8Length, upper16.data(),
              upperLength, &status);
  if (U_FAILURE(status)) return failed;
  upper.append(std::string_view(utf8.data(), static_cast<std::size_t>(utf8Length)));
  return upper;
}

// Base 32 into any text that can grow by push_back (plain or wiping).
template <class Text>
void base32EncodeInto(const std::uint8_t* data, std::size_t size, Text& text) {
  // Rounds up to whole symbols: 32 bytes give (256 + 4) / 5 = 52.
  text.reserve(text.size() + (size * 8 + 4) / 5);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // At most 4 bits wait here when 8 more arrive, so 12 bits matter at most; older ones drift
    // upward and are masked off or shifted out.
    buffer = (buffer << 8) | data[i];
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      text.push_back(kBase32Alphabet[(buffer >> bits) & 0x1f]);
    }
  }
  // Moves the leftover bits to the top of a last symbol. After 32 bytes one bit is left and is
  // shifted by 4, so the 52nd symbol is "0" or "G".
  if (bits > 0) text.push_back(kBase32Alphabet[(buffer << (5 - bits)) & 0x1f]);
  // The accumulator held key bits.
  secureWipe(&buffer, sizeof buffer);
}

// Base-32 decoding into any byte vector (plain or wiping); false at a character outside the
// alphabet.
template <class Out>
bool base32DecodeInto(std::string_view text, Out& bytes) {
  bytes.reserve(text.size() * 5 / 8);
  std::uint32_t buffer = 0;
  int bits = 0;
  bool valid = true;
  for (char c : text) {
    // The cast matters where char is signed: a byte from 0x80 up would otherwise be a negative
    // index.
    int value = kBase32Values[static_cast<unsigned char>(c)];
    if (value < 0) {
      // Leaves the loop instead of returning, so that the accumulator is still wiped. Bytes
      // decoded so far stay in `bytes`, and the caller must discard them.
      valid = false;
      break;
    }
    buffer = (buffer << 5) | static_cast<std::uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      // The cast cuts off the bits of bytes already written. 52 symbols hold 260 bits, which give
      // 32 bytes with 4 bits left over.
      bytes.push_back(static_cast<std::uint8_t>(buffer >> bits));
    }
  }
  secureWipe(&buffer, sizeof buffer);
  return valid;
}

}  // namespace

MasterKey::MasterKey(SecretBytes data) : data_(std::move(data)) {
  // Measures the member, since the parameter has already been moved from.
  if (data_.size() != kSize) throw CryptoError::badKeyLength();
}

MasterKey MasterKey::generate() { return MasterKey(crypto::randomSecret(kSize)); }

// The same key and label give the same result on every call, so changing a label or the salt would
// lose access to whatever was encrypted under the old derived key.
SymmetricKey MasterKey::derive(std::string_view label) const {
  return SymmetricKey(crypto::hkdfSha256(data_.data(), data_.size(), labels::kDerivationSalt, label,
                                         SymmetricKey::kSize));
}

SecretString MasterKey::recoveryCode() const {
  SecretString symbols;
  base32EncodeInto(data_.data(), data_.size(), symbols);
  symbols.append(recoveryCheck(data_));
  SecretString code;
  code.reserve(symbols.size() + symbols.size() / kGroup);
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    // 56 symbols get 13 hyphens: one before each group except the first.
    if (i > 0 && i % kGroup == 0) code.push_back('-');
    code.push_back(symbols.view()[i]);
  }
  return code;
}

MasterKey MasterKey::fromRecoveryCode(std::string_view typed) {
  const SecretString code = normalizeRecoveryCode(typed);
  // Has to come before the substr calls, which split the text at symbol 52. The size counts bytes,
  // so a character outside ASCII counts more than once.
  if (code.size() != kKeySymbols + kCheckSymbols) throw CryptoError::badRecoveryCode();
  SecretBytes decoded;
  if (!base32DecodeInto(code.view().substr(0, kKeySymbols), decoded) || decoded.size() < kSize)
    throw CryptoError::badRecoveryCode();
  decoded.resize(kSize);
  // Recomputes the check from the decoded bytes. The typed check has been normalized too, so an O
  // typed for a 0 is accepted there as well.
  if (recoveryCheck(decoded) != code.view().substr(kKeySymbols))
    throw CryptoError::badRecoveryCode();
  return MasterKey(std::move(decoded));
}

bool operator==(const MasterKey& a, const MasterKey& b) {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the sizes must match first;
  // its time does not depend on where the bytes differ.
  return a.data_.size() == b.data_.size() &&
         CRYPTO_memcmp(a.data_.data(), b.data_.data(), a.data_.size()) == 0;
}

std::string base32Encode(const Bytes& bytes) {
  std::string text;
  base32EncodeInto(bytes.data(), bytes.size(), text);
  return text;
}

std::optional<Bytes> base32Decode(std::string_view text) {
  Bytes bytes;
  // A bad character discards the partly filled vector; empty text gives an empty result, not none.
  if (!base32DecodeInto(text, bytes)) return std::nullopt;
  return bytes;
}

SecretString normalizeRecoveryCode(std::string_view typed) {
  // Upper-casing comes first, so the switch needs only the capital look-alikes.
  const SecretString upper = upperCased(typed);
  SecretString code;
  code.reserve(upper.size());
  for (char c : upper.view()) {
    switch (c) {
      case 'O':
        code.push_back('0');
        break;
      case 'I':
      case 'L':
        code.push_back('1');
        break;
      case '-':
      case ' ':
      case '\n':
      case '\t':
        break;
      default:
        code.push_back(c);
    }
  }
  return code;
}

std::string recoveryCheck(const SecretBytes& key) {
  Sha256 hash;
  hash.update(labels::kRecoveryCheck.data(), labels::kRecoveryCheck.size());
  hash.update(key.data(), key.size());
  const Sha256Digest digest = hash.finish();
  // 24 bits are encoded and the first 20 kept: 16 from the digest and 4 zeros. Digest bytes FF FF
  // give "ZZZG", and the fourth symbol can only be "0" or "G".
  return base32Encode(Bytes{digest[0], digest[1], 0}).substr(0, kCheckSymbols);
}

}  // namespace drive
