// Failed uploads: the kinds, their waits, marks and sentences, and what clears them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>

#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/UploadErrorText.h"
#include "DriveCore/platform/HttpError.h"
#include "engine/UploadTestKit.h"
#include "support/EngineFixture.h"

using drive::BlobError;
using drive::Drive;
using drive::DriveError;
using drive::HttpError;
using drive::ItemID;
using drive::ItemState;
using drive::detail::DriveProbe;
using Op = testing_support::MemoryStore::Op;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Seconds left on the test clock before the item may try again, or -1 when no wait is recorded. As
// a real wait is positive here, a missing one fails the comparison instead of throwing from at().
double secondsUntilRetry(EngineFixture& f, ItemID id) {
  auto retry = DriveProbe::retryAfter(f.drive());
  if (!retry.count(id)) return -1;
  return std::chrono::duration<double>(retry.at(id) - f.clock->now()).count();
}

// The wait starts at 2 seconds and doubles with each failure. The ninth would be 512, so it is cut
// to 300 and stays there. The clock stands still, so each wait is measured from the same moment.
TEST(DriveFailures, OrdinaryFailuresBackOffUpToFiveMinutes) {
  EngineFixture f;
  auto& d = f.open(testOptions());
  const double waits[] = {2, 4, 8, 16, 32, 64, 128, 256, 300, 300};
  for (double wait : waits) {
    DriveProbe::uploadFailed(d, 40, BlobError::http(500, "oops"), false);
    EXPECT_DOUBLE_EQ(secondsUntilRetry(f, 40), wait);
  }
  // The count keeps rising after the wait has reached its cap. Item 40 was never created:
  // recording a failure needs only the id.
  EXPECT_EQ(DriveProbe::failures(d).at(40), 10);
  EXPECT_EQ(DriveProbe::lastError(d), "The storage replied 500. oops");
}

