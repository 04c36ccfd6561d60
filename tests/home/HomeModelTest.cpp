// The home page's figures over snapshots of the controllers: units, greeting, quota line,
// gauge, status panel and its counter, the cards, day texts.
#include <gtest/gtest.h>

#include <unicode/locid.h>

#include "Brevanto/home/HomeModel.h"

namespace brevanto::home {
namespace {

// Times in UTC; Lisbon keeps UTC in December.
Date at(std::int64_t unix) { return Date(std::chrono::seconds(unix)); }
// Noon is also the first minute of "Good afternoon", so the figures made at this time greet with
// those words unless the facts are a sample.
const Date kSaturdayNoon = at(1797681600);  // Saturday 19 December 2026, 12:00
constexpr const char* kZone = "Europe/Lisbon";

class HomeModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UErrorCode status = U_ZERO_ERROR;
    // Day names, months and number formats in the expected texts are British English, so the
    // default locale is set before each test rather than taken from the machine.
    icu::Locale::setDefault(icu::Locale("en_GB"), status);
  }
  // A drive on the account's storage.
  HomeFacts drive() const {
    // The smallest facts for a working drive: nothing pending, no cards, nobody signed in. Tests
    // add what they need, and each call returns a new copy.
    HomeFacts facts;
    facts.hasDrive = true;
    facts.onAccountStorage = true;
    return facts;
  }
  HomeModel model{kZone};
};

TEST_F(HomeModelTest, GreetingByHourWithTheFirstWordOfTheName) {
  // Each pair sits on both sides of a change of greeting: 04:59 and 05:00, 11:59 and 12:00, 16:59
  // and 17:00 in Lisbon. The later time of a pair already has the new words.
  const struct {
    std::int64_t unix;
    const char* words;
  } hours[] = {{1797656340, "Good evening"},   {1797656400, "Good morning"},
               {1797681540, "Good morning"},   {1797681600, "Good afternoon"},
               {1797699540, "Good afternoon"}, {1797699600, "Good evening"}};
  for (const auto& h : hours) EXPECT_EQ(greetingWords(at(h.unix), kZone), h.words) << h.unix;

  HomeFacts facts = drive();
  facts.signedIn = true;
  // Leading blanks are skipped and the first word ends at the next blank, so this gives "Ann".
  facts.accountName = "   Ann   Marie Lee";
  EXPECT_EQ(model.figures(facts, kSaturdayNoon).greeting, "Good afternoon, Ann");
  // A name of blanks counts as no name, and the comma goes with it. Signed out, a name that is
  // still set is not used either.
  facts.accountName = "   ";
  EXPECT_EQ(model.figures(facts, kSaturdayNoon).greeting, "Good afternoon");
  facts.signedIn = false;
  facts.accountName = "Ann";
  EXPECT_EQ(model.figures(facts, kSaturdayNoon).greeting, "Good afternoon");
  HomeFacts sample;
  sample.sample = true;
  // A sample greets with fixed words: it is noon here and no name is set, yet the evening greeting
  // for Ann appears.
  EXPECT_EQ(model.figures(sample, kSaturdayNoon).greeting, "Good evening, Ann");
}

