/*
 * Turns a caught error into a sentence for the person. The reference overload tests the error's
 * dynamic type against the account, storage, crypto, drive and transport types in turn, and falls
 * back on what(). The exception_ptr overload rethrows to get the type back, then uses the first.
 * No state is kept between calls.
 */
#include "Brevanto/setup/StorageProblemText.h"

#include "DriveCore/account/AccountRefusal.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/HttpError.h"

namespace brevanto {

namespace {

// What the system says of a request that got no answer, in the words a person reads.
std::string transportText(const drive::HttpError& error) {
  switch (error.kind()) {
    case drive::HttpError::Kind::offline:
      return "The internet connection appears to be offline.";
    case drive::HttpError::Kind::badAddress:
      return "The address is not valid.";
    case drive::HttpError::Kind::timedOut:
      return "The request timed out.";
    case drive::HttpError::Kind::hostNotFound:
      return "A server with the specified name could not be found.";
    case drive::HttpError::Kind::cannotConnect:
      return "Could not connect to the server.";
    case drive::HttpError::Kind::connectionLost:
      return "The network connection was lost.";
    case drive::HttpError::Kind::secureConnectionFailed:
      return "A secure connection to the server could not be made.";
    case drive::HttpError::Kind::other:
      break;
  }
  return "An unknown error occurred.";
}

// The first `count` characters (code points) of UTF-8 text, never cutting one in two.
std::string firstCharacters(const std::string& text, std::size_t count) {
  // `at` counts bytes and `taken` counts characters: each round steps over one lead byte and then
  // its continuation bytes (10xxxxxx). With "éa" (C3 A9 61) and a count of 1, `at` goes to 1, then
  // to 2 past A9, and the result is the whole "é".
  std::size_t at = 0;
  for (std::size_t taken = 0; at < text.size() && taken < count; ++taken) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

}  // namespace

std::string storageProblemText(const std::exception& error) {
  // The first matching type decides the sentence, so a derived type has to be tested before its
  // base.
  if (auto* refusal = dynamic_cast<const drive::AccountRefusal*>(&error)) return refusal->message();
  if (auto* blob = dynamic_cast<const drive::BlobError*>(&error)) {
    switch (blob->kind()) {
      case drive::BlobError::Kind::http:
        if (blob->status() == 401)
          return "This computer is no longer signed in. Sign in again in Settings, under "
                 "Account.";
        if (blob->status() == 403)
          return "The bucket refused the keys (403). Check the access key, secret key and that "
                 "the key may read and write this bucket.";
        if (blob->status() == 507) return "Your storage is full.";
        // The reply's body can be a whole error page, so only its first 160 characters are quoted
        // after the status.
        return "The storage replied " + std::to_string(blob->status()) + ". " +
               firstCharacters(blob->body(), 160);
      case drive::BlobError::Kind::notFound:
        return "The bucket was not found. Check its name and the endpoint.";
      case drive::BlobError::Kind::invalidResponse:
        return "The storage reply was not understood: " + blob->text();
    }
  }
  if (auto* crypto = dynamic_cast<const drive::CryptoError*>(&error)) {
    if (crypto->kind() == drive::CryptoError::Kind::badRecoveryCode)
      return "That recovery code is not valid. Check it for typing mistakes.";
    // Other crypto kinds leave this block without a sentence and go on to the checks below.
    if (crypto->kind() == drive::CryptoError::Kind::authenticationFailed)
      return "That recovery code does not match this storage.";
  }
  if (auto* driveError = dynamic_cast<const drive::DriveError*>(&error)) {
    // An empty message would show the person a blank line, so the code number stands in for it.
    if (!driveError->message().empty()) return driveError->message();
    return "Something went wrong (" + std::to_string(driveError->code()) + ").";
  }
  if (auto* transport = dynamic_cast<const drive::HttpError*>(&error))
    return "Could not reach the storage: " + transportText(*transport);
  return error.what();
}

std::string storageProblemText(const std::exception_ptr& error) {
  try {
    // `error` must hold an exception; rethrowing a null pointer is undefined.
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return storageProblemText(caught);
  } catch (...) {
    return "Something went wrong.";
  }
}

}  // namespace brevanto
