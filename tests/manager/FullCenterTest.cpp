// The drive-full and signed-out notices: the fullness rule at its edges, and the notices given
// once per episode across sequences of (config, status, account) values.
#include <gtest/gtest.h>

#include <system_error>

#include "Brevanto/manager/FullCenter.h"
#include "Brevanto/manager/Notifier.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/ManualClock.h"

namespace {

using brevanto::FullCenter;
using brevanto::Notice;

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kMiB = 1ull << 20;

// Keeps the notices in the order given, so a test can compare the whole sequence.
class RecordingNotifier : public brevanto::Notifier {
 public:
  void show(const Notice& notice) override { shown.push_back(notice); }
  std::vector<Notice> shown;
};

// The quota is the value the fullness rule measures against; 0 stands for no quota, and such a
// drive is not reported as full.
drive::DriveConfig onAccount(std::uint64_t quota) {
  return drive::DriveConfig("6F9619FF-8B86-D011-B42D-00C04FC964FF", "Work",
                            drive::AccountStorageConfig{"https://example.com", "account-1"}, 1,
                            quota);
}

drive::DriveStatus used(std::uint64_t bytes) {
  drive::DriveStatus status;
  status.usedBytes = bytes;
  return status;
}

drive::Account account() { return drive::Account{"account-1", "ann@example.com"}; }

// Joins a FullCenter to recorders and plain flags. The callbacks hold `this`, so a Watched must
// not be copied or moved. The member initializers run before the constructor body, so the clock
// and notifier already exist when the links are filled.
struct Watched {
  explicit Watched(bool commandRun = false) {
    FullCenter::Links links;
    links.clock = clock;
    links.notifier = notifier;
    links.commandRun = commandRun;
    // Only counts the request. The account does not change by itself; each test passes the one it
    // wants to update().
    links.refreshAccount = [this] { ++refreshes; };
    links.signedOutHere = [this] { return signedOutHere; };
    links.menuIconFull = [this] { return iconFull; };
    links.setMenuIconFull = [this](bool on) {
      iconFull = on;
      ++iconChanges;
    };
    center = std::make_unique<FullCenter>(links);
    // Needed before the first update(): until it has been called, updates have no effect.
    center->watch();
  }
  // The identifiers of the notices given since the last call.
  std::vector<std::string> take() {
    std::vector<std::string> ids;
    for (const Notice& notice : notifier->shown) ids.push_back(notice.identifier);
    notifier->shown.clear();
    return ids;
  }

