// File states and working copies, the network state, and the user's settings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/FileState.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/HttpError.h"
#include "DriveCore/stores/BlobStore.h"
#include "support/DriveProbe.h"
#include "support/EngineFixture.h"
#include "support/FakeNetworkMonitor.h"
#include "support/StoredKeysRule.h"

using drive::Bytes;
using drive::Catalog;
using drive::DriveError;
using drive::FileState;
using drive::detail::DriveProbe;
using namespace testing_support;

namespace {

using Ranges = std::vector<FileState::Range>;

// Ranges are half-open. writtenThrough is the end of the unbroken run from byte 0, and
// writtenAhead keeps what lies beyond a gap. In the last case [0, 4) is extended by [3, 7) to 7,
// which then reaches the waiting [6, 9) and ends at 9.
TEST(FileState, WrittenRangesJoinTheContiguousPrefix) {
  struct Case {
    Ranges writes;
    std::uint64_t through;
    Ranges ahead;
  };
  const Case cases[] = {
      {{{10, 20}, {0, 10}}, 20, {}},
      {{{0, 5}, {10, 20}}, 5, {{10, 20}}},
      {{{5, 8}, {2, 4}, {0, 2}}, 4, {{5, 8}}},
      {{{0, 4}, {6, 9}, {3, 7}}, 9, {}},
  };
  for (const auto& c : cases) {
    FileState state(1);
    // The state has to be held before it is changed: noteWritten and noteTruncated both take the
    // guard as an argument.
    auto guard = state.hold();
    for (auto [lower, upper] : c.writes) state.noteWritten(guard, lower, upper);
    EXPECT_EQ(state.writtenThrough, c.through);
    EXPECT_EQ(state.writtenAhead, c.ahead);
  }
}

TEST(FileState, AheadRangesAreCappedAndMergedOnceTheyPileUp) {
  FileState state(1);
  auto guard = state.hold();
  // 63 separate ranges, then [30, 40) and [40, 50) touch: the 64th write merges the list.
  for (std::uint64_t i = 0; i < 62; ++i) state.noteWritten(guard, 1000 + i * 10, 1005 + i * 10);
  state.noteWritten(guard, 30, 40);
  state.noteWritten(guard, 40, 50);
  // 62 + 2 = 64 entries, and the two that touch become one. The merged range was added last but
  // comes first, as merging leaves the list sorted.
  EXPECT_EQ(state.writtenAhead.size(), 63u);
  EXPECT_EQ(state.writtenAhead.front(), (FileState::Range{30, 50}));

  FileState full(2);
  auto fullGuard = full.hold();
  // Single bytes at 10, 12, 14 and so on up to 1032, with one unwritten byte between neighbours,
  // which fills the list to its cap of 512.
  for (std::uint64_t i = 0; i < 512; ++i) full.noteWritten(fullGuard, 10 + i * 2, 11 + i * 2);
  ASSERT_EQ(full.writtenAhead.size(), 512u);  // separated by gaps: nothing merges
  full.noteWritten(fullGuard, 5000, 6000);    // dropped
  EXPECT_EQ(full.writtenAhead.size(), 512u);
  full.noteWritten(fullGuard, 0, 5500);  // reaches across it: the prefix passes it
  // The value also proves the drop: had [5000, 6000) been kept, it would have joined the prefix
  // and carried it to 6000.
  EXPECT_EQ(full.writtenThrough, 5500u);
}

// Starts from a prefix of 10 and a range [12, 30) ahead. Size 15 shortens the range to [12, 15),
// size 11 ends before it starts and removes it, and size 5 cuts the prefix as well.
TEST(FileState, TruncationCutsWhatWasWritten) {
  struct Case {
    std::uint64_t size;
    std::uint64_t through;
    Ranges ahead;
  };
  for (const auto& c : {Case{15, 10, {{12, 15}}}, Case{11, 10, {}}, Case{5, 5, {}}}) {
    FileState state(1);
    auto guard = state.hold();
    state.noteWritten(guard, 0, 10);
    state.noteWritten(guard, 12, 30);
    state.noteTruncated(guard, c.size);
    EXPECT_EQ(state.writtenThrough, c.through) << c.size;
    EXPECT_EQ(state.writtenAhead, c.ahead) << c.size;
  }
}

TEST(WorkingCopy, OpensOnceOwnerOnlyAndReadsPadded) {
  EngineFixture f;
  auto& drive = f.open();
  // No item 50 exists in the catalog; the state and its working copy are found by id alone.
  auto state = DriveProbe::fileState(drive, 50);
  EXPECT_EQ(DriveProbe::fileState(drive, 50), state) << "one state per item";
  auto guard = state->hold();
  int fd = DriveProbe::openWorkingCopy(drive, *state, guard);
  EXPECT_EQ(DriveProbe::openWorkingCopy(drive, *state, guard), fd);
  EXPECT_EQ(modeOf(drive.workingCopyPath(50)), 0600u);

  drive::writeBytes(fd, 0, Bytes(150, 7));
  // The copy holds 150 bytes, so a read of 100 from offset 90 gets 60. With padding the result has
  // the full 100, and zeros start at index 60.
  EXPECT_EQ(drive::readBytes(fd, 90, 100, false), Bytes(60, 7));
  auto padded = drive::readBytes(fd, 90, 100, true);
  ASSERT_EQ(padded.size(), 100u);
  EXPECT_EQ(padded[59], 7);
  EXPECT_EQ(padded[60], 0);
  EXPECT_TRUE(drive::readBytes(fd, 0, 0, true).empty());
  try {
    // Should the call not throw, FAIL returns from the test, so the catch below cannot swallow the
    // failure.
    drive::readBytes(-1, 0, 10, false);
    FAIL();
  } catch (const DriveError& error) {
    EXPECT_EQ(error, DriveError(EBADF, "read"));
  }
  try {
    drive::modificationTime(drive::FileSystem::standard(), drive.workingCopyPath(51));
    FAIL();
  } catch (const DriveError& error) {
    EXPECT_EQ(error, DriveError(ENOENT, "cannot read working copy"));
  }
}

TEST(WorkingCopy, AStagingFolderTakenByAFileRefusesTheOpenWithItsErrno) {
  EngineFixture f;
  auto& drive = f.open();
  auto state = DriveProbe::fileState(drive, 60);
  auto guard = state->hold();
  // A folder at the very path of the working copy makes the open fail with EISDIR, an error that
  // does not depend on the user's rights.
  ASSERT_EQ(::mkdir(drive.workingCopyPath(60).c_str(), 0700), 0);
  try {
    DriveProbe::openWorkingCopy(drive, *state, guard);
    FAIL();
  } catch (const DriveError& error) {
    EXPECT_EQ(error, DriveError(EISDIR, "cannot open working copy"));
  }
  // A failed open must leave the descriptor at -1, or later calls would take the copy as open.
  EXPECT_EQ(state->fd, -1);
}

// Relies on Linux's /proc. The listing itself holds a descriptor that is counted too, but it is in
// both counts and cancels out in the difference.
int openDescriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST(WorkingCopy, ThousandsOfWaitingFilesHoldAFewDescriptorsAndLoseNoByte) {
  EngineFixture f;
  auto& drive = f.open();
  const int before = openDescriptors();
  std::vector<drive::ItemID> ids;
  for (int i = 0; i < 1500; ++i) {
    auto record = drive.create(Catalog::rootID, "f" + std::to_string(i), drive::ItemType::file,
                               0644, std::nullopt);
    // Length and fill byte vary with the index, so bytes that end up in the wrong file show when
    // it is read back.
    drive.write(record.id, 0, Bytes(1000 + i % 7, static_cast<std::uint8_t>(i)));
    ids.push_back(record.id);
  }
  // Nothing uploads (no worker, no time passes): every file waits with its working copy.
  EXPECT_EQ(DriveProbe::dirty(drive).size(), ids.size());
  // The limit does not grow with the 1500 files; the 8 on top leaves room for descriptors that are
  // not working copies.
  EXPECT_LE(openDescriptors() - before, static_cast<int>(DriveProbe::kOpenCopies) + 8);

  // Copies closed to keep the bound open again for what comes next: appends, cuts, reads.
  for (std::size_t n = 0; n < ids.size(); n += 97) {
    // Writing at 2000 leaves a gap after the first 1000 to 1006 bytes, which must read as zeros.
    // The resize then keeps 3 of the 5 new bytes.
    drive.write(ids[n], 2000, Bytes(5, 0xEE));
    drive.resize(ids[n], 2003);
  }
  for (std::size_t n = 0; n < ids.size(); ++n) {
    Bytes expected(1000 + n % 7, static_cast<std::uint8_t>(n));
    if (n % 97 == 0) {
      expected.resize(2000, 0);
      expected.insert(expected.end(), 3, 0xEE);
    }
    // Reads every file, so copies that were closed have to open again. The descriptor check after
    // the loop shows that this keeps to the limit too.
    ASSERT_EQ(drive.read(ids[n], 0, 4096), expected) << "file " << n;
  }
  drive.fsync(ids[0]);
  EXPECT_LE(openDescriptors() - before, static_cast<int>(DriveProbe::kOpenCopies) + 8);
}

TEST(Network, WhichErrorsMeanNoConnection) {
  using drive::HttpError;
  EXPECT_TRUE(drive::Drive::isNetworkDown(DriveError(ENETDOWN, "any")));
  EXPECT_FALSE(drive::Drive::isNetworkDown(DriveError(EIO)));
  // A 503 is an answer from the server, so the connection works and only the service is busy.
  EXPECT_FALSE(drive::Drive::isNetworkDown(drive::BlobError::http(503, "busy")));
  for (auto kind :
       {HttpError::Kind::offline, HttpError::Kind::timedOut, HttpError::Kind::hostNotFound,
        HttpError::Kind::cannotConnect, HttpError::Kind::connectionLost}) {
    EXPECT_TRUE(drive::Drive::isNetworkDown(HttpError(kind, 0, "")));
  }
  EXPECT_FALSE(drive::Drive::isNetworkDown(HttpError(HttpError::Kind::badAddress, 0, "")));
}

TEST(Network, AReachableStoreClearsOnlyWhatWasMarked) {
  EngineFixture f;
  auto& drive = f.open();
  auto later = f.clock->now() + std::chrono::seconds(30);

  // A wait with no mark beside it stands for an ordinary failure, which a reachable store does not
  // excuse.
  DriveProbe::setRetryAfter(drive, 9, later);
  DriveProbe::noteStoreReachable(drive);
  EXPECT_EQ(DriveProbe::retryAfter(drive).size(), 1u) << "nothing was marked";

  DriveProbe::setNetworkDown(drive, f.clock->now());
  DriveProbe::noteStoreReachable(drive);
  EXPECT_FALSE(DriveProbe::networkDownAt(drive));
  EXPECT_TRUE(DriveProbe::retryAfter(drive).empty());

  // The message is erased only if it is the signed-out sentence. An unrelated one set in the
  // meantime stays; the second round, with the matching sentence, shows it cleared.
  DriveProbe::setSignedOut(drive, f.clock->now());
  DriveProbe::setLastError(drive, "Something else went wrong.");
  DriveProbe::noteStoreReachable(drive);
  EXPECT_EQ(DriveProbe::lastError(drive), "Something else went wrong.");
  DriveProbe::setSignedOut(drive, f.clock->now());
  DriveProbe::setLastError(drive, drive::Drive::signedOutMessage);
  DriveProbe::noteStoreReachable(drive);
  EXPECT_FALSE(DriveProbe::lastError(drive));
}

// An in-memory store that reports itself as networked, so a drive opened on it starts the network
// watch without any real connection.
class NetworkStore : public MemoryStore {
 public:
  bool usesNetwork() const override { return true; }
};

TEST(Network, TheWatchMarksTheDriveOfflineAndBack) {
  EngineFixture f;
  f.store = std::make_shared<NetworkStore>();
  auto monitor = std::make_shared<FakeNetworkMonitor>(false);
  drive::DriveEnvironment environment;
  environment.clock = f.clock;
  environment.startWorker = false;
  environment.networkMonitor = monitor;
  // Opened directly, not through the fixture, because the environment has to carry the fake
  // monitor, which starts out offline.
  auto drive = drive::Drive::open(f.stateDir(), f.store, f.masterKey, {}, environment);
  EXPECT_TRUE(drive->status().offline.value_or(false));
  DriveProbe::setRetryAfter(*drive, 9, f.clock->now());
  monitor->set(true);
  // The field is an optional, so this checks that it is empty once the network is back, not that
  // it holds false.
  EXPECT_FALSE(drive->status().offline);
  EXPECT_TRUE(DriveProbe::retryAfter(*drive).empty());
  drive->shutdown();
  // Shutdown has to end the watch, since the monitor is shared and outlives the drive.
  EXPECT_TRUE(monitor->cancelled());
}

// Each half takes away one condition for the watch: first the networked store, then the option.
// The same monitor serves both, so it must still be unstarted at the end.
TEST(Network, NoWatchForALocalStoreOrWhenSwitchedOff) {
  auto monitor = std::make_shared<FakeNetworkMonitor>(false);
  drive::DriveEnvironment environment;
  environment.startWorker = false;
  environment.networkMonitor = monitor;
  EngineFixture local;
  drive::Drive::open(local.stateDir(), local.store, local.masterKey, {}, environment)->shutdown();
  EXPECT_FALSE(monitor->started());

  EngineFixture off;
  drive::DriveOptions options;
  options.watchNetwork = false;
  drive::Drive::open(off.stateDir(), std::make_shared<NetworkStore>(), off.masterKey, options,
                     environment)
      ->shutdown();
  EXPECT_FALSE(monitor->started());
}

TEST(Settings, FileFormat) {
  drive::DriveSettings settings{0, true, 5ull << 30};
  // Keys are in alphabetical order without spaces, and 5 << 30 is written out as 5368709120. An
  // unset budget leaves its key out instead of writing null.
  EXPECT_EQ(settings.encode(), R"({"cacheBudget":5368709120,"uploadGentle":true,"uploadLimit":0})");
  EXPECT_EQ(drive::DriveSettings::decode(settings.encode()), settings);
  EXPECT_EQ((drive::DriveSettings{7, false, std::nullopt}.encode()),
            R"({"uploadGentle":false,"uploadLimit":7})");
  EXPECT_EQ(drive::DriveSettings::decode(R"({"uploadGentle":false,"uploadLimit":1})"),
            (drive::DriveSettings{1, false, std::nullopt}));
  // Both upload keys are required, and a number is not accepted as a boolean. Text that is broken
  // or empty gives no settings rather than defaults.
  for (const char* bad : {R"({"uploadLimit":1})", R"({"uploadGentle":true})",
                          R"({"uploadGentle":1,"uploadLimit":1})", "[", ""}) {
    EXPECT_FALSE(drive::DriveSettings::decode(bad)) << bad;
  }
  TempDir dir;
  settings.save(dir.path());
  EXPECT_EQ(drive::DriveSettings::load(dir.path()), settings);
  EXPECT_FALSE(drive::DriveSettings::load(dir.path() + "/missing"));
}

// The app of any earlier version wrote the file the engine reads now.
TEST(Settings, EveryEarlierFileDecodesAndKeysAddedSinceAreOptional) {
  const auto decodes = [](const std::string& text) {
    return drive::DriveSettings::decode(text).has_value();
  };
  // The first list holds a file without the optional cacheBudget key, and the second what encode
  // writes today with all three keys.
  expectStoredKeysRule(drive::DriveSettings::storedKeys,
                       {R"({"uploadGentle":false,"uploadLimit":0})"},
                       {drive::DriveSettings{500, true, 5ull << 30}.encode()}, decodes);
}

TEST(Settings, AppliedByTheNextPassWithTheSmallestCacheBudget) {
  constexpr std::uint64_t MiB = 1 << 20;
  struct Case {
    std::optional<std::uint64_t> setting;
    std::uint64_t optionBudget;
    std::uint64_t applied;
  };
  // A budget below 256 MiB is raised to that floor, whether it comes from the file or from the
  // option: 0, 100 MiB and 10 MiB all end there. Without a budget in the file the option counts.
  const Case cases[] = {
      {0, 2048 * MiB, 256 * MiB},           {100 * MiB, 2048 * MiB, 256 * MiB},
      {1024 * MiB, 2048 * MiB, 1024 * MiB}, {std::nullopt, 2048 * MiB, 2048 * MiB},
      {std::nullopt, 10 * MiB, 256 * MiB},
  };
  for (const auto& c : cases) {
    EngineFixture f;
    drive::DriveOptions options;
    options.cacheBudget = c.optionBudget;
    auto& drive = f.open(options);
    drive.runWorkerPass();  // no file yet: nothing applied
    // Until a settings file exists the option is reported as given, so the 10 MiB case shows 10
    // here and 256 only after the save.
    EXPECT_EQ(drive.status().cacheLimit, c.optionBudget);
    drive::DriveSettings{500, true, c.setting}.save(f.stateDir());
    drive.runWorkerPass();
    EXPECT_EQ(drive.status().cacheLimit, c.applied);
    EXPECT_EQ(DriveProbe::uploadLimit(drive), 500u);
    EXPECT_TRUE(DriveProbe::uploadGentle(drive));
  }
}

TEST(Settings, ASecondSaveWithinOneTimeTickIsStillRead) {
  EngineFixture f;
  auto& drive = f.open();
  auto path = drive::DriveSettings::url(f.stateDir());
  drive::DriveSettings{100, false, std::nullopt}.save(f.stateDir());
  struct stat first {};
  ASSERT_EQ(::stat(path.c_str(), &first), 0);
  drive.runWorkerPass();
  ASSERT_EQ(DriveProbe::uploadLimit(drive), 100u);

  // Same size, and the same modification time as the first save.
  drive::DriveSettings{200, false, std::nullopt}.save(f.stateDir());
  // Puts the first save's times back. As "100" and "200" have the same number of digits, neither
  // size nor modification time tells the two files apart, yet the next pass must read the new
  // limit.
  timespec times[2] = {first.st_atim, first.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  drive.runWorkerPass();
  EXPECT_EQ(DriveProbe::uploadLimit(drive), 200u);

  // An undecodable file is ignored until it changes again.
  writeText(path, "{");
  // The last good settings stay in force: the limit keeps its 200 and does not fall back to a
  // default.
  drive.runWorkerPass();
  EXPECT_EQ(DriveProbe::uploadLimit(drive), 200u);
}

}  // namespace
