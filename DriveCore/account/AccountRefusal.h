// The account server's refusal of a request (or the client's own, for answers it cannot
// use): the server's reason word as a case, and the sentence to show the user unchanged.
// Also thrown by the people-server client for its own server's refusals. A plain value.
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "DriveCore/common/Bytes.h"

namespace drive {

class AccountRefusal : public std::exception {
 public:
  // The words, in this order: bad-email, alias, throwaway, too-many, wrong-code, expired,
  // device-has-account, denied, signed-out, not-ready, signed-out-remotely, taken, same,
  // mail-failed, bad-name, busy, empty, too-long, slow-down, other.
  enum class Reason {
    badEmail,
    alias,
    throwaway,
    tooMany,
    wrongCode,
    expired,
    deviceHasAccount,
    denied,
    signedOut,
    notReady,
    signedOutRemotely,
    taken,
    same,
    mailFailed,
    badName,
    busy,
    empty,
    tooLong,
    slowDown,
    other,
  };
  using Time = std::chrono::system_clock::time_point;

  static constexpr const char* tryAgainMessage = "That did not work. Try again in a moment.";
  static constexpr const char* notUnderstoodMessage =
      "The answer from the server was not understood.";

  AccountRefusal(Reason reason, std::string message, std::optional<std::string> email = {},
                 std::optional<Time> since = {});

  // The case of a word; none unless the word matches exactly (case and all).
  static std::optional<Reason> reasonFromWord(std::string_view word);
  static const char* word(Reason reason);

  // The refusal a refused answer's body carries: its problem object, or `other` with the
  // "try again" sentence when the body is not one.
  static AccountRefusal fromProblem(const Bytes& body);

  Reason reason() const { return reason_; }
  const std::string& message() const { return message_; }
  const std::optional<std::string>& email() const { return email_; }
  const std::optional<Time>& since() const { return since_; }
  // The message: what the user is shown.
  const char* what() const noexcept override { return message_.c_str(); }

  friend bool operator==(const AccountRefusal& a, const AccountRefusal& b) {
    return a.reason_ == b.reason_ && a.message_ == b.message_ && a.email_ == b.email_ &&
           a.since_ == b.since_;
  }

 private:
  Reason reason_;
  std::string message_;
  std::optional<std::string> email_;
  std::optional<Time> since_;
};

}  // namespace drive
