/*
 * Picks the sentence for an exception by testing its dynamic type in a fixed order: store errors,
 * the two recovery code failures, errors that carry a system number, then transport errors. The
 * first match decides, and an error that matches none of them falls back to its what().
 */
#include "DriveCore/stores/StorageProblemText.h"

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/HttpError.h"

namespace drive {

namespace {

// The first `count` characters (code points) of UTF-8 text.
std::string firstCharacters(const std::string& text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
    // Steps over the first byte of a character; the loop after it takes the continuation bytes
    // (10xxxxxx), so the cut never splits a character. Of "é!" (C3 A9 21) a count of 1 keeps two
    // bytes.
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return text.substr(0, end);
}

std::string blobText(const BlobError& error) {
  switch (error.kind()) {
    case BlobError::Kind::http:
      switch (error.status()) {
        case 401:
          return "This computer is no longer signed in. Sign in again in Settings, under Account.";
        case 403:
          return "The bucket refused the keys (403). Check the access key, secret key and that "
                 "the key may read and write this bucket.";
        case 507:
          return "Your storage is full.";
        // A status without advice of its own shows the server's text, cut to 160 characters so
        // that a whole error page cannot fill the sentence.
        default:
          return "The storage replied " + std::to_string(error.status()) + ". " +
                 firstCharacters(error.body(), 160);
      }
    case BlobError::Kind::notFound:
      return "The bucket was not found. Check its name and the endpoint.";
    // Leaves the switch for the return below it, which adds the error's own wording.
    case BlobError::Kind::invalidResponse:
      break;
  }
  return "The storage reply was not understood: " + error.text();
}

// What the transport's failure means, as the system words it.
std::string transportText(const HttpError& error) {
  // Stays as it is for `other`, which has no closer wording.
  const char* meaning = "The connection failed.";
  switch (error.kind()) {
    case HttpError::Kind::offline:
      meaning = "The internet connection appears to be offline.";
      break;
    case HttpError::Kind::badAddress:
      meaning = "The address of the storage is not valid.";
      break;
    case HttpError::Kind::timedOut:
      meaning = "The request timed out.";
      break;
    case HttpError::Kind::hostNotFound:
      meaning = "A server with the specified hostname could not be found.";
      break;
    case HttpError::Kind::cannotConnect:
      meaning = "Could not connect to the server.";
      break;
    case HttpError::Kind::connectionLost:
      meaning = "The network connection was lost.";
      break;
    case HttpError::Kind::secureConnectionFailed:
      meaning = "A secure connection to the server cannot be made.";
      break;
    case HttpError::Kind::other:
      break;
  }
  return meaning;
}

}  // namespace

std::string storageProblemText(const std::exception& error) {
  if (const auto* blob = dynamic_cast<const BlobError*>(&error)) return blobText(*blob);
  // Other kinds of CryptoError get no sentence here and go on to the tests below.
  if (const auto* crypto = dynamic_cast<const CryptoError*>(&error)) {
    if (crypto->kind() == CryptoError::Kind::badRecoveryCode)
      return "That recovery code is not valid. Check it for typing mistakes.";
    if (crypto->kind() == CryptoError::Kind::authenticationFailed)
      return "That recovery code does not match this storage.";
  }
  if (const auto* drive = dynamic_cast<const DriveError*>(&error)) {
    // An empty message would show the user nothing, so the number stands in: code 13 gives
    // "Something went wrong (13).".
    if (!drive->message().empty()) return drive->message();
    return "Something went wrong (" + std::to_string(drive->code()) + ").";
  }
  if (const auto* transport = dynamic_cast<const HttpError*>(&error))
    return "Could not reach the storage: " + transportText(*transport);
  // The account server's refusal among them: its what() is the sentence for the user.
  return error.what();
}

}  // namespace drive
