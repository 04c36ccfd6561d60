// The two base64 forms of the sharing and people code: base64url without "=" for byte
// strings that travel (links, bearer tokens, manifests), and standard base64 with "=" for
// byte strings inside our own JSON files. The decoders are strict: each byte string has one
// text, so a token or key cannot arrive in two spellings. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "DriveCore/common/Bytes.h"
#include "DriveCore/common/SecretBytes.h"

namespace drive {

// RFC 4648 section 5 without padding: "-" and "_" for "+" and "/", no "=".
std::string base64URL(const std::uint8_t* data, std::size_t size);
inline std::string base64URL(const Bytes& bytes) { return base64URL(bytes.data(), bytes.size()); }
inline std::string base64URL(const SecretBytes& bytes) {
  return base64URL(bytes.data(), bytes.size());
}
// The same text in wiping memory, for secrets (a link's secret, a bearer token).
SecretString secretBase64URL(const SecretBytes& bytes);

// The bytes of a base64url text, or none when it is not the canonical text of some bytes:
// a character outside the url alphabet ("=", "+", "/", blanks and line breaks included), a
// length of 4n+1, or unused trailing bits that are not zero. The empty text is no bytes.
std::optional<Bytes> dataFromBase64URL(std::string_view text);
std::optional<SecretBytes> secretFromBase64URL(std::string_view text);

// RFC 4648 section 4 with "=" padding.
std::string base64(const std::uint8_t* data, std::size_t size);
inline std::string base64(const Bytes& bytes) { return base64(bytes.data(), bytes.size()); }
// Standard base64 with its padding required; none for anything else (as for base64url).
std::optional<Bytes> dataFromBase64(std::string_view text);

}  // namespace drive
