// Share codes, person keys, sealed messages, pairing cards and device approval: tables of
// edge cases, and known answers computed independently (golden_vectors.py) so a changed
// label, salt or layout fails here before it makes another computer's boxes unreadable.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/keys/CryptoLabels.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/people/DeviceApproval.h"
#include "DriveCore/people/PeopleCrypto.h"
#include "DriveCore/people/PersonIdentity.h"
#include "DriveCore/people/ShareCode.h"
#include "DriveCore/sharing/Base64.h"

namespace drive {
namespace {

// Gives count consecutive byte values from start, wrapping past 255: span(250, 8) is 250 to 255,
// then 0 and 1. Fixed inputs like these make keys and boxes repeatable, which the known answers
// depend on.
Bytes span(int start, int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(start + i));
  return out;
}
SecretBytes secretSpan(int start, int count) {
  Bytes plain = span(start, count);
  return SecretBytes(plain.begin(), plain.end());
}
// AES-GCM takes a 96-bit nonce, hence the 12 bytes. Fixed nonces suit these tests because the
// sealed result has to come out the same on each run.
GcmNonce nonceSpan(int start) {
  GcmNonce nonce;
  for (int i = 0; i < 12; ++i) nonce[i] = static_cast<std::uint8_t>(start + i);
  return nonce;
}
// A master key is 32 bytes, so starts that are 32 apart, such as 0, 32 and 64, give keys with no
// byte value in common.
MasterKey masterSpan(int start) { return MasterKey(secretSpan(start, 32)); }
std::string hexOf(const Bytes& bytes) { return hexString(bytes.data(), bytes.size()); }

// Returns the kind of the CryptoError thrown, and lets other exceptions through to fail the test.
CryptoError::Kind cryptoFailure(const std::function<void()>& call) {
  try {
    call();
  } catch (const CryptoError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "no CryptoError";
  // No table in these tests expects badKeyLength, so when nothing is thrown the comparison in the
  // caller fails as well as the line above.
  return CryptoError::Kind::badKeyLength;
}

TEST(ShareCodeTest, NormalisesTypedFormsAndRefusesLookAlikes) {
  struct Case {
    const char* typed;
    std::optional<std::string> normal;
    std::string shown;
  };
  // Normalise is strict: it wants exactly 12 characters of the code alphabet once separators are
  // gone. Format judges nothing, because it also has to show a half-typed code: it drops
  // separators, upper-cases and puts a dash after each four characters. So 13 characters give a
  // last group of one, "ABCD-EFGH-JK23-4". The accented letter counts as one character although it
  // takes two bytes, so no dash splits it.
  const Case cases[] = {
      {"abcd-efgh-jk23", "ABCDEFGHJK23", "ABCD-EFGH-JK23"},
      {"ABCD EFGH JK23", "ABCDEFGHJK23", "ABCD-EFGH-JK23"},
      {"abcdefghjk23", "ABCDEFGHJK23", "ABCD-EFGH-JK23"},
      {"abcdefghjk2", std::nullopt, "ABCD-EFGH-JK2"},
      {"abcdefghjk234", std::nullopt, "ABCD-EFGH-JK23-4"},
      {"ABCD-EFGH-JK2O", std::nullopt, "ABCD-EFGH-JK2O"},  // letter O
      {"ABCD-EFGH-JK20", std::nullopt, "ABCD-EFGH-JK20"},  // digit zero
      {"ABCD-EFGH-JK2I", std::nullopt, "ABCD-EFGH-JK2I"},
      {"--", std::nullopt, ""},
      {"ABCD-EFGH-JK2\xC3\xA9", std::nullopt, "ABCD-EFGH-JK2\xC3\x89"},  // é upper-cased
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShareCode::normalise(c.typed), c.normal) << c.typed;
    EXPECT_EQ(ShareCode::format(c.typed), c.shown) << c.typed;
  }
}

TEST(ShareCodeTest, NewCodesAreShownFormsOfValidCodes) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string code = ShareCode::make();
    // Twelve characters and two dashes make 14. This is an ASSERT because the next lines index
    // into the string.
    ASSERT_EQ(code.size(), 14u);
    EXPECT_EQ(code[4], '-');
    EXPECT_EQ(code[9], '-');
    std::optional<std::string> normal = ShareCode::normalise(code);
    ASSERT_TRUE(normal);
    // Normalising and formatting must undo each other for a valid code, so a code can be kept in
    // one form and shown in the other.
    EXPECT_EQ(ShareCode::format(*normal), code);
    seen.insert(code);
  }
  // A set drops duplicates, so a single repeated code among the 200 would make this count smaller.
  EXPECT_EQ(seen.size(), 200u);
}

