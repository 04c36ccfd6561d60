// The one sentence for a storage failure, over every kind of error that reaches it.
#include <gtest/gtest.h>

#include "DriveCore/account/AccountRefusal.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/HttpError.h"
#include "DriveCore/stores/StorageProblemText.h"

namespace drive {
namespace {

TEST(StorageProblemText, WordsEachKindOfFailure) {
  // The opening is 28 characters, so the body has 228. The expected text keeps 160 of them: the
  // opening and 132 of the x's.
  const std::string longBody = "<?xml version=\"1.0\"?><Error>" + std::string(200, 'x');
  struct Case {
    // An exception_ptr lets errors of unrelated types share one array and keeps the full type of
    // each.
    std::exception_ptr error;
    std::string text;
  };
  // Some errors get a fixed sentence, and others show their own text or the start of the reply. An
  // empty 502 body still leaves the space after the full stop, and a DriveError made without a
  // text falls back to its number.
  const Case cases[] = {
      {std::make_exception_ptr(
           AccountRefusal(AccountRefusal::Reason::denied, "That account is closed.")),
       "That account is closed."},
      {std::make_exception_ptr(BlobError::http(401, "signed-out")),
       "This computer is no longer signed in. Sign in again in Settings, under Account."},
      {std::make_exception_ptr(BlobError::http(403, "<Error><Code>InvalidAccessKeyId")),
       "The bucket refused the keys (403). Check the access key, secret key and that the key "
       "may read and write this bucket."},
      {std::make_exception_ptr(BlobError::http(507, "full")), "Your storage is full."},
      {std::make_exception_ptr(BlobError::http(500, longBody)),
       "The storage replied 500. " + longBody.substr(0, 160)},
      {std::make_exception_ptr(BlobError::http(502, "")), "The storage replied 502. "},
      {std::make_exception_ptr(BlobError::notFound("connection-test-1234")),
       "The bucket was not found. Check its name and the endpoint."},
      {std::make_exception_ptr(BlobError::invalidResponse("could not read the bucket listing")),
       "The storage reply was not understood: could not read the bucket listing"},
      {std::make_exception_ptr(CryptoError::badRecoveryCode()),
       "That recovery code is not valid. Check it for typing mistakes."},
      {std::make_exception_ptr(CryptoError::authenticationFailed()),
       "That recovery code does not match this storage."},
      {std::make_exception_ptr(DriveError(EEXIST, "A drive is already set up")),
       "A drive is already set up"},
      {std::make_exception_ptr(DriveError(EIO)),
       "Something went wrong (" + std::to_string(EIO) + ")."},
      {std::make_exception_ptr(
           HttpError(HttpError::Kind::cannotConnect, 7, "Failed to connect to 127.0.0.1 port 9")),
       "Could not reach the storage: Could not connect to the server."},
      {std::make_exception_ptr(HttpError(HttpError::Kind::timedOut, 28, "")),
       "Could not reach the storage: The request timed out."},
      {std::make_exception_ptr(std::runtime_error("anything else")), "anything else"},
  };
  for (const auto& example : cases) {
    try {
      std::rethrow_exception(example.error);
    } catch (const std::exception& error) {
      // The error arrives as a plain std::exception, so the function has to tell the kind by the
      // type behind the reference.
      EXPECT_EQ(storageProblemText(error), example.text);
    }
  }
  // The body is cut by characters, never inside one.
  const std::string accents(170, 'x');
  // "é" takes two bytes in UTF-8 but counts as one character: with 159 x's it makes up the 160. A
  // cut at 160 bytes would leave only 158.
  EXPECT_EQ(storageProblemText(BlobError::http(500, "é" + accents)),
            "The storage replied 500. é" + accents.substr(0, 159));
}

}  // namespace
}  // namespace drive
