/*
 * Checks the question put to the user before an item is kept on this computer. KeepCheck::answer
 * weighs the item's size against the free space, then either returns fine or builds a title, a
 * text and a button label. Sizes in the text come from a formatter the caller passes in, so the
 * tests use a fixed one and can also record which sizes it was asked for.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DriveCore/files/KeepCheck.h"

namespace drive {
namespace {

using Answer = KeepCheck::Answer;
constexpr std::uint64_t GiB = 1ULL << 30;

std::string threeGB(std::uint64_t) { return "3 GB"; }

// The room is the free space less a reserve of 1 GiB. With 5 GiB free it is 4 GiB: 1 GiB is
// exactly a quarter and passes, one byte more asks, and 4 GiB + 1 no longer fits. From 10 GiB on
// it asks however much is free.
TEST(KeepCheckTest, AsksWhenLargeOrAQuarterOfTheRoomAndWarnsWhenItDoesNotFit) {
  struct Case {
    std::uint64_t bytes;
    std::uint64_t free;
    Answer::Kind expected;
    bool fits;
  };
  const std::vector<Case> cases{
      {0, 0, Answer::Kind::fine, true},
      {1, GiB, Answer::Kind::ask, false},
      {GiB, 5 * GiB, Answer::Kind::fine, true},
      {GiB + 1, 5 * GiB, Answer::Kind::ask, true},
      {4 * GiB, 5 * GiB, Answer::Kind::ask, true},
      {4 * GiB + 1, 5 * GiB, Answer::Kind::ask, false},
      {10 * GiB - 1, 100 * GiB, Answer::Kind::fine, true},
      {10 * GiB, 100 * GiB, Answer::Kind::ask, true},
      {7, 0, Answer::Kind::ask, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bytes << " of " << c.free);
    Answer answer = KeepCheck::answer("Item", c.bytes, c.free, threeGB);
    EXPECT_EQ(answer.kind, c.expected);
    // The button label tells the two questions apart; a fine answer has none to compare.
    if (answer.kind == Answer::Kind::ask) {
      EXPECT_EQ(answer.got, c.fits ? "Keep on This Computer" : "Keep What Fits");
    }
  }
}

TEST(KeepCheckTest, TextsFollowTheTemplatesAndAskForSizesInOrder) {
  std::vector<std::uint64_t> asked;
  auto size = [&](std::uint64_t bytes) {
    asked.push_back(bytes);
    return std::string("3 GB");
  };
  EXPECT_EQ(KeepCheck::answer("Holiday", 7, 0, size),
            Answer::ask("\u201CHoliday\u201D will not all fit on this computer",
                        "It is 3 GB, and this computer has 3 GB free. Keeping stops when the "
                        "computer is down to its last 3 GB, so only part of it would be kept "
                        "until there is more room.",
                        "Keep What Fits"));
  // The order follows the text: the item, the free space, then the reserve.
  EXPECT_EQ(asked, (std::vector<std::uint64_t>{7, 0, KeepCheck::reserve}));

  asked.clear();
  EXPECT_EQ(KeepCheck::answer("Holiday", 10 * GiB, 100 * GiB, size),
            Answer::ask("Keep \u201CHoliday\u201D on this computer?",
                        "It is 3 GB. All of it will be downloaded and will take that much of the "
                        "3 GB free on this computer.",
                        "Keep on This Computer"));
  EXPECT_EQ(asked, (std::vector<std::uint64_t>{10 * GiB, 100 * GiB}));

  asked.clear();
  EXPECT_EQ(KeepCheck::answer("Holiday", 1, 100 * GiB, size), Answer::fine());
  // A fine answer formats no size at all.
  EXPECT_TRUE(asked.empty());
}

TEST(KeepCheckTest, ANameThatIsNotUtf8IsShownWithTheReplacementCharacter) {
  // The escape ends after FF because the next letter is not a hexadecimal digit, which leaves one
  // invalid byte.
  Answer answer = KeepCheck::answer("Ho\xFFliday", 7, 0, threeGB);
  EXPECT_EQ(answer.title, "\u201CHo\uFFFDliday\u201D will not all fit on this computer");
}

}  // namespace
}  // namespace drive
