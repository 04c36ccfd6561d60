// Published known-answer vectors through our OpenSSL wrappers.
#include <gtest/gtest.h>

#include <string>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/keys/CryptoPrimitives.h"

namespace drive {
namespace {

Bytes hex(std::string_view text) { return dataFromHex(text).value(); }

Bytes range(int from, int to) {
  Bytes bytes;
  for (int b = from; b < to; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
  return bytes;
}

std::string_view view(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

struct HkdfCase {
  const char* name;
  Bytes ikm, salt, info;
  std::size_t length;
  const char* okm;
};

TEST(Hkdf, MatchesRfc5869Cases1To3) {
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
    EXPECT_EQ(hexString(crypto::hkdfSha256(c.ikm, view(c.salt), view(c.info), c.length)), c.okm)
        << c.name;
  }
}

TEST(HmacSha256, MatchesRfc4231Cases1To7) {
  const Bytes longKey(131, 0xaa);
  const struct {
    Bytes key;
    std::string data;
    const char* mac;  // case 5 is published truncated to 128 bits
  } cases[] = {
      {Bytes(20, 0x0b), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {bytesOf("Jefe"), "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(20, 0xaa), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {range(0x01, 0x1a), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {Bytes(20, 0x0c), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {longKey, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {longKey,
       "This is a test using a larger than block-size key and a larger than block-size data. The "
       "key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  int number = 1;
  for (const auto& c : cases) {
    auto mac = crypto::hmacSha256(c.key, reinterpret_cast<const std::uint8_t*>(c.data.data()),
                                  c.data.size());
    const std::string expected = c.mac;
    EXPECT_EQ(hexString(mac.data(), mac.size()).substr(0, expected.size()), expected)
        << "case " << number;
    ++number;
  }
}

TEST(AesGcm, MatchesGcmSpecificationCases13_14_16) {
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
    const SymmetricKey key(hex(c.key));
    GcmNonce nonce;
    const Bytes nonceBytes = hex(c.nonce);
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
  for (std::size_t length : {0u, 16u, 31u, 33u}) {
    const SymmetricKey key(Bytes(length, 1));
    try {
      crypto::aesGcmSeal(key, nonce, nullptr, 0, plain.data(), plain.size());
      ADD_FAILURE() << length << " bytes sealed";
    } catch (const CryptoError& error) {
      EXPECT_EQ(error, CryptoError::badKeyLength());
    }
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