TEST_F(HomeModelTest, UnitsOfTheBigFigure) {
  // Units change at powers of 1000, not 1024. The number of decimals drops as the figure grows:
  // megabytes have one below 100 MB and none from there on, gigabytes have two below 100 GB and
  // then one. The values one byte below a limit must stay in the smaller step and not round up
  // into the next.
  const struct {
    std::uint64_t used;
    const char* unit;
    int places;
  } cases[] = {{0, "KB", 0},           {999'999, "KB", 0},          {1'000'000, "MB", 1},
               {99'999'999, "MB", 1},  {100'000'000, "MB", 0},      {999'999'999, "MB", 0},
               {1'000'000'000, "GB", 2}, {99'999'999'999, "GB", 2}, {100'000'000'000, "GB", 1},
               {1'000'000'000'000, "TB", 2}};
  for (const auto& c : cases) {
    const Usage u = usageUnit(c.used);
    EXPECT_EQ(u.unit, c.unit) << c.used;
    EXPECT_EQ(u.places, c.places) << c.used;
  }
  HomeFacts facts = drive();
  facts.status.usedBytes = 2'500'000'000;
  const HomeFigures f = model.figures(facts, kSaturdayNoon);
  EXPECT_DOUBLE_EQ(f.usageValue, 2.5);
  // The unit allows two decimals here, but the text drops the trailing zero: "2.5 GB", not "2.50
  // GB".
  EXPECT_EQ(f.usedText, "2.5 GB");
  HomeFacts sample;
  sample.sample = true;
  sample.status.usedBytes = 5;
  const HomeFigures s = model.figures(sample, kSaturdayNoon);
  EXPECT_EQ(s.usage.unit, "GB");
  // The 5 bytes set above have no effect; a sample shows its own fixed usage.
  EXPECT_DOUBLE_EQ(s.usageValue, 2.98);
}

TEST_F(HomeModelTest, QuotaLineAndGauge) {
  HomeFacts facts = drive();
  facts.signedIn = true;
  // An account quota of 0 counts as none given, so the drive's 10 GB are used, and 5 GB of them
  // fill half the gauge.
  facts.accountQuota = 0;
  facts.status.quotaBytes = 10'000'000'000;
  facts.status.usedBytes = 5'000'000'000;
  HomeFigures f = model.figures(facts, kSaturdayNoon);
  EXPECT_EQ(f.quotaLine, "of 10 GB in your Brevanto");
  EXPECT_DOUBLE_EQ(f.gaugeFraction, 0.5);
  EXPECT_EQ(f.gaugeLabel, "5 GB of 10 GB used");
  // The account's quota wins when it is above 0.
  facts.accountQuota = 20'000'000'000;
  EXPECT_EQ(model.figures(facts, kSaturdayNoon).quotaLine, "of 20 GB in your Brevanto");
  // Signed out, the drive's own record of the account's quota holds.
  facts.signedIn = false;
  EXPECT_EQ(model.figures(facts, kSaturdayNoon).quotaLine, "of 10 GB in your Brevanto");
  // An own bucket or a local folder has no limit, signed in or not: neither the account's
  // quota nor the ceiling the engine reports is the drive's.
  facts.onAccountStorage = false;
  // Both quotas are still set at this point, 20 GB for the account and 10 GB for the drive, so
  // this shows that they are ignored and not merely absent.
  for (const bool signedIn : {false, true}) {
    facts.signedIn = signedIn;
    f = model.figures(facts, kSaturdayNoon);
    EXPECT_EQ(f.quotaLine, "in your Brevanto") << signedIn;
    EXPECT_EQ(f.quota, 0u) << signedIn;
    EXPECT_EQ(f.gaugeLabel, "5 GB used") << signedIn;
    EXPECT_EQ(f.gaugeFraction, 0) << "no limit, no share of one";
  }
  // Facts that do not say where the drive is claim no limit.
  HomeFacts unplaced;
  // Here onAccountStorage keeps its default, and that alone decides the line, since the copied
  // status still carries a quota of 10 GB.
  unplaced.hasDrive = true;
  unplaced.status = facts.status;
  EXPECT_EQ(model.figures(unplaced, kSaturdayNoon).quotaLine, "in your Brevanto");
  // The loop ended with signedIn true, so the account's 20 GB apply again. With 30 GB used the
  // fraction is 30 / 20 = 1.5, and whoever draws the gauge has to expect values above 1.
  facts.onAccountStorage = true;
  // Above the quota: passed on unchanged.
  facts.status.usedBytes = 30'000'000'000;
  EXPECT_DOUBLE_EQ(model.figures(facts, kSaturdayNoon).gaugeFraction, 1.5);
  // No quota: the gauge shows no share of a limit that is not there, whatever is used.
  facts.accountQuota = 0;
  // With both quotas at 0 there is nothing to divide by; the fraction stays 0 and the label names
  // only what is used.
  facts.status.quotaBytes = 0;
  facts.status.usedBytes = 0;
  f = model.figures(facts, kSaturdayNoon);
  EXPECT_EQ(f.quotaLine, "in your Brevanto");
  EXPECT_EQ(f.gaugeFraction, 0);
  EXPECT_EQ(f.gaugeLabel, "0 KB used");
  facts.status.usedBytes = 16'000;
  f = model.figures(facts, kSaturdayNoon);
  EXPECT_EQ(f.gaugeFraction, 0);
  EXPECT_EQ(f.gaugeLabel, "16 KB used");
}

TEST_F(HomeModelTest, FullBadgeNeverInSampleMode) {
  HomeFacts facts = drive();
  facts.full = true;
  EXPECT_TRUE(model.figures(facts, kSaturdayNoon).showFull);
  // The full flag stays set, so it is the sample mode that hides the badge. The 50 GB below are
  // the sample's own as well, as these facts hold no quota.
  facts.sample = true;
  EXPECT_FALSE(model.figures(facts, kSaturdayNoon).showFull);
  EXPECT_EQ(model.figures(facts, kSaturdayNoon).quotaLine, "of 50 GB in your Brevanto");
}

drive::UploadStatus upload(const char* path, std::uint64_t size, std::uint64_t uploaded) {
  drive::UploadStatus u;
  // Each upload made here has the id 7, the key under which a test gives its time left in
  // uploadLeft.
  u.id = 7;
  u.path = path;
  u.size = size;
  u.uploaded = uploaded;
  return u;
}

TEST_F(HomeModelTest, StatusChoiceFirstMatchWins) {
  using Kind = StatusPanel::Kind;
  // The facts pile up from step to step, and each new one must win over those already set: no
  // drive over "Everything is in the cloud", offline over no drive, pending files over offline,
  // and waiting for sign-in over them all. Earlier facts are left in place on purpose, since
  // clearing them would no longer test the order.
  HomeFacts facts = drive();
  EXPECT_EQ(model.figures(facts, kSaturdayNoon).status.text, "Everything is in the cloud");
  facts.hasDrive = false;
  EXPECT_EQ(model.figures(facts, kSaturdayNoon).status.text, "Your drive is not set up yet");
  facts.status.offline = true;
  EXPECT_EQ(model.figures(facts, kSaturdayNoon).status.kind, Kind::offline);
  facts.status.pending = 2;
  EXPECT_EQ(model.figures(facts, kSaturdayNoon).status.kind, Kind::upload);
  facts.waitsForSignIn = true;
  // None, one and several files each have their own sentence, as both the noun and the verb
  // change.
  const struct {
    std::int64_t pending;
    const char* text;
  } signedOut[] = {{0, "Signed out. Nothing syncs until you sign in."},
                   {1, "Signed out. 1 file waits on this computer."},
                   {3, "Signed out. 3 files wait on this computer."}};
  for (const auto& c : signedOut) {
    facts.status.pending = c.pending;
    const StatusPanel s = model.figures(facts, kSaturdayNoon).status;
    EXPECT_EQ(s.kind, Kind::signedOut);
    EXPECT_EQ(s.text, c.text);
  }
}

TEST_F(HomeModelTest, UploadLineCounterFractionAndTimeLeft) {
  HomeFacts facts = drive();
  // A file waits but none is uploading and the model has not been told of a run, so there is no
  // counter or time left, and the bar shows a sliver of 0.02 instead of nothing.
  facts.status.pending = 1;
  StatusPanel s = model.figures(facts, kSaturdayNoon).status;
  EXPECT_EQ(s.text, "Waiting to upload");
  EXPECT_FALSE(s.counter);
  EXPECT_DOUBLE_EQ(s.barFraction, 0.02);
  EXPECT_FALSE(s.timeLeft);

  // A run of five: 1 of 5, then 3 of 5 after two finish; rising pending raises the total.
  facts.status.pending = 5;
  facts.status.uploading = {upload("/Films/Lisbon reel.mov", 200, 50)};
  // The model keeps the size of the run, while the pending count also comes in with the facts, so
  // both are updated together. The counter is size minus pending plus one: 5 - 5 + 1 = 1, then 5 -
  // 3 + 1 = 3. When pending rises to 8 the size follows, giving 8 - 8 + 1 = 1.
  model.appear(5);
  EXPECT_EQ(model.figures(facts, kSaturdayNoon).status.counter, "1 of 5");
  model.pendingChanged(3);
  facts.status.pending = 3;
  s = model.figures(facts, kSaturdayNoon).status;
  EXPECT_EQ(s.counter, "3 of 5");
  EXPECT_EQ(s.text, "Uploading Lisbon reel.mov");
  // 50 of 200 bytes is 25 percent, and the line above names the file without its folder.
  EXPECT_EQ(s.percentText, "25 percent");
  model.pendingChanged(8);
  facts.status.pending = 8;
  EXPECT_EQ(model.figures(facts, kSaturdayNoon).status.counter, "1 of 8");
  // Nothing pending ends the run and clears its size, so a later run does not count on from this
  // one.
  model.pendingChanged(0);
  EXPECT_EQ(model.batch(), 0);

  // More bytes sent than the file's size: the bar stops at 1, but the text reports the plain
  // ratio, 150 percent.
  facts.status.uploading = {upload("a.bin", 100, 150)};
  // The time left is found by the upload's id and given in seconds, so 300 reads as 5 minutes.
  facts.uploadLeft = {{7, 300}};
  s = model.figures(facts, kSaturdayNoon).status;
  EXPECT_DOUBLE_EQ(s.barFraction, 1);
  EXPECT_EQ(s.percentText, "150 percent");
  EXPECT_EQ(s.timeLeft, "About 5 min left");
  // An empty file would mean dividing by a size of 0; its fraction is 0 instead.
  facts.status.uploading = {upload("a.bin", 0, 0)};
  EXPECT_EQ(model.figures(facts, kSaturdayNoon).status.fraction, 0);

  HomeFacts sample;
  sample.sample = true;
  s = model.figures(sample, kSaturdayNoon).status;
  EXPECT_EQ(s.text, "Uploading Lisbon reel v3.mov");
  EXPECT_EQ(s.counter, "2 of 14");
  EXPECT_EQ(s.percentText, "62 percent");
  EXPECT_EQ(s.timeLeft, "About 3 min left");
}

TEST_F(HomeModelTest, CardsAreLeftOutWithoutTheirControllers) {
  // A drive alone brings no space or share facts, and each card is then absent, not empty. The
  // sample fills its cards without such facts.
  const HomeFigures f = model.figures(drive(), kSaturdayNoon);
  EXPECT_FALSE(f.freeUp);
  EXPECT_FALSE(f.shares);
  EXPECT_FALSE(f.activity);
  HomeFacts sample;
  sample.sample = true;
  const HomeFigures s = model.figures(sample, kSaturdayNoon);
  ASSERT_TRUE(s.shares);
  EXPECT_EQ(s.shares->figure, "7 items");
  EXPECT_EQ(s.shares->names.size(), 3u);
  ASSERT_TRUE(s.activity);
  EXPECT_EQ(s.activity->at(2).detail, "Moved to the cloud on Monday");
}

TEST_F(HomeModelTest, FreeUpCard) {
  HomeFacts facts = drive();
  facts.space = SpaceFacts{};
  facts.space->phase = SpaceFacts::Phase::ready;
  // The bar splits the chosen bytes in two: 1,000,000 to keep and the remaining 500,000 to
  // rebuild, which makes shares of 2/3 and 1/3 and the texts "1 MB" and "500 KB".
  facts.space->chosenBytes = 1'500'000;
  facts.space->keepBytes = 1'000'000;
  FreeUpCard card = *model.figures(facts, kSaturdayNoon).freeUp;
  EXPECT_EQ(card.figure, "1.5 MB");
  EXPECT_EQ(card.caption, "can be freed on this computer");
  EXPECT_NEAR(card.warnShare, 1.0 / 3, 1e-12);
  EXPECT_NEAR(card.keepShare, 2.0 / 3, 1e-12);
  EXPECT_EQ(card.rebuildText, "500 KB");
  EXPECT_EQ(card.keepText, "1 MB");
  // Keeping all that is chosen leaves nothing to rebuild, so that share is exactly 0.
  facts.space->keepBytes = 1'500'000;
  card = *model.figures(facts, kSaturdayNoon).freeUp;
  EXPECT_EQ(card.warnShare, 0);
  EXPECT_EQ(card.rebuildText, "0 KB");
  // Scanning with chosen items from the last report keeps the bar.
  facts.space->phase = SpaceFacts::Phase::scanning;
  card = *model.figures(facts, kSaturdayNoon).freeUp;
  EXPECT_EQ(card.figure, "Looking\u2026");
  EXPECT_EQ(card.caption, "through your folders");
  EXPECT_TRUE(card.showBar);
  // With nothing chosen there is no total to split, and the bar goes away.
  facts.space->chosenBytes = 0;
  facts.space->keepBytes = 0;
  EXPECT_FALSE(model.figures(facts, kSaturdayNoon).freeUp->showBar);
  facts.space->phase = SpaceFacts::Phase::finished;
  card = *model.figures(facts, kSaturdayNoon).freeUp;
  EXPECT_EQ(card.figure, "All clear");
  EXPECT_EQ(card.caption, "Nothing worth moving was found on this computer.");
}

TEST_F(HomeModelTest, SharesOverview) {
  ShareFacts shares;
  // Only one address has a name; others come back unchanged and are shown as addresses.
  shares.displayName = [](const std::string& address) {
    return address == "bo@example.com" ? std::string("Bo Berg") : address;
  };
  // The lambda holds the shares by reference, so each call sees the changes made since the last
  // one. The notice is kept only when a caller passes a place for it.
  const auto overview = [&](std::optional<std::string>* notice = nullptr) {
    std::vector<std::string> names;
    std::optional<std::string> n;
    const std::string summary = HomeModel::sharesSummary(shares, &names, notice ? notice : &n, kSaturdayNoon);
    return summary;
  };
  EXPECT_EQ(overview(), "Nothing is shared yet.");
  shares.incoming = 1;
  EXPECT_EQ(overview(), "1 thing is shared with you.");
  shares.incoming = 0;
  // Two records for the same address are one person, and the record without a person counts as a
  // link: "with 1 person, 1 link."
  shares.records = {{"Plans", "bo@example.com"}, {"Photos", "bo@example.com"}, {"Link", {}}};
  EXPECT_EQ(overview(), "with 1 person, 1 link.");
  shares.incoming = 2;
  EXPECT_EQ(overview(), "with 1 person, 1 link. 2 things are shared with you.");
  // The third field marks a request. Without it, a record with no person would be counted among
  // the links.
  shares.records.push_back({"Inbox", {}, true});
  shares.records.push_back({"Inbox 2", {}, true});
  EXPECT_EQ(overview(), "with 1 person, 1 link, 2 file requests. 2 things are shared with you.");

  // Five people: all counted, three badges.
  ShareFacts five;
  // No displayName is set for these shares, so the addresses themselves appear as names.
  for (const char* p : {"a@x.org", "b@x.org", "c@x.org", "d@x.org", "e@x.org"}) five.records.push_back({"S", p});
  HomeFacts facts = drive();
  facts.shares = five;
  const SharesCard card = *model.figures(facts, kSaturdayNoon).shares;
  EXPECT_EQ(card.figure, "5 items");
  EXPECT_EQ(card.summary, "with 5 people.");
  EXPECT_EQ(card.names, (std::vector<std::string>{"a@x.org", "b@x.org", "c@x.org"}));

  // Notices: an ask outranks a pending code, which outranks a link closing within two days.
  std::optional<std::string> notice;
  // Closing 24 hours ahead is inside the two days. The facts for the stronger notices are added
  // one at a time below, with this record left in.
  shares.records.push_back({"Soon", {}, false, kSaturdayNoon + std::chrono::hours(24)});
  overview(&notice);
  EXPECT_EQ(notice, "\u201CSoon\u201D closes soon");
  // The entry marked true comes first and is passed over; the notice names the one whose field is
  // empty.
  shares.pending = {{"x@y.org", true}, {"bo@example.com", std::nullopt}};
  overview(&notice);
  EXPECT_EQ(notice, "Bo Berg has not typed the share code yet");
  shares.waiting = {{"cy@example.com", std::string("Cy")}};
  overview(&notice);
  EXPECT_EQ(notice, "Cy wants to share with you");
  ShareFacts closed;
  closed.records = {{"Gone", {}, false, kSaturdayNoon - std::chrono::hours(1)}};
  // A link that closed an hour ago is no longer closing soon. The notice still held Cy's text, so
  // the call has to clear it, and it accepts null for the names.
  HomeModel::sharesSummary(closed, nullptr, &notice, kSaturdayNoon);
  EXPECT_FALSE(notice);
}

TEST_F(HomeModelTest, ActivityLinesNewestFirstAndAtMostThree) {
  HomeFacts facts = drive();
  facts.space = SpaceFacts{};
  facts.space->phase = SpaceFacts::Phase::finished;
  // Space facts without moves give a card with an empty list, unlike no space facts at all, which
  // give no card.
  EXPECT_TRUE(model.figures(facts, kSaturdayNoon).activity->empty());
  using Stage = MoveRecord::Stage;
  // Four moves for three lines, listed with the oldest first. The last two have the same time, and
  // the later entry comes out on top. "Oldest" drops out: it is dated 11 December, while "Archive"
  // started at that same moment but counts from its finish on the 15th.
  facts.space->moves = {
      {"/Users/ann/Oldest", 1, Stage::done, at(1796979600), std::nullopt},
      {"/Users/ann/Archive", 12'100'000'000, Stage::done, at(1796979600), at(1797325200)},
      {"/Users/ann/Copying", 5, Stage::copying, kSaturdayNoon, std::nullopt},
      {"/Users/ann/Broken/", 9, Stage::failed, kSaturdayNoon, std::nullopt},
  };
  const auto lines = *model.figures(facts, kSaturdayNoon).activity;
  ASSERT_EQ(lines.size(), 3u);
  // The title is the last part of the path even when the path ends in a slash; the id stays the
  // full path.
  EXPECT_EQ(lines[0].title, "Broken");
  EXPECT_EQ(lines[0].detail, "Could not be moved");
  EXPECT_EQ(lines[1].detail, "Copying to Brevanto");
  EXPECT_EQ(lines[2].id, "/Users/ann/Archive");
  EXPECT_EQ(lines[2].detail, "Moved to the cloud on Tuesday");
  EXPECT_EQ(lines[2].size, "12.1 GB");
  // A record without `finished` is dated by `started`.
  facts.space->moves = {{"/a/Oldest", 1, Stage::done, at(1796979600), std::nullopt}};
  EXPECT_EQ(model.figures(facts, kSaturdayNoon).activity->at(0).detail,
            "Moved to the cloud on 11 December");
}

TEST_F(HomeModelTest, DayTexts) {
  // Days are counted by the calendar in Lisbon, not in spans of 24 hours: 00:10 on Saturday is
  // "today", while 23:30 on Friday, forty minutes earlier, is "yesterday". Tuesday, four days
  // back, gets its weekday; eight days back gets a date, and so does the coming Sunday.
  const struct {
    std::int64_t unix;
    const char* text;
  } cases[] = {{1797681600, "today"},        {1797639000, "today"},
               {1797636600, "yesterday"},    {1797325200, "on Tuesday"},
               {1796979600, "on 11 December"}, {1797760800, "on 20 December"}};
  for (const auto& c : cases) EXPECT_EQ(dayText(at(c.unix), kSaturdayNoon, kZone), c.text) << c.unix;
}

TEST(UpArrow, FadesInThenOutWhileRising) {
  // With true as the second argument the arrow rests: no offset and full opacity, whatever the
  // time.
  EXPECT_EQ(upArrowMotion(1.234, true).offset, 0);
  EXPECT_EQ(upArrowMotion(1.234, true).opacity, 1);
  // A cycle starts 3 below rest and invisible, is fully visible at 0.64 and passes offset 0 at
  // 0.8, halfway through its 1.6 seconds.
  EXPECT_NEAR(upArrowMotion(0, false).offset, 3, 1e-9);
  EXPECT_NEAR(upArrowMotion(0, false).opacity, 0, 1e-9);
  EXPECT_NEAR(upArrowMotion(0.64, false).opacity, 1, 1e-9);
  EXPECT_NEAR(upArrowMotion(0.8, false).offset, 0, 1e-9);
  // A hundred whole cycles later the same phase gives the same offset. The tolerance is wider
  // because reducing a larger time to its phase loses some precision.
  EXPECT_NEAR(upArrowMotion(1.6 * 100 + 0.8, false).offset, 0, 1e-6);
}

}  // namespace
}  // namespace brevanto::home
