/*
 * Tests the master key's written form, its length rule and its derivation by label, and the Base32
 * coding under the written form. A recovery code is the key's 32 bytes and a check value in
 * Base32, cut into groups by dashes. The tests go from a key to its code, alter the code and read
 * it back: harmless typing differences must give the same key, and real changes must be refused.
 * Most of them start from one fixed key, so that the symbols they replace are known to be there.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/keys/MasterKey.h"

namespace drive {
namespace {

// A fixed key whose code holds both 0s and 1s, so every look-alike can be typed.
MasterKey fixedKey() {
  SecretBytes bytes;
  for (int i = 0; i < 32; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
  return MasterKey(bytes);
}

// The search resumes behind the inserted text, so a replacement that contains the searched text,
// such as "-" by " - ", still ends. The searched text must not be empty.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Every cause of refusal must give the same badRecoveryCode error; the reason passed in only
// labels a failure.
void expectBadCode(const std::string& code, const std::string& why) {
  try {
    MasterKey::fromRecoveryCode(code);
    ADD_FAILURE() << why << ": accepted " << code;
  } catch (const CryptoError& error) {
    EXPECT_EQ(error, CryptoError::badRecoveryCode()) << why;
  }
}

TEST(MasterKey, RecoveryCodeRoundTripsAndHasItsShape) {
  for (int i = 0; i < 64; ++i) {
    const MasterKey key = MasterKey::generate();
    const std::string code = std::string(key.recoveryCode().view());
    // 56 symbols in 14 groups of four, with 13 dashes between them.
    ASSERT_EQ(code.size(), 69u);
    EXPECT_EQ(std::count(code.begin(), code.end(), '-'), 13);
    const std::string symbols = replaceAll(code, "-", "");
    // Looks at places 4, 9 and so on to 64, which are 13 places; with the count above, no dash can
    // stand elsewhere.
    for (std::size_t g = 4; g < code.size(); g += 5) EXPECT_EQ(code[g], '-') << code;
    EXPECT_EQ(symbols.find_first_not_of(kBase32Alphabet), std::string::npos) << code;
    // 256 key bits fill 51 symbols of five bits and leave one bit for symbol 51. It is the
    // symbol's top bit, worth 16, and the other four are zero, so only 0 or G can appear.
    EXPECT_TRUE(symbols[51] == '0' || symbols[51] == 'G') << code;
    // The four check symbols carry 16 bits: three times five, and one bit in the last symbol.
    EXPECT_TRUE(symbols[55] == '0' || symbols[55] == 'G') << code;
    EXPECT_EQ(MasterKey::fromRecoveryCode(code), key);
  }
}

TEST(MasterKey, AcceptsTheTypingSlipsOfPeople) {
  const MasterKey key = fixedKey();
  const std::string code = std::string(key.recoveryCode().view());
  // Without a 0 and a 1 in the code, the look-alike rows below would type it unchanged and prove
  // nothing.
  ASSERT_NE(code.find('0'), std::string::npos);
  ASSERT_NE(code.find('1'), std::string::npos);
  std::string lower = code;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  const std::pair<const char*, std::string> slips[] = {
      {"lower case", lower},
      {"O for 0", replaceAll(code, "0", "O")},
      {"o for 0", replaceAll(code, "0", "o")},
      {"I for 1", replaceAll(code, "1", "I")},
      {"l for 1", replaceAll(code, "1", "l")},
      {"i for 1", replaceAll(code, "1", "i")},
      {"L for 1", replaceAll(code, "1", "L")},
      {"dotless i upper-cases to I", replaceAll(code, "1", "\xC4\xB1")},
      {"no dashes", replaceAll(code, "-", "")},
      {"spaces", replaceAll(code, "-", " ")},
      {"line breaks", replaceAll(code, "-", "\n")},
      {"tabs and padding", "  " + replaceAll(code, "-", "\t") + "\n"},
      {"mixed", replaceAll(replaceAll(lower, "-", " - "), "0", "o")},
  };
  for (const auto& [why, typed] : slips) {
    // Caught inside the loop, so one refused slip is reported by name and the others are still
    // tried.
    try {
      EXPECT_EQ(MasterKey::fromRecoveryCode(typed), key) << why;
    } catch (const CryptoError& error) {
      ADD_FAILURE() << why << ": " << error.what();
    }
  }
}

TEST(MasterKey, RefusesCodesThatAreNotValid) {
  const std::string code = std::string(fixedKey().recoveryCode().view());
  const std::string symbols = replaceAll(code, "-", "");
  auto withSymbol = [&](std::size_t at, char symbol) {
    std::string changed = symbols;
    changed[at] = symbol;
    return changed;
  };
  // Each replacement is a valid symbol that differs from the one present, so the refusal has to
  // come from the check value. The last symbol swaps between 0 and G, which flips the one bit it
  // carries.
  const char other53 = symbols[52] == 'A' ? 'B' : 'A';
  const char other56 = symbols[55] == 'G' ? '0' : 'G';

  expectBadCode("", "empty");
  expectBadCode(withSymbol(52, other53), "first check symbol changed");
  expectBadCode(withSymbol(55, other56), "last check symbol changed");
  expectBadCode(withSymbol(10, symbols[10] == 'A' ? 'B' : 'A'), "key symbol changed");
  expectBadCode(symbols.substr(0, 55), "55 symbols");
  expectBadCode(symbols + "0", "57 symbols");
  expectBadCode(replaceAll(code, "-", "."), "dots");
  expectBadCode(replaceAll(code, "-", "_"), "underscores");
  // Line feeds alone are accepted as separators in the test above, so here it is the carriage
  // return that is refused.
  expectBadCode(replaceAll(code, "-", "\r\n"), "carriage returns");
  expectBadCode(withSymbol(3, 'U'), "U is not a symbol");
  expectBadCode(withSymbol(3, '*'), "a stray character");
  // Place 20 follows the dash at 19, so a symbol is replaced, not a separator.
  expectBadCode(code.substr(0, 20) + "\xC3\xA9" + code.substr(21), "a letter outside ASCII");
  expectBadCode(code.substr(0, 20) + "\xFF" + code.substr(21), "invalid UTF-8");
}

TEST(MasterKey, IgnoresTheDroppedBitsOfTheLastKeySymbol) {
  const MasterKey key = fixedKey();
  std::string symbols = replaceAll(std::string(key.recoveryCode().view()), "-", "");
  const std::size_t value = kBase32Alphabet.find(symbols[51]);
  // Sets the four unused low bits: 0 becomes 15, and G (16) becomes 31, which is Z. The check
  // symbols stay as they were and must still match.
  symbols[51] = kBase32Alphabet[value | 0x0f];
  ASSERT_NE(symbols, replaceAll(std::string(key.recoveryCode().view()), "-", ""));
  EXPECT_EQ(MasterKey::fromRecoveryCode(symbols), key);
}

TEST(MasterKey, HoldsExactly32Bytes) {
  for (std::size_t length : {0u, 31u, 33u}) {
    try {
      MasterKey key{SecretBytes(length, 7)};
      ADD_FAILURE() << length << " bytes accepted";
    } catch (const CryptoError& error) {
      EXPECT_EQ(error, CryptoError::badKeyLength());
    }
  }
  EXPECT_EQ(MasterKey(SecretBytes(32, 7)).data(), SecretBytes(32, 7));
  EXPECT_NE(MasterKey::generate(), MasterKey::generate());
}

TEST(MasterKey, DerivationIsFixedPerLabel) {
  const MasterKey key = fixedKey();
  EXPECT_EQ(key.derive("").size(), 32u);
  EXPECT_EQ(key.derive("share"), fixedKey().derive("share"));
  // The labels differ in their last letter only.
  EXPECT_NE(key.derive("share"), key.derive("shard"));
  EXPECT_NE(key.derive(""), key.derive("share"));
  EXPECT_NE(key.derive("share"), MasterKey::generate().derive("share"));
}

TEST(Base32, RoundTripsAnyBytes) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (std::size_t length = 0; length <= 40; ++length) {
    Bytes bytes(length);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    const std::string text = base32Encode(bytes);
    // The bit count divided by five, rounded up: 3 bytes are 24 bits, and 28 / 5 gives 5 symbols.
    EXPECT_EQ(text.size(), (length * 8 + 4) / 5);
    EXPECT_EQ(base32Decode(text), bytes) << length;
  }
  // 24 one bits make four Zs and leave 1111, which a zero bit fills up to 11110, or 30: Y.
  EXPECT_EQ(base32Encode(Bytes{0xff, 0xff, 0xff}), "ZZZZY");
  EXPECT_EQ(base32Encode(Bytes{}), "");
  EXPECT_EQ(base32Decode(""), Bytes{});
  EXPECT_EQ(base32Decode("zzzzy"), std::nullopt);  // decoding takes upper case only
  EXPECT_EQ(base32Decode("ZZIZY"), std::nullopt);
}

}  // namespace
}  // namespace drive