class GoldenPeople : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream file(std::string(BREVANTO_SOURCE_DIR) + "/tests/people/golden_vectors.txt");
    // A fatal failure in SetUp keeps the test body from running, so a missing file gives this one
    // message instead of a failure for each vector.
    ASSERT_TRUE(file) << "golden_vectors.txt is missing";
    std::string line;
    while (std::getline(file, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      std::string name, value;
      // Fields are split at white space, so a value cannot contain a space, and anything after the
      // second field is ignored. If a name appears twice, the later line wins.
      fields >> name >> value;
      values_[name] = value;
    }
  }
  // A missing name is reported here and then read as an empty string, so the test goes on and its
  // comparison fails too.
  std::string text(const std::string& name) {
    auto found = values_.find(name);
    if (found == values_.end()) ADD_FAILURE() << "no vector " << name;
    return found == values_.end() ? std::string() : found->second;
  }
  // Text that is not valid hex gives empty bytes without a message of its own; the test then fails
  // when it compares or opens them.
  Bytes bytes(const std::string& name) { return dataFromHex(text(name)).value_or(Bytes{}); }
  std::map<std::string, std::string> values_;
};

TEST_F(GoldenPeople, PersonKeysAndSealedMessageAreFixed) {
  PersonIdentity a(masterSpan(0)), b(masterSpan(32));
  EXPECT_EQ(hexOf(a.publicKey()), text("person-public-a"));
  EXPECT_EQ(hexOf(b.publicKey()), text("person-public-b"));
  // The plain seal draws a fresh ephemeral key and nonce each time. This variant takes both from
  // the caller, which is what makes a known answer possible.
  Bytes box = a.sealWith(bytesOf("hello people"), b.publicKey(), labels::kMessagePurpose,
                         secretSpan(0x40, 32), nonceSpan(0x60));
  EXPECT_EQ(hexOf(box), text("seal-a-to-b"));
  // Opens the box from the file and not the one just made. If sealing and opening changed
  // together, a round trip would still pass, but this would not.
  EXPECT_EQ(stringOf(b.open(bytes("seal-a-to-b"), a.publicKey(), labels::kMessagePurpose)),
            "hello people");
}

TEST_F(GoldenPeople, PairingKeyCardAndCodedBoxAreFixed) {
  // The code is given in lower case with mixed separators on purpose: the key has to come from the
  // normalised code, or it would not match the stored one.
  std::optional<SymmetricKey> key = pairKey("abcd efgh-jk23", span(0x70, 16));
  ASSERT_TRUE(key);
  EXPECT_EQ(hexOf(Bytes(key->bytes().begin(), key->bytes().end())), text("pair-key"));
  std::optional<PairCard> card = decodePairCard(text("pair-card-json"));
  ASSERT_TRUE(card);
  // Decoding and encoding again must give the identical text, which also pins the order of the
  // fields and how absent ones are written.
  EXPECT_EQ(encodePairCard(*card), text("pair-card-json"));
  EXPECT_EQ(hexOf(sealPairCardWith(*card, *key, pairHelloLabel(), nonceSpan(0x90))),
            text("pair-hello-box"));
  EXPECT_EQ(openPairCard(bytes("pair-hello-box"), *key, pairHelloLabel()), card);
  Bytes plain = bytesOf("hello people");
  EXPECT_EQ(hexOf(people_crypto::sealBoxWith(*key, nonceSpan(0x10), codedShareLabel(), plain.data(),
                                             plain.size())),
            text("coded-box"));
}

