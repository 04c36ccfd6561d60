/*
 * Runs update checks against a fake feed served from this machine and signed with its own key. The
 * fixture's checkers share that feed, one HTTP client and one manual clock, and a test publishes
 * the feed before checking it. UpdateCheck is called directly for outcomes, addresses, version
 * order and status texts. Updater wraps the check for the app and reports through a signal, so its
 * tests have to run the event loop to see a result.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "Brevanto/shell/UpdateCheck.h"
#include "Brevanto/shell/Updater.h"
#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/platform/ManualClock.h"
#include "support/FakeUpdateFeed.h"
#include "support/TempDir.h"

using brevanto::UpdateCheck;
using brevanto::UpdateSettings;
using Outcome = brevanto::UpdateCheck::Outcome;

namespace {

// The highest version stands in the middle, so taking the first or the last release would fail.
// Compared as text, 1.9.4 would also sort above 1.10.0.
const std::string kFeed = R"(<?xml version="1.0"?>
<updates>
  <release version="1.9.4" link="https://example.org/1.9.4"/>
  <release version="1.10.0" link="https://example.org/1.10.0"/>
  <release version="1.2" link="http://example.org/plain"/>
</updates>)";

// The client's sleep is replaced by one that returns at once, so its pauses cost the tests no real
// time.
drive::HttpClient::Options noPauses() {
  drive::HttpClient::Options options;
  options.sleep = [](std::chrono::milliseconds, drive::CancellationToken*) { return true; };
  return options;
}

struct UpdateCheckTest : ::testing::Test {
  testing_support::FakeUpdateFeed feed;
  drive::HttpClient client{noPauses()};
  drive::ManualClock clock;

  // The regular feed uses the reserved .invalid domain, which never resolves, so a check reaches a
  // server only through the test feed. Without an address that is the fixture's own feed, whose
  // key the settings hold.
  UpdateCheck checker(const std::string& version, std::optional<std::string> address = {}) {
    UpdateSettings settings;
    settings.feed = "https://updates.invalid/feed.xml";
    settings.publicKey = feed.publicKey();
    settings.testFeed = address.value_or(feed.feedAddress());
    return UpdateCheck(client, clock, settings, version);
  }
};

TEST_F(UpdateCheckTest, NewerReleaseIsToldAndTheCheckIsRecorded) {
  feed.publish(kFeed);
  auto check = checker("1.9.4");
  const auto result = check.check();
  EXPECT_EQ(result.outcome, Outcome::newer);
  ASSERT_TRUE(result.release);
  EXPECT_EQ(result.release->version, "1.10.0");
  EXPECT_EQ(result.release->link, "https://example.org/1.10.0");
  EXPECT_EQ(result.text,
            "Version 1.10.0 is available. Install it with your system's package manager.");
  // The manual clock stands still during the check, so the recorded time can be compared exactly.
  EXPECT_EQ(check.lastChecked(), clock.wallNanoseconds());
}

TEST_F(UpdateCheckTest, SameVersionIsUpToDate) {
  feed.publish(kFeed);
  // A missing part counts as zero, so 1.10 equals the feed's 1.10.0.
  auto check = checker("1.10");
  EXPECT_EQ(check.check().outcome, Outcome::upToDate);
  EXPECT_TRUE(check.lastChecked());
}

TEST_F(UpdateCheckTest, UnsignedOrBadlySignedFeedsAreRefusedAndNotRecorded) {
  for (const bool tampered : {false, true}) {
    if (tampered)
      feed.publishTampered(kFeed);
    else
      feed.publishUnsigned(kFeed);
    // A new checker for each pass, so that a time recorded in one could not show up in the next.
    auto check = checker("1.0");
    const auto result = check.check();
    EXPECT_EQ(result.outcome, Outcome::refused) << tampered;
    EXPECT_FALSE(result.release);
    EXPECT_EQ(result.text, "The update information could not be verified.");
    EXPECT_FALSE(check.lastChecked());
  }
  // Signed with another key: also refused.
  feed.publish(kFeed);
  // The feed is properly signed, but the settings below hold the key of this second feed, so the
  // signature does not match.
  testing_support::FakeUpdateFeed other;
  UpdateSettings settings{"", other.publicKey(), feed.feedAddress()};
  EXPECT_EQ(UpdateCheck(client, clock, settings, "1.0").check().outcome, Outcome::refused);
}

TEST_F(UpdateCheckTest, UnreachableFeedIsAFailureNotUpToDate) {
  std::string address;
  {
    // The server lives only inside this block; afterwards its address is well formed but nobody
    // answers there.
    testing_support::FakeUpdateFeed gone;
    address = gone.feedAddress();
  }
  auto check = checker("1.0", address);
  const auto result = check.check();
  EXPECT_EQ(result.outcome, Outcome::unreachable);
  EXPECT_FALSE(check.lastChecked());
  EXPECT_EQ(UpdateCheck::statusText(check.lastChecked(), clock.wallNanoseconds()),
            "Not checked yet.");
}

TEST_F(UpdateCheckTest, OnlyALoopbackTestFeedIsHonouredAndOtherFeedsNeedHttps) {
  EXPECT_EQ(checker("1", "http://10.1.2.3:8080/feed.xml").feedAddress(),
            "https://updates.invalid/feed.xml");
  EXPECT_EQ(checker("1", "https://127.0.0.1:8443/feed.xml").feedAddress(),
            "https://updates.invalid/feed.xml");
  // These only resemble loopback. The first is a longer host name that begins with the address; in
  // the next two, what stands before the @ is user information and the real host follows it. The
  // last is loopback but names no port.
  for (const char* elsewhere : {"http://127.0.0.1.evil:1/", "http://127.0.0.1:@evil.invalid/",
                                "http://127.0.0.1:1@evil.invalid:2/feed.xml", "http://127.0.0.1/"})
    EXPECT_EQ(checker("1", elsewhere).feedAddress(), "https://updates.invalid/feed.xml")
        << elsewhere;
  EXPECT_EQ(checker("1", "http://127.0.0.1:9/feed.xml").feedAddress(),
            "http://127.0.0.1:9/feed.xml");
  EXPECT_EQ(checker("1").feedAddress(), feed.feedAddress());

  UpdateSettings plain{"http://updates.invalid/feed.xml", feed.publicKey()};
  // Refused rather than unreachable: the scheme is judged before a connection is tried, as this
  // host could not be reached anyway.
  EXPECT_EQ(UpdateCheck(client, clock, plain, "1").check().outcome, Outcome::refused);
  EXPECT_TRUE(feed.requests().empty());
}

TEST(UpdateVersionsTest, ComparePartByPartAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  for (const Case c : {Case{"1.10", "1.9", 1}, Case{"1.9", "1.10", -1}, Case{"2", "2.0.0", 0},
                       Case{"1.0.1", "1", 1}, Case{"01.2", "1.2", 0}, Case{"1.2b", "1.2a", 1}}) {
    const int got = UpdateCheck::compareVersions(c.a, c.b);
    // Only the sign of the result has a meaning, so it is reduced to -1, 0 or 1 before comparing.
    // The cases show that leading zeros do not count and that letters after equal numbers decide:
    // 1.2b is above 1.2a.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(UpdateStatusTextTest, TodayYesterdayOrTheDate) {
  // 2026-12-16 20:00 UTC.
  const std::int64_t now = 1'797'451'200'000'000'000;
  const std::int64_t hour = 3'600'000'000'000;
  const auto text = [&](std::int64_t when) {
    return UpdateCheck::statusText(when, now, "UTC", "en_US");
  };
  const std::string narrow = "\u202f";  // ICU's space before AM/PM in en_US
  EXPECT_EQ(UpdateCheck::statusText(std::nullopt, now, "UTC", "en_US"), "Not checked yet.");
  EXPECT_EQ(text(now - 5 * hour), "Up to date. Checked today at 3:00" + narrow + "PM.");
  // Calendar days count, not spans of 24 hours: 21 hours before 20:00 is 23:00 on the 15th, hence
  // yesterday. Five hours before is 15:00 UTC, which in Tokyo is midnight at the start of the
  // 17th, the same local day as now.
  EXPECT_EQ(text(now - 21 * hour), "Checked yesterday at 11:00" + narrow + "PM.");
  EXPECT_EQ(text(now - 15 * 24 * hour), "Checked Dec 1, 2026.");
  // The day is judged in the local zone: 20:00 UTC is already the 17th in Tokyo.
  EXPECT_EQ(UpdateCheck::statusText(now - 5 * hour, now, "Asia/Tokyo", "en_US"),
            "Up to date. Checked today at 12:00" + narrow + "AM.");
}

}  // namespace

namespace {

TEST(UpdateSettingsTest, ReadsItsKeysAndKeepsDefaultsForWrongTypes) {
  testing_support::TempDir dir;
  const std::string file = dir.file("preferences.json");
  // The temporary stream closes at the end of the statement, so the text is on disk before it is
  // loaded.
  std::ofstream(file) << R"({"updates.feed": "https://example.org/feed.xml",
    "updates.publicKey": 7, "updates.testFeed": "http://127.0.0.1:9/feed.xml",
    "updates.checkAutomatically": false, "updates.downloadAutomatically": "yes",
    "other": 1})";
  const UpdateSettings settings = UpdateSettings::load(file);
  EXPECT_EQ(settings.feed, "https://example.org/feed.xml");
  // The number 7 is the wrong type for a key. The expected default is taken from loading a file
  // that does not exist, so the test need not repeat it.
  EXPECT_EQ(settings.publicKey, UpdateSettings::load(dir.file("none.json")).publicKey);
  EXPECT_EQ(settings.testFeed, "http://127.0.0.1:9/feed.xml");
  EXPECT_FALSE(settings.checkAutomatically);
  EXPECT_FALSE(settings.downloadAutomatically);

  std::ofstream(file, std::ios::trunc) << "{not json";
  // A file that cannot be parsed gives the defaults, not the false read from the earlier contents.
  EXPECT_TRUE(UpdateSettings::load(file).checkAutomatically);
}

// Here the server does answer, but it has nothing at this path; that counts as unreachable just
// like a server that is gone.
TEST_F(UpdateCheckTest, AFeedThatIsNotThereIsUnreachable) {
  auto check = checker("1.0", feed.address() + "/elsewhere.xml");
  EXPECT_EQ(check.check().outcome, Outcome::unreachable);
}

// A check the user asks for in a build with no feed, or of a feed that cannot be reached,
// says why in the status line; one that gets through puts the plain line back.
TEST_F(UpdateCheckTest, TheStatusLineSaysWhyTheLastCheckDidNotGetThrough) {
  struct Case {
    std::string feedAddress;
    std::optional<std::string> testFeed;
    std::string says;
  };
  feed.publish(kFeed);
  const Case cases[] = {
      {"", std::nullopt, "No update feed is set. Not checked yet."},
      {"https://updates.invalid/feed.xml", feed.address() + "/elsewhere.xml",
       "Could not reach the update server. Not checked yet."},
  };
  // The signal is connected before the check starts, so it cannot be missed, and it arrives while
  // events are processed. The loop gives up after 500 rounds of 10 ms, about five seconds, and
  // then returns false.
  const auto run = [](brevanto::Updater& updater) {
    bool done = false;
    QObject::connect(&updater, &brevanto::Updater::checked, [&done] { done = true; });
    updater.checkNow();
    for (int i = 0; i < 500 && !done; ++i) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done;
  };
  for (const Case& c : cases) {
    UpdateSettings settings;
    settings.feed = c.feedAddress;
    settings.publicKey = feed.publicKey();
    settings.testFeed = c.testFeed;
    // Each case gets a new updater with no earlier check, which is why both texts end in "Not
    // checked yet."
    brevanto::Updater updater(std::make_shared<drive::HttpClient>(noPauses()),
                              std::make_shared<drive::ManualClock>(), settings, "1.10");
    ASSERT_TRUE(run(updater));
    EXPECT_EQ(updater.statusText(), c.says);
  }
  UpdateSettings settings;
  settings.feed = "https://updates.invalid/feed.xml";
  settings.publicKey = feed.publicKey();
  settings.testFeed = feed.feedAddress();
  brevanto::Updater updater(std::make_shared<drive::HttpClient>(noPauses()),
                            std::make_shared<drive::ManualClock>(), settings, "1.10");
  ASSERT_TRUE(run(updater));
  // Only the beginning is compared, because the time of day that follows depends on the clock and
  // the local zone.
  EXPECT_EQ(updater.statusText().rfind("Up to date. Checked today at ", 0), 0u)
      << updater.statusText();
}

// The app quits while a check waits on a server that never answers: the updater goes at
// once rather than after the check's 30-second time-out.
TEST_F(UpdateCheckTest, QuittingDoesNotWaitForACheckUnderWay) {
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port is left at zero, so the system picks a free one at bind; getsockname then writes it
  // into the same structure for the feed address.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(silent, 4), 0);  // connections wait in the backlog, never answered
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  UpdateSettings settings;
  settings.publicKey = feed.publicKey();
  settings.testFeed = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/feed.xml";
  const auto start = std::chrono::steady_clock::now();
  {
    // The updater is destroyed at the end of this block with its request still open. The pause
    // before that matters: without it the updater could go before the request had started, and the
    // test would prove nothing.
    brevanto::Updater updater(std::make_shared<drive::HttpClient>(noPauses()),
                              std::make_shared<drive::ManualClock>(), settings, "1.0");
    updater.checkNow();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the request is out
  }
  // The measured time includes the 300 ms pause. Three seconds leaves room for a slow machine yet
  // stays far below the 30-second time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  ::close(silent);
}

}  // namespace
