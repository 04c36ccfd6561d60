// Published known-answer vectors through the key code's OpenSSL wrappers.
#include <gtest/gtest.h>

#include <string>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/keys/CryptoPrimitives.h"

namespace drive {
namespace {

// Malformed hex throws from value(), so a mistyped vector fails the test instead of passing as
// empty bytes.
Bytes hex(std::string_view text) { return dataFromHex(text).value(); }
SecretBytes secret(const Bytes& bytes) { return SecretBytes(bytes.begin(), bytes.end()); }

// The end is excluded: range(0xb0, 0x100) gives 80 bytes, the last 0xff. The counter is an int
// because a byte could never reach 0x100.
Bytes range(int from, int to) {
  Bytes bytes;
  for (int b = from; b < to; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
  return bytes;
}

// Copies nothing, so the bytes must outlive the view. The explicit size keeps zero bytes, which
// salts and infos here contain.
std::string_view view(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Inputs are raw bytes; okm is the expected output in hex, two digits for each of the length
// bytes.
struct HkdfCase {
  const char* name;
  Bytes ikm, salt, info;
  std::size_t length;
  const char* okm;
};

TEST(Hkdf, MatchesRfc5869Cases1To3) {
  // HKDF builds its output from 32-byte SHA-256 blocks. 42 bytes take one block and 10 bytes of a
  // second; 82 take two and 18 bytes of a third, so the chaining and the cut at the end are both
  // covered.
  const HkdfCase cases[] = {
      {"case 1", Bytes(22, 0x0b), range(0x00, 0x0d), range(0xf0, 0xfa), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"case 2", range(0x00, 0x50), range(0x60, 0xb0), range(0xb0, 0x100), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e"
       "590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"case 3 (empty salt and info)",
       Bytes(22, 0x0b),
       {},
       {},
       42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const HkdfCase& c : cases) {
    const SecretBytes okm =
        crypto::hkdfSha256(c.ikm.data(), c.ikm.size(), view(c.salt), view(c.info), c.length);
    EXPECT_EQ(hexString(okm.data(), okm.size()), c.okm) << c.name;
  }
}

TEST(AesGcm, MatchesGcmSpecificationCases13_14_16) {
  // The tag is the last 16 bytes of sealed. Case 13 has no plaintext, so its sealed value is the
  // tag alone; case 16 has 60 bytes of plaintext and so 76 sealed.
  const struct {
    int number;
    const char *key, *nonce, *plain, *aad, *sealed;  // sealed: ciphertext then tag
  } cases[] = {
      {13, "0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {14, "0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "00000000000000000000000000000000", "",
       "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {16, "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
       "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
       "49a6b525b16aedf5aa0de657ba637b39",
       "feedfacedeadbeeffeedfacedeadbeefabaddad2",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10"
       "56828838c5f61e6393ba7a0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& c : cases) {
    const SymmetricKey key(secret(hex(c.key)));
    GcmNonce nonce;
    const Bytes nonceBytes = hex(c.nonce);
    // This copy has no bound of its own: each row's nonce must be exactly 12 bytes, 24 hex digits,
    // to fill the array.
    std::copy(nonceBytes.begin(), nonceBytes.end(), nonce.begin());
    const Bytes plain = hex(c.plain), aad = hex(c.aad), sealed = hex(c.sealed);

    EXPECT_EQ(hexString(crypto::aesGcmSeal(key, nonce, aad.data(), aad.size(), plain.data(),
                                           plain.size())),
              c.sealed)
        << "case " << c.number;
    EXPECT_EQ(crypto::aesGcmOpen(key, nonce, aad.data(), aad.size(), sealed.data(), sealed.size()),
              plain)
        << "case " << c.number;

    Bytes tampered = sealed;
    // The last byte belongs to the tag, so this works for case 13 too, which has no ciphertext to
    // change.
    tampered.back() ^= 0x01;
    EXPECT_THROW(
        crypto::aesGcmOpen(key, nonce, aad.data(), aad.size(), tampered.data(), tampered.size()),
        CryptoError)
        << "case " << c.number;
  }
}

TEST(AesGcm, RefusesKeysThatAreNot256Bits) {
  const GcmNonce nonce{};
  const Bytes plain(16, 0);
  // 16 bytes would be a valid AES-128 key, yet it is refused like the odd lengths.
  for (std::size_t length : {0u, 16u, 31u, 33u}) {
    // Constructing a SymmetricKey of a wrong length succeeds; the length is refused only when the
    // key is used.
    const SymmetricKey key(SecretBytes(length, 1));
    try {
      crypto::aesGcmSeal(key, nonce, nullptr, 0, plain.data(), plain.size());
      ADD_FAILURE() << length << " bytes sealed";
    } catch (const CryptoError& error) {
      EXPECT_EQ(error, CryptoError::badKeyLength());
    }
    // A separate try, so opening is tested whatever sealing did. Opening reports a wrong key
    // length as authenticationFailed, where sealing says badKeyLength. The 16 bytes passed in are
    // as long as a tag with no ciphertext.
    try {
      crypto::aesGcmOpen(key, nonce, nullptr, 0, plain.data(), plain.size());
      ADD_FAILURE() << length << " bytes opened";
    } catch (const CryptoError& error) {
      EXPECT_EQ(error, CryptoError::authenticationFailed());
    }
  }
}

}  // namespace
}  // namespace drive
