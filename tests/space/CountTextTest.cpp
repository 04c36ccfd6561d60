/*
 * Switches ICU's process-wide default locale and checks that countText groups digits to match it,
 * while plainCountText keeps bare digits; both say "file" for 1 and "files" for 0.
 */
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "DriveCore/space/SpaceWords.h"

namespace {

TEST(CountText, GroupsDigitsAsTheUsersLocaleDoes) {
  const icu::Locale before = icu::Locale::getDefault();
  struct Case {
    const char* locale;
    std::int64_t count;
    const char* text;
  };
  // French groups with U+202F, a narrow no-break space: an ordinary space would not match.
  const Case cases[] = {
      {"en_US", 1234, "1,234 files"},
      {"de_DE", 1234, "1.234 files"},
      {"fr_FR", 1234567, "1\u202F234\u202F567 files"},
      {"de_DE", 1, "1 file"},
      {"de_DE", 0, "0 files"},
  };
  for (const Case& one : cases) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(one.locale), status);
    EXPECT_EQ(drive::countText(one.count, "file"), one.text) << one.locale << " " << one.count;
    EXPECT_EQ(drive::plainCountText(one.count, "file"),
              std::to_string(one.count) + (one.count == 1 ? " file" : " files"));
  }
  // Later tests in this process would inherit the last locale. EXPECT, unlike ASSERT, lets a
  // mismatch still reach this.
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(before, status);
}

}  // namespace