  std::shared_ptr<drive::ManualClock> clock = std::make_shared<drive::ManualClock>();
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  std::unique_ptr<FullCenter> center;
  int refreshes = 0;
  bool signedOutHere = false;
  bool iconFull = false;
  int iconChanges = 0;
};

// The drive is full once the free space is no more than the margin. For 10 GiB one percent is
// larger (107,374,182 bytes), so 100 MiB free (104,857,600) is full and 110 MiB free (115,343,360)
// is not. For 1,000,000,000 bytes one percent is only 10,000,000, so the 16 MiB (16,777,216)
// decide.
TEST(FullCenter, TheDriveIsFullWithinTheLargerOfSixteenMebibytesAndOnePercent) {
  struct Case {
    std::optional<drive::DriveConfig> config;
    drive::DriveStatus status;
    bool full;
  };
  // Far below the quota by its count of bytes, 1 of 100 GiB, so only the engine's own flag can
  // make this case full.
  drive::DriveStatus engineSaysFull = used(kGiB);
  engineSaysFull.storageFull = true;
  // Has a quota, but its storage is not on an account, and the rule then does not apply.
  drive::DriveConfig ownBucket = onAccount(10 * kGiB);
  ownBucket.backend = drive::S3Config{"https://s3.example.com", "r", "b", "", true};
  const std::vector<Case> cases = {
      {onAccount(10 * kGiB), used(10 * kGiB - 100 * kMiB), true},  // margin 107,374,182
      {onAccount(10 * kGiB), used(10 * kGiB - 110 * kMiB), false},
      {onAccount(1'000'000'000), used(983'222'784), true},  // exactly quota - 16 MiB
      {onAccount(1'000'000'000), used(983'222'783), false},
      {onAccount(10 * kGiB), used(11 * kGiB), true},  // over the quota
      {onAccount(100 * kGiB), engineSaysFull, true},
      {onAccount(0), engineSaysFull, false},  // no quota
      {ownBucket, engineSaysFull, false},
      {std::nullopt, engineSaysFull, false},
  };
  // The case number is printed because the loop reports every failure at the same place in the
  // source.
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(FullCenter::fullness(cases[i].config, cases[i].status).has_value(), cases[i].full)
        << "case " << i;

  engineSaysFull.trashBytes = 5;
  engineSaysFull.trashItems = 2;
  // The result also carries the used bytes, the quota and what lies in the trash, not only the
  // fact of being full.
  EXPECT_EQ(FullCenter::fullness(onAccount(100 * kGiB), engineSaysFull),
            (brevanto::DriveFull{kGiB, 100 * kGiB, 5, 2, std::nullopt}));
}

TEST(FullCenter, FullAndNearlyFullNoticesComeOncePerEpisode) {
  Watched watched;
  const drive::DriveConfig config = onAccount(10 * kGiB);
  // Turns a share of the quota into used bytes, applies it, and returns only the notices of that
  // step. A share of 0.999 leaves about 10.7 million bytes free, inside the margin of 107,374,182;
  // a share of 0.98 leaves about 214.7 million, outside it.
  const auto at = [&](double share) {
    watched.center->update(config, used(static_cast<std::uint64_t>(share * 10 * kGiB)), account());
    return watched.take();
  };
  using Ids = std::vector<std::string>;
  EXPECT_EQ(at(0.50), Ids{});
  EXPECT_EQ(at(0.95), Ids{"drive-nearly-full"});
  EXPECT_EQ(at(0.88), Ids{}) << "still the same nearly-full episode";
  EXPECT_TRUE(watched.center->toldNearly());
  // The flag is cleared at a lower share than the one that sets it. Usage swinging around 90 %
  // therefore does not repeat the notice, and only after this drop can 0.90 give it again.
  EXPECT_EQ(at(0.84), Ids{});
  EXPECT_FALSE(watched.center->toldNearly());
  EXPECT_EQ(at(0.90), Ids{"drive-nearly-full"});
  EXPECT_FALSE(watched.iconFull);
  EXPECT_EQ(at(0.999), Ids{"drive-full"});
  EXPECT_TRUE(watched.iconFull);
  EXPECT_EQ(at(0.98), Ids{}) << "no longer full, but not yet below 97 %";
  EXPECT_TRUE(watched.center->toldFull());
  // The icon follows the present fullness, while toldFull() remembers the notice until usage falls
  // below 97 %. At 0.98 the two differ, and so the next 0.999 lights the icon again without a
  // second notice.
  EXPECT_FALSE(watched.iconFull);
  EXPECT_EQ(at(0.999), Ids{});
  EXPECT_EQ(at(0.96), Ids{});
  EXPECT_FALSE(watched.center->toldFull());
  EXPECT_EQ(at(0.999), Ids{"drive-full"});
  // On at 0.999, off at 0.98, on at 0.999, off at 0.96 and on at 0.999 make 5. The nearly-full
  // steps leave the icon alone.
  EXPECT_EQ(watched.iconChanges, 5) << "redrawn only when the attention look changes";

  // The drive in its own bucket never counts as full, whatever the status says.
  drive::DriveConfig own = config;
  own.backend = drive::S3Config{"https://s3.example.com", "r", "b", "", true};
  drive::DriveStatus status = used(10 * kGiB);
  status.storageFull = true;
  status.signedOut = true;
  watched.center->update(own, status, std::nullopt);
  EXPECT_FALSE(watched.center->full());
  EXPECT_FALSE(watched.center->waitsForSignIn());
  EXPECT_EQ(watched.take(), Ids{});
}

// Sizes are in decimal units, so 950,000,000 bytes read as 950 MB. The second update is full
// because 999,000,000 lies above 983,222,784, the quota less 16 MiB.
TEST(FullCenter, TheNoticesTexts) {
  Watched watched;
  watched.center->update(onAccount(1'000'000'000), used(950'000'000), account());
  watched.center->update(onAccount(1'000'000'000), used(999'000'000), account());
  watched.center->update(onAccount(1'000'000'000), used(0), std::nullopt);
  watched.center->tellNotCopied("Film.mov", 2'500'000);
  // A size of 0 leaves out the brackets.
  watched.center->tellNotCopied("empty", 0);
  EXPECT_EQ(
      watched.notifier->shown,
      (std::vector<Notice>{
          {"drive-nearly-full", "Your drive is nearly full", "950 MB of 1 GB used."},
          {"drive-full", "Your drive is full", std::nullopt},
          {"signed-out", "Brevanto is signed out",
           "Files you add wait on this computer, and upload when you sign in again."},
          {"drive-full", "Your drive is full", "\u201cFilm.mov\u201d (2.5 MB) was not copied."},
          {"drive-full", "Your drive is full", "\u201cempty\u201d was not copied."},
      }));
}

// Two sources can say signed out: the engine's status and a missing account. The engine alone
// makes the drive wait and the account be refreshed; the notice comes only when the account is
// gone.
TEST(FullCenter, SignedOutNoticesComeOncePerSignOutAndNeverForOneMadeHere) {
  Watched watched;
  const drive::DriveConfig config = onAccount(10 * kGiB);
  drive::DriveStatus engineSignedOut;
  engineSignedOut.signedOut = true;
  using Ids = std::vector<std::string>;

  // Only the engine says so: the server is asked, at most once a minute.
  for (int i = 0; i < 5; ++i) watched.center->update(config, engineSignedOut, account());
  EXPECT_EQ(watched.refreshes, 1);
  watched.clock->advance(std::chrono::seconds(60));
  watched.center->update(config, engineSignedOut, account());
  // Exactly 60 seconds after the first request is still too early; one second more allows the
  // next.
  EXPECT_EQ(watched.refreshes, 1);
  watched.clock->advance(std::chrono::seconds(1));
  watched.center->update(config, engineSignedOut, account());
  EXPECT_EQ(watched.refreshes, 2);
  EXPECT_TRUE(watched.center->waitsForSignIn());
  EXPECT_EQ(watched.take(), Ids{});

  // Signed out from elsewhere: one notice until signed in again.
  watched.center->update(config, engineSignedOut, std::nullopt);
  // The engine's flag is clear again but the account is still missing, so this is the same episode
  // and adds no second notice.
  watched.center->update(config, drive::DriveStatus(), std::nullopt);
  EXPECT_EQ(watched.take(), Ids{"signed-out"});
  EXPECT_TRUE(watched.iconFull) << "waiting for a sign-in needs attention";
  // The returning account ends the episode, which lets the next sign-out give its own notice.
  watched.center->update(config, drive::DriveStatus(), account());
  EXPECT_FALSE(watched.center->waitsForSignIn());
  EXPECT_FALSE(watched.iconFull);
  watched.center->update(config, drive::DriveStatus(), std::nullopt);
  EXPECT_EQ(watched.take(), Ids{"signed-out"});

  // Signed out by the user on this machine: waiting, but no notice.
  watched.center->update(config, drive::DriveStatus(), account());
  watched.signedOutHere = true;
  watched.center->update(config, drive::DriveStatus(), std::nullopt);
  EXPECT_TRUE(watched.center->waitsForSignIn());
  // The flag is set although nothing was shown, so the sign-out counts as told.
  EXPECT_TRUE(watched.center->toldSignedOut());
  EXPECT_EQ(watched.take(), Ids{});
}

// One update makes the drive both full and signed out, so both flags are checked at once, and
// tellNotCopied() has to stay silent as well.
TEST(FullCenter, ACommandRunChangesTheFlagsButShowsNothing) {
  Watched watched(true);
  watched.center->update(onAccount(10 * kGiB), used(10 * kGiB), std::nullopt);
  watched.center->tellNotCopied("a", 1);
  EXPECT_TRUE(watched.center->toldFull());
  EXPECT_TRUE(watched.center->toldSignedOut());
  EXPECT_TRUE(watched.notifier->shown.empty());
}

TEST(FullCenter, OnlyTheFirstWatchCountsAndNothingHappensBeforeIt) {
  // All links are empty: no clock, notifier or callbacks. The full drive at the end must therefore
  // be handled without any of them.
  FullCenter center({});
  center.update(onAccount(10 * kGiB), used(10 * kGiB), account());
  EXPECT_FALSE(center.full());
  EXPECT_TRUE(center.watch());
  EXPECT_FALSE(center.watch());
  center.update(onAccount(10 * kGiB), used(10 * kGiB), account());
  EXPECT_TRUE(center.full());
}

// A failed copy can arrive as a general EIO with the real cause nested inside, so the whole chain
// has to be searched.
TEST(FullCenter, OutOfSpaceIsFoundInNestedErrors) {
  const auto nested = [](int inner) {
    try {
      try {
        throw std::system_error(inner, std::generic_category());
      } catch (...) {
        std::throw_with_nested(drive::DriveError(EIO, "cannot copy"));
      }
    } catch (const std::exception& error) {
      // Caught by reference, which keeps the nested error attached; a copy made as std::exception
      // would lose it.
      return FullCenter::isOutOfSpace(error);
    }
    return false;
  };
  EXPECT_TRUE(nested(ENOSPC));
  EXPECT_TRUE(nested(EDQUOT));
  EXPECT_FALSE(nested(EACCES));
  EXPECT_TRUE(FullCenter::isOutOfSpace(drive::DriveError(ENOSPC, "")));
  // The error code decides, not the wording: this text speaks of space but carries no code.
  EXPECT_FALSE(FullCenter::isOutOfSpace(std::runtime_error("no space")));
}

}  // namespace