// Failures with a cause that concerns the whole drive get a fixed wait, a mark and a sentence of
// their own, instead of the doubling wait. The offline wait depends on the probe interval but
// stays within bounds: an interval of 0.1 gives 1 second, and 60 gives 15.
TEST(DriveFailures, KindsWaitMarkAndExplain) {
  struct Case {
    const char* name;
    // Held as an exception_ptr so that the table can mix error classes without slicing them.
    // Rethrowing and catching by reference hands uploadFailed the original type.
    std::exception_ptr error;
    bool offline;
    double probeInterval;
    double wait;
    std::string text;
  };
  const Case cases[] = {
      {"offline", std::make_exception_ptr(DriveError(ENETDOWN, "x")), true, 5, 15,
       Drive::noConnectionMessage},
      {"offline, quick probe", std::make_exception_ptr(DriveError(ENETDOWN)), true, 0.1, 1,
       Drive::noConnectionMessage},
      {"offline, slow probe", std::make_exception_ptr(DriveError(ENETDOWN)), true, 60, 15,
       Drive::noConnectionMessage},
      // The caller's verdict wins over the status.
      {"offline 507", std::make_exception_ptr(BlobError::http(507, "")), true, 5, 15,
       Drive::noConnectionMessage},
      {"full", std::make_exception_ptr(BlobError::http(507, "full")), false, 5, 300,
       Drive::storageFullMessage},
      {"signed out", std::make_exception_ptr(BlobError::http(401, "")), false, 5, 15,
       Drive::signedOutMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new engine for each case, as a mark left by one kind would spoil the checks that the other
    // marks are absent.
    EngineFixture f;
    auto options = testOptions();
    options.offlineProbeInterval = c.probeInterval;
    auto& d = f.open(options);
    try {
      std::rethrow_exception(c.error);
    } catch (const std::exception& error) {
      DriveProbe::uploadFailed(d, 40, error, c.offline);
    }
    EXPECT_DOUBLE_EQ(secondsUntilRetry(f, 40), c.wait);
    EXPECT_EQ(DriveProbe::lastError(d), c.text);
    EXPECT_EQ(DriveProbe::networkDownAt(d).has_value(), c.offline);
    // Tying each mark to its sentence also checks the reverse: the offline 507 must not mark the
    // storage as full.
    EXPECT_EQ(DriveProbe::storageFull(d), c.text == Drive::storageFullMessage);
    EXPECT_EQ(DriveProbe::signedOut(d), c.text == Drive::signedOutMessage);
    EXPECT_TRUE(DriveProbe::failures(d).empty());  // these kinds are not counted
  }
}

TEST(DriveFailures, AChangedFileRecordsNothingAndTheLatestFailureSpeaks) {
  EngineFixture f;
  auto& d = f.open(testOptions());
  // Planted so that the check below can tell that the progress entry is dropped even though this
  // failure leaves no wait and no message.
  DriveProbe::setProgress(d, 40, 10, 5);
  DriveProbe::uploadFailed(d, 40, DriveError(EAGAIN, "file changed during upload"), false);
  EXPECT_TRUE(DriveProbe::retryAfter(d).empty());
  EXPECT_FALSE(DriveProbe::lastError(d));
  EXPECT_TRUE(DriveProbe::progress(d).empty());

  DriveProbe::uploadFailed(d, 40, BlobError::notFound("c/ab/0"), false);
  // The message belongs to the drive, not to an item, so the failure of item 41 replaces that of
  // item 40.
  DriveProbe::uploadFailed(d, 41, BlobError::invalidResponse("not an HTTP response"), false);
  EXPECT_EQ(DriveProbe::lastError(d), "The storage reply was not understood: not an HTTP response");
}

TEST(DriveFailures, ErrorTexts) {
  struct Case {
    std::exception_ptr error;
    std::string text;
  };
  // The number in DriveError(n) is the errno value, and the colon appears only when there is a
  // message. A local ENOSPC keeps this plain form; the sentence about full storage is for a 507
  // reply.
  const Case cases[] = {
      {std::make_exception_ptr(BlobError::http(507, "x")), Drive::storageFullMessage},
      {std::make_exception_ptr(BlobError::http(401, "x")), Drive::signedOutMessage},
      {std::make_exception_ptr(DriveError(ENOENT)), "DriveError(2)"},
      {std::make_exception_ptr(DriveError(ENOSPC, "The drive is full")),
       "DriveError(28): The drive is full"},
      // A missing object under a write or a head read: the bucket itself is not there.
      {std::make_exception_ptr(BlobError::notFound("c/0a1b/3")),
       "The bucket was not found. Check its name and the endpoint."},
      {std::make_exception_ptr(BlobError::http(403, "<Error><Code>SignatureDoesNotMatch")),
       "The bucket refused the keys (403). Check the access key, secret key and that the key "
       "may read and write this bucket."},
      {std::make_exception_ptr(BlobError::http(500, "oops")), "The storage replied 500. oops"},
      {std::make_exception_ptr(BlobError::invalidResponse("garbled")),
       "The storage reply was not understood: garbled"},
      {std::make_exception_ptr(std::runtime_error("something else")), "something else"},
  };
  for (const auto& c : cases) {
    try {
      std::rethrow_exception(c.error);
    } catch (const std::exception& error) {
      EXPECT_EQ(drive::uploadErrorText(error), c.text);
    }
  }
  // The text is chosen by the kind of error. Neither the code 60 nor the certificate detail
  // reaches the user.
  HttpError tls(HttpError::Kind::secureConnectionFailed, 60, "certificate has expired");
  EXPECT_EQ(drive::uploadErrorText(tls),
            "Could not reach the storage: A secure connection to the server cannot be made.");
}

TEST(DriveFailures, AnUploadStoppedForAChangeAgainWithoutOneBacksOff) {
  EngineFixture f;
  auto& d = f.open(testOptions());
  ItemID id = writeFile(d, "doc", patternBytes(100));
  // The first stop is put down to the write that made the file, so it costs nothing: no wait is
  // recorded.
  DriveProbe::stoppedByChange(d, id);
  EXPECT_TRUE(DriveProbe::retryAfter(d).empty());
  DriveProbe::stoppedByChange(d, id);  // the file is as it was: no change stopped this one
  EXPECT_DOUBLE_EQ(secondsUntilRetry(f, id), 2);
  EXPECT_EQ(DriveProbe::lastError(d),
            "DriveError(5): " + std::string(Drive::stoppedUnchangedMessage));
  // Still no write since the last stop, so this is the second counted failure and the wait doubles
  // from 2 to 4 seconds.
  DriveProbe::stoppedByChange(d, id);
  EXPECT_DOUBLE_EQ(secondsUntilRetry(f, id), 4);

  // A write in between is a change: it stops the upload quietly again.
  d.write(id, 0, patternBytes(10, 2));
  f.clock->advance(1s);
  // The quiet stop neither adds to the count nor clears it. The 4-second wait set before goes on
  // running, and with 1 second gone 3 are left.
  DriveProbe::stoppedByChange(d, id);
  EXPECT_DOUBLE_EQ(secondsUntilRetry(f, id), 3);
  EXPECT_EQ(DriveProbe::failures(d).at(id), 2);
}

// Working copies cut behind the engine's back fail every upload the same way: they wait, say
// why, and the slots go to the files that can upload; reopening then sizes them by their copy.
TEST(DriveFailures, TwentyFilesWhoseCopiesWereCutDoNotKeepAnotherFromUploading) {
  EngineFixture f;
  auto& d = f.open(testOptions());
  std::vector<ItemID> cut;
  for (int i = 0; i < 20; ++i) {
    cut.push_back(writeFile(d, "cut" + std::to_string(i), patternBytes(5000, i)));
    // Shortens the copy on disk from 5000 to 4000 bytes while the engine still has 5000 on record.
    // The staging file is named by the item id.
    ASSERT_EQ(::truncate(f.staging(std::to_string(cut.back())).c_str(), 4000), 0);
  }
  ItemID whole = writeFile(d, "whole", patternBytes(3000, 99));
  f.clock->advance(2s);
  d.runWorkerPass();
  awaitUploads(d);
  // The intact file was written last, yet it is uploaded in the same round as the twenty that fail
  // before it.
  EXPECT_EQ(d.item(whole).state, ItemState::clean);
  for (ItemID id : cut) {
    EXPECT_EQ(d.item(id).state, ItemState::dirty);
    EXPECT_DOUBLE_EQ(secondsUntilRetry(f, id), 2);
  }

  // Waiting: the next pass tries none of them, a later one each once more, twice as long.
  f.clock->advance(1s);
  // Only 1 of the 2 seconds has passed. A count still at 1 shows that no upload was tried, which
  // the dirty state alone could not tell.
  d.runWorkerPass();
  awaitUploads(d);
  for (ItemID id : cut) EXPECT_EQ(DriveProbe::failures(d).at(id), 1);
  f.clock->advance(1s);
  // Now the 2 seconds are over. Each file fails a second time, and its wait becomes 4 seconds.
  d.runWorkerPass();
  awaitUploads(d);
  for (ItemID id : cut) EXPECT_DOUBLE_EQ(secondsUntilRetry(f, id), 4);
  EXPECT_EQ(DriveProbe::lastError(d),
            "DriveError(5): " + std::string(Drive::workingCopyShortMessage));
  // The cut files have 4 seconds to wait and the clock moves by 2, so the new file does not have
  // to compete with them.
  ItemID next = writeFile(d, "next", patternBytes(10, 98));
  f.clock->advance(2s);
  d.runWorkerPass();
  awaitUploads(d);
  EXPECT_EQ(d.item(next).state, ItemState::clean);

  f.close();
  // The cut files can upload now because reopening takes 4000, the length of the copy, as their
  // size, so record and copy agree again.
  auto& reopened = f.open(testOptions());
  f.clock->advance(2s);
  reopened.runWorkerPass();
  awaitUploads(reopened);
  for (int i = 0; i < 20; ++i) {
    auto record = reopened.item(cut[i]);
    ASSERT_EQ(record.state, ItemState::clean);
    auto expected = patternBytes(5000, i);
    // The content must be the first 4000 bytes of the original pattern, read back from the store
    // itself and not from the working copy. The loop index doubles as the pattern seed used when
    // the file was written.
    expected.resize(4000);
    EXPECT_EQ(sha(storedBytes(f.store->snapshot(), f.masterKey, record)), sha(expected));
  }
}

TEST(DriveFailures, AFailedUploadWaitsItsTurnAndACommitClearsTheCount) {
  EngineFixture f;
  auto& d = f.open(testOptions());
  ItemID id = writeFile(d, "doc", patternBytes(100));
  // Only the first put fails, so the later attempt succeeds without the failure having to be
  // cleared.
  f.store->failNth(Op::put, 1, std::make_exception_ptr(BlobError::http(500, "oops")));
  f.clock->advance(2s);
  d.runWorkerPass();
  awaitUploads(d);
  EXPECT_EQ(d.item(id).state, ItemState::dirty);
  EXPECT_EQ(DriveProbe::lastError(d), "The storage replied 500. oops");
  EXPECT_DOUBLE_EQ(secondsUntilRetry(f, id), 2);
  EXPECT_TRUE(DriveProbe::progress(d).empty());

  // Half of the 2-second wait: the pass must leave the file alone, although the store would accept
  // it by now.
  f.clock->advance(1s);
  d.runWorkerPass();
  awaitUploads(d);
  EXPECT_EQ(d.item(id).state, ItemState::dirty);
  f.clock->advance(1s);
  d.runWorkerPass();
  awaitUploads(d);
  EXPECT_EQ(d.item(id).state, ItemState::clean);
  // The commit clears the message, the failure count and the wait together, so a later failure
  // would start again at 2 seconds.
  EXPECT_FALSE(DriveProbe::lastError(d));
  EXPECT_TRUE(DriveProbe::failures(d).empty());
  EXPECT_TRUE(DriveProbe::retryAfter(d).empty());
}

TEST(DriveFailures, NoConnectionUntilTheNetworkComesBack) {
  EngineFixture f;
  auto& d = f.open(testOptions());
  ItemID id = writeFile(d, "doc", patternBytes(100));
  // Fails each put whose key starts with "c/" until clearFailures is called, unlike failNth, which
  // picks out a single call.
  f.store->failKeys(Op::put, "c/",
                    std::make_exception_ptr(HttpError(HttpError::Kind::offline, 7, "no route")));
  f.clock->advance(2s);
  d.runWorkerPass();
  awaitUploads(d);
  EXPECT_TRUE(DriveProbe::networkDownAt(d));
  EXPECT_EQ(DriveProbe::lastError(d), Drive::noConnectionMessage);
  EXPECT_DOUBLE_EQ(secondsUntilRetry(f, id), 15);

  f.store->clearFailures();
  DriveProbe::notePath(d, true);  // the network is back: every item may try at once
  EXPECT_TRUE(DriveProbe::retryAfter(d).empty());
  EXPECT_EQ(DriveProbe::lastError(d), Drive::noConnectionMessage);  // until an upload commits
  // The clock has not moved since the failure, so this pass can only upload the file because the
  // 15-second wait was dropped.
  d.runWorkerPass();
  awaitUploads(d);
  EXPECT_EQ(d.item(id).state, ItemState::clean);
  EXPECT_FALSE(DriveProbe::lastError(d));
}

TEST(DriveFailures, AStoreCallThatSucceedsEndsSignedOut) {
  EngineFixture f;
  auto& d = f.open(testOptions());
  ItemID refused = writeFile(d, "a", patternBytes(100, 1));
  f.store->failNth(Op::put, 1, std::make_exception_ptr(BlobError::http(401, "")));
  f.clock->advance(2s);
  d.runWorkerPass();
  awaitUploads(d);
  EXPECT_TRUE(DriveProbe::signedOut(d));
  EXPECT_EQ(DriveProbe::lastError(d), Drive::signedOutMessage);
  EXPECT_DOUBLE_EQ(secondsUntilRetry(f, refused), 15);

  // Another file's piece reaches the store: the mark, the sentence and every wait go.
  auto gate = f.store->holdKeys(Op::put, "c/");
  ItemID other = writeFile(d, "b", patternBytes(100, 2));
  // Only 2 of the 15 seconds that the refused file must wait have passed, so the held put belongs
  // to the other file.
  f.clock->advance(2s);
  d.runWorkerPass();
  ASSERT_TRUE(gate->awaitWaiting(1));
  gate->open();
  awaitUploads(d);
  EXPECT_EQ(d.item(other).state, ItemState::clean);
  EXPECT_FALSE(DriveProbe::signedOut(d));
  EXPECT_FALSE(DriveProbe::lastError(d));
  EXPECT_FALSE(DriveProbe::retryAfter(d).count(refused));
  // Again without moving the clock: 13 seconds of the old wait would remain, so success here
  // proves that it was lifted.
  d.runWorkerPass();
  awaitUploads(d);
  EXPECT_EQ(d.item(refused).state, ItemState::clean);
}

}  // namespace
