// Writing and truncating working copies, the wait for free disk space, and fsync.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/FileState.h"
#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/keys/ContentRef.h"
#include "DriveCore/keys/KeyHierarchy.h"
#include "engine/StoredContentKit.h"
#include "support/DriveProbe.h"
#include "support/EngineFixture.h"
#include "support/PathDrive.h"

using drive::Bytes;
using drive::Catalog;
using drive::Drive;
using drive::DriveError;
using drive::ItemRecord;
using drive::ItemState;
using drive::detail::DriveProbe;
using namespace testing_support;

namespace {

constexpr std::uint64_t GiB = 1024 * MiB;

// The lambda holds its own reference to the shared counter, so a test can change the reported room
// after the engine is open, even while a write runs on another thread. The path it is asked about
// is ignored.
drive::DriveOptions withFreeSpace(std::shared_ptr<std::atomic<std::uint64_t>> free) {
  drive::DriveOptions options;
  options.freeDiskSpace = [free](const std::string&) { return free->load(); };
  options.freeSpaceLookAge = 0;  // the disk's room changes under the writes
  return options;
}

// Offset 5000000 plus 10 bytes makes the size 5000010. Both the record and the file on disk must
// show it, since the gap counts as content although nobody wrote it.
TEST(Writing, AWriteFarIntoANewFileFillsTheGapWithZeros) {
  EngineFixture f;
  auto& drive = f.open();
  auto file = PathDrive(drive).create("a.bin");
  EXPECT_EQ(drive.write(file.id, 5000000, pattern(10, 1)), 10u);

  auto record = drive.record(file.id);
  EXPECT_EQ(record.size, 5000010u);
  EXPECT_EQ(record.state, ItemState::dirty);
  EXPECT_TRUE(DriveProbe::dirty(drive).count(file.id));
  EXPECT_EQ(DriveProbe::file(drive, file.id)->generation, 1u);
  struct stat info {};
  ASSERT_EQ(::stat(f.staging(std::to_string(file.id)).c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 5000010);
  // The read asks for 30 bytes from 4999990, but the file ends at 5000010, so 20 come back: the
  // last 10 zeros of the gap, then the 10 written bytes.
  EXPECT_EQ(drive.read(file.id, 4999990, 30), [] {
    Bytes expected(10, 0);
    auto tail = pattern(10, 1);
    expected.insert(expected.end(), tail.begin(), tail.end());
    return expected;
  }());
}

// The offset of 100 matters: a write that computed the new size as offset plus count before
// checking for zero bytes would grow the file to 100.
TEST(Writing, AnEmptyWriteChangesNothing) {
  EngineFixture f;
  auto& drive = f.open();
  auto file = PathDrive(drive).create("a.bin");
  EXPECT_EQ(drive.write(file.id, 100, Bytes{}), 0u);
  // No in-memory state for the file exists afterwards, so the empty write returned before anything
  // was set up for it.
  EXPECT_EQ(DriveProbe::file(drive, file.id), nullptr);
  EXPECT_EQ(drive.record(file.id), *drive.catalog().item(file.id));
  EXPECT_EQ(drive.record(file.id).size, 0u);
}

// Each row gets a fresh fixture and must be refused by a different check, leaving the record, the
// dirty set and the staging directory untouched. The second half covers targets that are not files
// at all.
TEST(Writing, RefusedWritesChangeNothing) {
  struct Case {
    const char* name;
    std::uint64_t free;  // bytes the disk reports
    std::uint64_t reserve;
    std::uint64_t offset;
    std::size_t count;
    int code;
    const char* message;
  };
  // Quota row: 95 + 10 = 105, above the 100 allowed. Overflow row: UINT64_MAX - 5 + 10 wraps round
  // to 4, which would look like plenty of room against 100 GiB, so the sum itself must be checked.
  // Last row: 1 GiB free cannot hold a 1 GiB reserve plus 10 bytes.
  const Case cases[] = {
      {"past the quota", 100 * GiB, GiB, 95, 10, ENOSPC, "The drive is full"},
      {"a reserve that overflows with the write", 100 * GiB, UINT64_MAX - 5, 0, 10, ENOSPC,
       "file too large"},
      {"a disk too full and nothing uploading", GiB, GiB, 0, 10, ENOSPC,
       "This computer's disk is too full to take more new files until uploads finish"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineFixture f;
    auto free = std::make_shared<std::atomic<std::uint64_t>>(c.free);
    auto options = withFreeSpace(free);
    options.enforceQuota = true;
    options.quotaBytes = 100;
    options.diskReserve = c.reserve;
    auto& drive = f.open(options);
    auto file = PathDrive(drive).create("a.bin");
    const auto before = drive.record(file.id);
    // The call runs on the test's own thread and nobody advances the fixture's clock, so the
    // full-disk row also shows that the write fails at once when no upload could free space.
    auto error = errorOf([&] { drive.write(file.id, c.offset, pattern(c.count, 3)); });
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(drive.record(file.id), before);
    EXPECT_FALSE(DriveProbe::dirty(drive).count(file.id));
    EXPECT_FALSE(std::filesystem::exists(f.staging(std::to_string(file.id))));
  }

  // A symlink is refused with the same EISDIR as a folder, and an unknown id gives ENOENT.
  EngineFixture f;
  auto& drive = f.open();
  PathDrive paths(drive);
  auto folder = paths.mkdir("folder");
  auto link = paths.symlink("link", "folder");
  EXPECT_EQ(errorOf([&] { drive.write(folder.id, 0, pattern(1, 0)); }).code(), EISDIR);
  EXPECT_EQ(errorOf([&] { drive.write(link.id, 0, pattern(1, 0)); }).code(), EISDIR);
  EXPECT_EQ(errorOf([&] { drive.write(9999, 0, pattern(1, 0)); }).code(), ENOENT);
}

TEST(Writing, TheUploadSessionIsDiscardedBeforeTheWorkingCopyChanges) {
  EngineFixture f;
  // A pointer rather than a reference, because the test opens the engine a second time and has to
  // go on with the one that call returns.
  auto* drive = &f.open();
  auto file = PathDrive(*drive).create("a.bin");
  drive->write(file.id, 0, pattern(100, 1));
  drive::UploadSession session;
  session.item = file.id;
  session.contentID = drive::ContentRef::newID();
  session.wrappedKey =
      drive::KeyHierarchy(f.masterKey).wrap(drive::SymmetricKey::random(), session.contentID);
  session.size = 100;
  session.done = 0;
  // The session goes straight into the catalog, behind the running engine's back. Only the
  // reopening below brings it into the engine's own session map, which the next assertion confirms
  // before the real check starts.
  drive->catalog().saveUploadSession(session);
  drive = &f.open();  // the session is taken up again at start
  ASSERT_EQ(DriveProbe::sessions(*drive).count(file.id), 1u);

  // A working copy that cannot be opened fails the write after the session went: a session
  // never outlives bytes that changed, even when the change itself fails.
  const auto copy = f.staging(std::to_string(file.id));
  // A directory under the working copy's name cannot be opened for writing, so the write fails at
  // exactly that step. The session must by then be gone from both the catalog and memory.
  std::filesystem::remove(copy);
  std::filesystem::create_directory(copy);
  auto error = errorOf([&] { drive->write(file.id, 10, pattern(5, 9)); });
  EXPECT_EQ(error.message(), "cannot open working copy");
  EXPECT_TRUE(drive->catalog().uploadSessions().empty());
  EXPECT_TRUE(DriveProbe::sessions(*drive).empty());
}

TEST(Writing, AWriteIntoAStoredFileBringsTheWholeFileDownFirst) {
  EngineFixture f;
  auto& drive = f.open();
  const Bytes content = pattern(3 * MiB + 5, 4);
  auto file = storedContent(f, "stored.bin", content);
  f.store->resetCounts();

  // The four bytes start two before the 1 MiB mark and end two after it, so the change straddles a
  // chunk boundary. The content of 3 MiB + 5 bytes accounts for the four gets counted below: three
  // whole chunks and a short one.
  drive.write(file.id, MiB - 2, pattern(4, 200));

  Bytes expected = content;
  std::copy_n(pattern(4, 200).begin(), 4, expected.begin() + MiB - 2);
  auto record = drive.record(file.id);
  EXPECT_EQ(record.state, ItemState::dirty);
  EXPECT_EQ(record.contentID, file.contentID) << "the stored content stays until the upload";
  EXPECT_EQ(readText(f.staging(std::to_string(file.id))),
            std::string(expected.begin(), expected.end()));
  // The download's partial file must not remain beside the finished working copy.
  EXPECT_FALSE(fileExists(f.staging(std::to_string(file.id) + ".part")));
  EXPECT_EQ(DriveProbe::file(drive, file.id)->generation, 2u) << "the download, then the write";
  EXPECT_EQ(f.store->count(MemoryStore::Op::get), 4u) << "each chunk once";
  EXPECT_TRUE(DriveProbe::dirty(drive).count(file.id));
}

TEST(Writing, AFailedDownloadLeavesTheStoredFileAsItWas) {
  EngineFixture f;
  auto& drive = f.open();
  auto file = storedContent(f, "stored.bin", pattern(2 * MiB, 4));
  // Only the second of the two chunks fails, so the download breaks off partway rather than before
  // it began. No staging file, partial or whole, may remain from it.
  f.store->failKeys(MemoryStore::Op::get, drive::chunkKey(*file.contentID, 1),
                    std::make_exception_ptr(drive::BlobError::http(500, "boom")));
  EXPECT_THROW(drive.write(file.id, 0, pattern(1, 1)), drive::BlobError);
  EXPECT_EQ(drive.record(file.id).state, ItemState::clean);
  EXPECT_FALSE(fileExists(f.staging(std::to_string(file.id))));
  EXPECT_FALSE(fileExists(f.staging(std::to_string(file.id) + ".part")));
  EXPECT_FALSE(DriveProbe::dirty(drive).count(file.id));
  // An empty materialize means the failed download is no longer recorded as one in progress.
  EXPECT_FALSE(DriveProbe::file(drive, file.id)->materialize.has_value());
}

// One engine goes through the cases in turn: a stored file cut to zero, a stored file cut in the
// middle, a file with local changes, and a folder. The first two differ in whether any content has
// to be fetched.
TEST(Truncating, SizeChangesByState) {
  EngineFixture f;
  auto& drive = f.open();
  PathDrive paths(drive);

  // A stored file cut to nothing needs no download and stays clean; its content is garbage.
  auto stored = storedContent(f, "stored.bin", pattern(2 * MiB, 1));
  f.store->resetCounts();
  Drive::AttributeChanges toZero;
  toZero.size = 0;
  drive.setAttributes(stored.id, toZero);
  auto record = drive.record(stored.id);
  EXPECT_EQ(record.state, ItemState::clean);
  EXPECT_EQ(record.size, 0u);
  EXPECT_FALSE(record.contentID);
  EXPECT_EQ(f.store->count(MemoryStore::Op::get), 0u);
  EXPECT_FALSE(fileExists(f.staging(std::to_string(stored.id))));
  // Looked at before the next file is cut, so the one entry can only come from the content just
  // dropped.
  auto garbage = drive.catalog().garbage(INT64_MAX, 10);
  ASSERT_EQ(garbage.size(), 1u);
  EXPECT_EQ(garbage[0].contentID, *stored.contentID);

  // A stored file cut in the middle comes down first, then loses its tail.
  auto cut = storedContent(f, "cut.bin", pattern(2 * MiB, 2));
  Drive::AttributeChanges toHalf;
  toHalf.size = MiB + 3;
  drive.setAttributes(cut.id, toHalf);
  EXPECT_EQ(drive.record(cut.id).state, ItemState::dirty);
  const Bytes whole = pattern(2 * MiB, 2);
  // The read asks for the old length of 2 MiB and gets MiB + 3 bytes, because reads stop at the
  // new end.
  EXPECT_EQ(drive.read(cut.id, 0, 2 * MiB), Bytes(whole.begin(), whole.begin() + MiB + 3));

  // A changed file grows with zeros and shrinks in place.
  auto written = paths.create("written.bin");
  drive.write(written.id, 0, pattern(10, 5));
  Drive::AttributeChanges grow;
  grow.size = 20;
  drive.setAttributes(written.id, grow);
  Bytes grown = pattern(10, 5);
  grown.resize(20, 0);
  EXPECT_EQ(drive.read(written.id, 0, 100), grown);
  Drive::AttributeChanges shrink;
  shrink.size = 4;
  drive.setAttributes(written.id, shrink);
  EXPECT_EQ(drive.read(written.id, 0, 100), Bytes(grown.begin(), grown.begin() + 4));
  // The write, the growth and the shrinking each raise the generation by one, giving 3. The
  // writtenThrough mark follows the cut down to 4 instead of staying at the 10 bytes once written.
  EXPECT_EQ(DriveProbe::file(drive, written.id)->generation, 3u);
  EXPECT_EQ(DriveProbe::file(drive, written.id)->writtenThrough, 4u);

  // Folders keep their size.
  auto folder = paths.mkdir("folder");
  // The request for 20 bytes is the one used on the file above. On a folder it neither throws nor
  // changes the size.
  drive.setAttributes(folder.id, grow);
  EXPECT_EQ(drive.record(folder.id).size, folder.size);
}

// The write blocks on its own thread while the test moves the injected clock, so the 20 s limit is
// exercised without real waiting. The count of disk queries tells the test when the writer has
// woken and looked again.
TEST(DiskSpace, AWriteWaitsWhileUploadsFreeSpaceAndFailsAfterTheWait) {
  EngineFixture f;
  auto free = std::make_shared<std::atomic<std::uint64_t>>(GiB);  // below reserve + write
  auto asked = std::make_shared<std::atomic<int>>(0);
  drive::DriveOptions options;
  options.freeDiskSpace = [free, asked](const std::string&) {
    *asked += 1;
    return free->load();
  };
  options.freeSpaceLookAge = 0;
  auto& drive = f.open(options);
  PathDrive paths(drive);
  auto other = paths.create("other.bin");
  auto file = paths.create("a.bin");
  DriveProbe::markDirty(drive, other.id);  // an upload still to run gives space back
  // Moves the clock and returns once the waiting write has looked again and sleeps anew.
  auto step = [&](std::chrono::milliseconds by) {
    // Taken before the clock moves; read afterwards, it might already include the writer's new
    // look, and the loop would then wait for one that never comes.
    int before = asked->load();
    f.clock->advance(by);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (asked->load() == before && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    return f.clock->awaitWaiting(1, std::chrono::seconds(2));
  };

  auto writing = std::async(std::launch::async, [&] {
    return errorOf([&] { drive.write(file.id, 0, pattern(MiB, 1)); });
  });
  ASSERT_TRUE(f.clock->awaitWaiting(1));
  EXPECT_EQ(DriveProbe::file(drive, file.id)->waitingForSpace, 1);
  ASSERT_TRUE(step(std::chrono::seconds(19)));
  // An upload gives a piece back: progress, so the 20 s start again.
  DriveProbe::addSpaceFreed(drive);
  ASSERT_TRUE(step(std::chrono::milliseconds(50)));
  // Without the restart, 19 s + 0.05 s + 19 s would already exceed 20 s and the write would have
  // ended here. That it sleeps again proves the freed piece reset the wait.
  ASSERT_TRUE(step(std::chrono::seconds(19)));
  // A plain advance instead of step, because the writer now gives up rather than sleeping again:
  // 19 s + 2 s = 21 s since the restart.
  f.clock->advance(std::chrono::seconds(2));
  auto error = writing.get();
  EXPECT_EQ(error.code(), ENOSPC);
  EXPECT_EQ(error.message(),
            "This computer's disk is too full to take more new files until uploads finish");
  EXPECT_EQ(DriveProbe::file(drive, file.id)->waitingForSpace, 0);
  EXPECT_EQ(drive.status().lowDiskSpace, true);

  // Space coming back lets the next write through and clears the mark.
  free->store(3 * GiB);
  EXPECT_EQ(drive.write(file.id, 0, pattern(10, 1)), 10u);
  // The field is optional, so comparing with true accepts both an empty value and false.
  EXPECT_NE(drive.status().lowDiskSpace, true);
}

TEST(DiskSpace, OneLookAtTheDiskServesTheWritesItHasRoomFor) {
  auto free = std::make_shared<std::atomic<std::uint64_t>>(MiB + 10 * 1024);
  auto asked = std::make_shared<std::atomic<int>>(0);
  auto optionsAged = [&](double age) {
    drive::DriveOptions options;
    options.freeDiskSpace = [free, asked](const std::string&) {
      *asked += 1;
      return free->load();
    };
    options.diskReserve = MiB;
    options.streamThreshold = 0;
    // With 3600 a look does not expire during the test, so only used-up room can cause a new one.
    // With 0.05 the age itself is what runs out.
    options.freeSpaceLookAge = age;
    return options;
  };
  {
    EngineFixture f;
    auto& drive = f.open(optionsAged(3600));
    auto file = PathDrive(drive).create("a.bin");
    // Only differences from this count are compared, so queries made while opening or creating do
    // not matter.
    const int before = asked->load();
    // 10 KiB above the reserve: two writes of 4 KiB on one look, and the third asks again,
    // since what the first two took may leave it no room.
    for (int i = 0; i < 3; ++i) drive.write(file.id, i * 4096, pattern(4096, i));
    // The headroom is 10240 bytes. Two writes take 8192 and leave 2048, too little for another
    // 4096, so the third triggers the second look. The counter still reports the same free space,
    // so that write passes.
    EXPECT_EQ(asked->load() - before, 2);
    // A write larger than the rest of the look always asks.
    auto error = errorOf([&] { drive.write(file.id, 0, pattern(20 * 1024, 1)); });
    EXPECT_EQ(error.code(), ENOSPC);
    EXPECT_EQ(asked->load() - before, 3 + 1);  // asked again while it waited for room
  }
  {
    EngineFixture f;
    auto& drive = f.open(optionsAged(0.05));
    auto file = PathDrive(drive).create("a.bin");
    // This small write leaves nearly all of the 10 KiB from its look, so the next one would pass
    // on the old figure if age were not checked.
    drive.write(file.id, 0, pattern(10, 1));
    // The disk filled meanwhile: a look older than its age is not used.
    free->store(MiB);
    // Real time has to pass here: 100 ms is twice the allowed age of 0.05 s, and the fixture's
    // clock is not moved.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(errorOf([&] { drive.write(file.id, 0, pattern(10, 1)); }).code(), ENOSPC);
  }
}

TEST(DiskSpace, AWaitingWriteGoesOnOnceSpaceIsBack) {
  EngineFixture f;
  auto free = std::make_shared<std::atomic<std::uint64_t>>(GiB);
  auto& drive = f.open(withFreeSpace(free));
  PathDrive paths(drive);
  auto other = paths.create("other.bin");
  auto file = paths.create("a.bin");
  // Another file waiting for upload is what makes the write wait instead of failing at once.
  DriveProbe::markDirty(drive, other.id);
  auto writing = std::async(std::launch::async, [&] { return drive.write(file.id, 0, {1, 2}); });
  ASSERT_TRUE(f.clock->awaitWaiting(1));
  free->store(2 * GiB);
  // The new free space is stored before the clock moves, so the look made on waking already sees
  // it. A step of 50 ms is enough to wake the writer.
  f.clock->advance(std::chrono::milliseconds(50));
  EXPECT_EQ(writing.get(), 2u);
  EXPECT_EQ(drive.read(file.id, 0, 10), (Bytes{1, 2}));
}

// None of the rows marks another file dirty or advances the clock, so each write has to be decided
// without waiting. The low-space flag in the status must agree with the outcome.
TEST(DiskSpace, TheReserveAndTheStreamRoomDecideAtOnce) {
  struct Case {
    const char* name;
    std::uint64_t reserve;
    std::uint64_t free;
    bool passes;
  };
  // The write is 1 MiB. With 2 GiB free the 1 GiB reserve still fits beside it; with exactly 1 GiB
  // it does not. A reserve of 0 lets the write through even when the disk reports no room at all.
  const Case cases[] = {
      {"room for streaming too", GiB, 5 * GiB + GiB / 2, true},
      {"room for the reserve, no stream work", GiB, 2 * GiB, true},
      {"below the reserve and nothing uploading", GiB, GiB, false},
      {"the guard switched off", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineFixture f;
    auto free = std::make_shared<std::atomic<std::uint64_t>>(c.free);
    auto options = withFreeSpace(free);
    options.diskReserve = c.reserve;
    auto& drive = f.open(options);
    auto file = PathDrive(drive).create("a.bin");
    auto error = errorOf([&] { drive.write(file.id, 0, pattern(MiB, 1)); });
    EXPECT_EQ(error.code() == 0, c.passes) << error.message();
    EXPECT_EQ(drive.status().lowDiskSpace.value_or(false), !c.passes);
  }
}

TEST(Fsync, FlushesTheWorkingCopyAndReportsItsFailure) {
  EngineFixture f;
  auto& drive = f.open();
  auto file = PathDrive(drive).create("a.bin");
  drive.fsync(file.id);  // nothing written yet: nothing to flush
  drive.write(file.id, 0, pattern(10, 1));
  drive.fsync(file.id);
  // A descriptor the system no longer knows must fail the call, never report success.
  auto state = DriveProbe::file(drive, file.id);
  {
    // The hold covers only the swap of the descriptor and ends with the inner scope, before fsync
    // is called.
    auto guard = state->hold();
    ::close(state->fd);
    // A descriptor number far above those in use here, so the system answers EBADF instead of
    // flushing some other open file.
    state->fd = 1 << 20;
  }
  EXPECT_EQ(errorOf([&] { drive.fsync(file.id); }).code(), EBADF);
  auto guard = state->hold();
  // Puts back the mark for no open file, so that teardown does not act on the made-up number. The
  // guard is declared last and so is released before the fixture goes.
  state->fd = -1;
}

}  // namespace