TEST_F(GoldenPeople, BookKeyAndSealAreFixed) {
  // Two labels are at work: one derives the book key from the master key, the other is bound into
  // the seal. A change to the first breaks both vectors, a change to the second only the box.
  SymmetricKey key = masterSpan(0).derive(labels::kPeopleBookKey);
  EXPECT_EQ(hexOf(Bytes(key.bytes().begin(), key.bytes().end())), text("book-key"));
  Bytes plain = bytesOf("{}");
  EXPECT_EQ(hexOf(people_crypto::sealBoxWith(key, nonceSpan(0x20),
                                             people_crypto::bytesOfLabel(labels::kPeopleBookSeal),
                                             plain.data(), plain.size())),
            text("book-box"));
}

TEST_F(GoldenPeople, DevicePledgeCodeAndPassAreFixed) {
  DeviceApproval::Asker asker(secretSpan(0x80, 32), span(0xa0, 16));
  DeviceApproval::Answerer answerer(secretSpan(0xc0, 32));
  EXPECT_EQ(hexOf(asker.pledge()), text("device-pledge"));
  std::string code = text("device-code");
  // The file cannot hold the space in the middle of the code, as fields end at white space, so the
  // separator stored at index 3 is swapped for the space that is shown.
  code[3] = ' ';
  EXPECT_EQ(asker.code(answerer.publicKey()), code);
  // The asker works from its own secret and the answerer's key, the answerer from the pledge and
  // what the asker revealed. Both must arrive at the same code, since people compare the two
  // screens.
  EXPECT_EQ(answerer.code(asker.pledge(), asker.publicKey(), asker.nonce()), code);
  DevicePass pass(SecretString("ABCD-EFGH"), "Drive");
  EXPECT_EQ(hexOf(answerer.sealWith(pass, asker.publicKey(), asker.nonce(), nonceSpan(0xe0))),
            text("device-pass-box"));
  EXPECT_EQ(asker.open(bytes("device-pass-box"), answerer.publicKey()), pass);
}

