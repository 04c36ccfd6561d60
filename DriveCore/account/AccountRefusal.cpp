/*
 * Turns the body of a refused answer into an AccountRefusal and translates between reason words
 * and enum cases through one table. fromProblem parses the body, checks each member's type, and
 * only at the end looks the word up, so a malformed member yields the plain fallback while an
 * unknown word does not.
 */
#include "DriveCore/account/AccountRefusal.h"

#include <cmath>
#include <iterator>
#include <nlohmann/json.hpp>

#include "DriveCore/account/AnswerJson.h"

namespace drive {

namespace {

// Indexed by the enum's value, so the order must follow Reason: "wrong-code" stands at index 4, as
// Reason::wrongCode does.
constexpr const char* kWords[] = {
    "bad-email",
    "alias",
    "throwaway",
    "too-many",
    "wrong-code",
    "expired",
    "device-has-account",
    "denied",
    "signed-out",
    "not-ready",
    "signed-out-remotely",
    "taken",
    "same",
    "mail-failed",
    "bad-name",
    "busy",
    "empty",
    "too-long",
    "slow-down",
    "other",
};
// Catches a word added or dropped on one side only; two swapped words still compile.
static_assert(std::size(kWords) == static_cast<std::size_t>(AccountRefusal::Reason::other) + 1);

// Beyond this a time in milliseconds does not fit the clock (about 292 years either side).
constexpr double kLargestMilliseconds = 9.2e15;

}  // namespace

AccountRefusal::AccountRefusal(Reason reason, std::string message, std::optional<std::string> email,
                               std::optional<Time> since)
    : reason_(reason), message_(std::move(message)), email_(std::move(email)), since_(since) {}

std::optional<AccountRefusal::Reason> AccountRefusal::reasonFromWord(std::string_view word) {
  for (std::size_t i = 0; i < std::size(kWords); ++i)
    if (word == kWords[i]) return static_cast<Reason>(i);
  return std::nullopt;
}

// Indexes unchecked, so the reason must be one of the declared cases.
const char* AccountRefusal::word(Reason reason) { return kWords[static_cast<std::size_t>(reason)]; }

AccountRefusal AccountRefusal::fromProblem(const Bytes& body) {
  const AccountRefusal fallback(Reason::other, tryAgainMessage);
  const nlohmann::json problem = parseAnswer(body);
  if (!problem.is_object()) return fallback;
  auto error = problem.find("error");
  if (error == problem.end() || !error->is_string()) return fallback;

  std::string message = tryAgainMessage;
  std::optional<std::string> email;
  std::optional<Time> since;
  // A missing or null member keeps its default; one of the wrong type discards the whole problem,
  // its reason included.
  if (auto found = problem.find("message"); found != problem.end() && !found->is_null()) {
    if (!found->is_string()) return fallback;
    message = found->get<std::string>();
  }
  if (auto found = problem.find("email"); found != problem.end() && !found->is_null()) {
    if (!found->is_string()) return fallback;
    email = found->get<std::string>();
  }
  if (auto found = problem.find("since"); found != problem.end() && !found->is_null()) {
    if (!found->is_number()) return fallback;
    const double milliseconds = found->get<double>();
    // A time the clock cannot hold is left out rather than losing the server's reason.
    if (std::isfinite(milliseconds) && std::fabs(milliseconds) < kLargestMilliseconds) {
      // Whole milliseconds exactly; only a fraction goes through floating point.
      const double whole = std::floor(milliseconds);
      // Rounding down keeps the fraction between 0 and 1 for times before 1970 too: -1.5 becomes
      // -2 plus 0.5.
      since = Time(std::chrono::milliseconds(static_cast<std::int64_t>(whole)) +
                   std::chrono::round<Time::duration>(
                       std::chrono::duration<double, std::milli>(milliseconds - whole)));
    }
  }
  // An unknown word becomes `other` but keeps the server's message, email and time.
  return AccountRefusal(reasonFromWord(error->get<std::string>()).value_or(Reason::other),
                        std::move(message), std::move(email), since);
}

}  // namespace drive
