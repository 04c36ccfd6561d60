/*
 * Checks UTF-8 handling in three steps: telling well-formed text from malformed, replacing bad
 * bytes, and converting only the valid runs between them.
 */
#include <gtest/gtest.h>

#include "DriveCore/common/Utf8.h"

namespace drive {
namespace {

TEST(Utf8Test, OnlyWellFormedSequencesAreValid) {
  struct Case {
    const char* what;
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"ASCII with a NUL", std::string("a\0b", 3), true},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"lone continuation byte", "a\x80", false},
      {"cut short", "\xE2\x82", false},
      {"overlong slash", "\xC0\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isValidUTF8(c.text), c.valid) << c.what;
}

TEST(Utf8Test, InvalidSequencesBecomeReplacementCharacters) {
  EXPECT_EQ(validUTF8("caf\xC3\xA9"), "caf\xC3\xA9");
  // The literal is split because a hex escape takes in every hex digit that follows, and b is one.
  EXPECT_EQ(validUTF8("a\xFF"
                      "b"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(Utf8Test, ConversionLeavesInvalidBytesAsTheyAre) {
  auto upper = [](std::string_view run) {
    std::string out(run);
    for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return out;
  };
  // The plus sign turns the lambda into a plain function pointer. It is handed "ab" and "cd", and
  // the byte between them passes through unchanged.
  EXPECT_EQ(mapValidUtf8Runs("ab\xFF"
                             "cd",
                             +upper),
            "AB\xFF"
            "CD");
}

}  // namespace
}  // namespace drive