TEST(X25519Test, Rfc7748KeysAndSharedSecret) {
  const Bytes alicePrivate =
      *dataFromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Bytes bobPrivate =
      *dataFromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  const SecretBytes alice(alicePrivate.begin(), alicePrivate.end());
  const SecretBytes bob(bobPrivate.begin(), bobPrivate.end());
  EXPECT_EQ(hexOf(people_crypto::publicKeyOf(alice)),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hexOf(people_crypto::publicKeyOf(bob)),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  SecretBytes shared = people_crypto::agree(alice, people_crypto::publicKeyOf(bob));
  EXPECT_EQ(hexOf(Bytes(shared.begin(), shared.end())),
            "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // The answerer and asker agree on the same secret from either side.
  EXPECT_EQ(people_crypto::agree(bob, people_crypto::publicKeyOf(alice)), shared);
}

TEST(PersonIdentityTest, SameMasterSameKeyAndFreshBoxes) {
  PersonIdentity a(masterSpan(0)), again(masterSpan(0)), b(masterSpan(32));
  EXPECT_EQ(a.publicKey(), again.publicKey());
  EXPECT_NE(a.publicKey(), b.publicKey());
  Bytes plain = bytesOf("x");
  Bytes one = a.seal(plain, b.publicKey(), "message");
  Bytes two = a.seal(plain, b.publicKey(), "message");
  EXPECT_NE(one, two);
  // A box is 60 bytes longer than its text: 32 for the ephemeral public key, 12 for the nonce and
  // 16 for the GCM tag. One byte of text gives 61.
  EXPECT_EQ(one.size(), 61u);
  EXPECT_EQ(b.open(one, a.publicKey(), "message"), plain);
  EXPECT_EQ(b.open(two, a.publicKey(), "message"), plain);
}

TEST(PersonIdentityTest, RefusesWrongSenderPurposeByteAndShortBoxes) {
  PersonIdentity a(masterSpan(0)), b(masterSpan(32)), c(masterSpan(64));
  Bytes box = a.seal(bytesOf("secret share"), b.publicKey(), "message");
  Bytes changed = box;
  // Byte 50 lies behind the 32-byte ephemeral key at the front of the box, and byte 3 below lies
  // inside it. The two changes cover the sealed part and the key agreement separately.
  changed[50] ^= 1;
  Bytes changedKey = box;
  changedKey[3] ^= 1;
  // Sealing an empty text works and gives the bare 60 bytes, but open wants at least one byte of
  // text and calls such a box malformed.
  const Bytes empty = a.seal({}, b.publicKey(), "message");
  ASSERT_EQ(empty.size(), 60u);
  struct Case {
    const char* what;
    Bytes box;
    Bytes from;
    std::string purpose;
    CryptoError::Kind kind;
  };
  // Only a box that is too short counts as malformed. The rest, including a sender key of 31
  // bytes, comes back as authenticationFailed, so the caller is not told which part was wrong.
  const Case cases[] = {
      {"wrong sender", box, c.publicKey(), "message", CryptoError::Kind::authenticationFailed},
      {"wrong purpose", box, a.publicKey(), "messagf", CryptoError::Kind::authenticationFailed},
      {"changed byte", changed, a.publicKey(), "message", CryptoError::Kind::authenticationFailed},
      {"changed ephemeral", changedKey, a.publicKey(), "message",
       CryptoError::Kind::authenticationFailed},
      {"short sender key", box, Bytes(31, 9), "message", CryptoError::Kind::authenticationFailed},
      {"60 bytes", empty, a.publicKey(), "message", CryptoError::Kind::malformed},
      {"nothing", {}, a.publicKey(), "message", CryptoError::Kind::malformed},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(cryptoFailure([&] { b.open(k.box, k.from, k.purpose); }), k.kind) << k.what;
  }
  // A low-order recipient key gives an all-zero secret, which OpenSSL refuses.
  EXPECT_EQ(cryptoFailure([&] { a.seal(bytesOf("x"), Bytes(32, 0), "message"); }),
            CryptoError::Kind::malformed);
}

TEST(PairingTest, KeysFollowTheCodeNotItsSpelling) {
  Bytes salt = span(1, 16);
  auto key = pairKey("ABCD-EFGH-JK23", salt);
  ASSERT_TRUE(key);
  EXPECT_EQ(pairKey("abcd efgh jk23", salt), key);
  // A code that does not normalise, here because of the digit zero, gives no key at all instead of
  // a key that opens nothing.
  EXPECT_FALSE(pairKey("ABCD-EFGH-JK20", salt));
  EXPECT_NE(pairKey("ABCD-EFGH-JK23", span(2, 16)), key);
}

TEST(PairingTest, CardsOpenOnlyUnderTheirLabelAndForm) {
  SymmetricKey key = SymmetricKey::random();
  PairCard card{1, "ann@example.com", std::nullopt, base64URL(Bytes(32, 7)), "nonce"};
  Bytes hello = sealPairCard(card, key, pairHelloLabel());
  EXPECT_EQ(openPairCard(hello, key, pairHelloLabel()), card);
  EXPECT_FALSE(openPairCard(hello, key, pairReplyLabel()));
  EXPECT_FALSE(openPairCard(hello, SymmetricKey::random(), pairHelloLabel()));
  // A box needs 12 bytes of nonce and 16 of tag, so 27 is one byte short of the smallest possible.
  // The result is empty and nothing is thrown.
  EXPECT_FALSE(openPairCard(Bytes(27, 0), key, pairHelloLabel()));
  // An absent name is left out of the JSON altogether, not written as null.
  EXPECT_EQ(encodePairCard(card).find("name"), std::string::npos);

  PairCard v2 = card;
  v2.v = 2;
  // Sealing does not check the card, so a wrong version can be sealed under the right key and
  // label. It decrypts properly, and only the check on the decoded card turns it down. The 31-byte
  // key below works the same way.
  EXPECT_FALSE(openPairCard(sealPairCard(v2, key, pairHelloLabel()), key, pairHelloLabel()));
  PairCard shortKey = card;
  shortKey.key = base64URL(Bytes(31, 7));
  EXPECT_FALSE(openPairCard(sealPairCard(shortKey, key, pairHelloLabel()), key, pairHelloLabel()));
  // "[1]" is valid JSON but not an object, and it is sealed correctly, so the refusal has to come
  // from reading the card.
  Bytes notJson = people_crypto::sealBox(key, pairHelloLabel(),
                                         reinterpret_cast<const std::uint8_t*>("[1]"), 3);
  EXPECT_FALSE(openPairCard(notJson, key, pairHelloLabel()));
}

TEST(DeviceApprovalTest, PassOpensOnlyForItsAskerNonceAndAnswerer) {
  DeviceApproval::Asker asker;
  DeviceApproval::Answerer answerer, other;
  EXPECT_EQ(asker.pledge().size(), 32u);
  DevicePass pass(SecretString("CODE"), "Drive");
  Bytes box = answerer.seal(pass, asker.publicKey(), asker.nonce());
  EXPECT_EQ(asker.open(box, answerer.publicKey()), pass);

  Bytes changed = box;
  changed.back() ^= 1;
  // The box is sealed to the right asker key but with another nonce. The asker opens with its own
  // nonce, so the pass stays tied to this one ask.
  Bytes otherNonce = answerer.seal(pass, asker.publicKey(), span(0, 16));
  auto refused = [&](const Bytes& b, const Bytes& from) {
    return cryptoFailure([&] { asker.open(b, from); });
  };
  const auto failed = CryptoError::Kind::authenticationFailed;
  EXPECT_EQ(refused(changed, answerer.publicKey()), failed);
  EXPECT_EQ(refused(box, other.publicKey()), failed);
  EXPECT_EQ(refused(otherNonce, answerer.publicKey()), failed);
  // Unlike PersonIdentity, the asker reports a box that is too short as a failed authentication
  // and not as malformed.
  EXPECT_EQ(refused(Bytes(27, 1), answerer.publicKey()), failed);
}

TEST(DeviceApprovalTest, PassJsonRulesAndRevealChecks) {
  DeviceApproval::Asker asker;
  DeviceApproval::Answerer answerer;
  // The volume name is required, so a pass without it is not read at all.
  EXPECT_FALSE(decodeDevicePass(secretBytesOf(R"({"v":1,"recoveryCode":"A"})")));
  // A pass with a higher version and an unknown key is still read, and its version is kept.
  // Pairing cards are stricter and accept only version 1.
  auto v2 = decodeDevicePass(secretBytesOf(R"({"v":2,"recoveryCode":"A","volumeName":"D","x":1})"));
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->v, 2);

  const Bytes pledge = asker.pledge();
  Bytes key = asker.publicKey(), nonce = asker.nonce();
  EXPECT_TRUE(answerer.code(pledge, key, nonce));
  // Lengths are tried on both sides of the right ones, 31 and 33 for the key and 15 and 17 for the
  // nonce. The answerer gives no code for any of them.
  Bytes key31(key.begin(), key.end() - 1), key33 = key, nonce15(nonce.begin(), nonce.end() - 1),
                                           nonce17 = nonce;
  key33.push_back(0);
  nonce17.push_back(0);
  EXPECT_FALSE(answerer.code(pledge, key31, nonce));
  EXPECT_FALSE(answerer.code(pledge, key33, nonce));
  EXPECT_FALSE(answerer.code(pledge, key, nonce15));
  EXPECT_FALSE(answerer.code(pledge, key, nonce17));
  // This nonce has the right length but is not the one the pledge was made from, so the reveal
  // does not match and no code is given.
  EXPECT_FALSE(answerer.code(pledge, key, span(9, 16)));
  DeviceApproval::Asker second;
  EXPECT_NE(second.pledge(), pledge);
}

TEST(DeviceApprovalTest, CodesKeepLeadingZeros) {
  // Search a few inputs for a number below 100,000: it still shows six digits.
  bool found = false;
  // About one code in ten should start with a zero, so 5000 tries are far more than needed. The
  // inputs depend only on i, so each run takes the same path.
  for (int i = 0; i < 5000 && !found; ++i) {
    std::string code =
        deviceCode(span(i % 256, 32), span(0, 32), Bytes{std::uint8_t(i >> 8), std::uint8_t(i), 0});
    // Six digits and the space in the middle. A number such as 1234 has to appear as "001 234", or
    // the code would be shorter and the space misplaced.
    ASSERT_EQ(code.size(), 7u);
    ASSERT_EQ(code[3], ' ');
    if (code[0] == '0') found = true;
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace drive
