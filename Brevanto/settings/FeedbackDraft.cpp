/*
 * Holds the feedback being written, its kind and the phase of its sending, and tells listeners
 * after each change. The account is reached only through the callbacks in `center_`, which
 * `centerOf` builds from an `AccountCenter`. `send` moves the phase to sending, and the callback
 * it hands over later moves it to sent or failed. The text can still be edited in between, so
 * success removes only the part that went out.
 */
#include "Brevanto/settings/FeedbackDraft.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "Brevanto/account/AccountCenter.h"
#include "DriveCore/engine/Drive.h"

namespace brevanto::settings {

// The callbacks keep a reference to `center`, which must therefore outlive the draft that uses
// them.
FeedbackDraft::Center FeedbackDraft::centerOf(AccountCenter& center) {
  Center c;
  c.isSignedIn = [&center] { return center.isSignedIn(); };
  c.email = [&center]() -> std::optional<std::string> {
    const auto& account = center.account();
    if (!account) return std::nullopt;
    // A contact address that is present but empty counts as absent, and the account's own address
    // is used.
    if (account->contactEmail && !account->contactEmail->empty()) return *account->contactEmail;
    return account->email;
  };
  c.sendFeedback = [&center](const std::string& kind, const std::string& text,
                             std::function<void(const std::exception_ptr&)> done) {
    center.sendFeedback(kind, text, std::move(done));
  };
  return c;
}

FeedbackDraft& FeedbackDraft::shared() {
  static FeedbackDraft draft;
  return draft;
}

const std::vector<FeedbackDraft::Kind>& FeedbackDraft::kinds() {
  static const std::vector<Kind> all = {Kind::idea, Kind::problem, Kind::other};
  return all;
}

std::string FeedbackDraft::raw(Kind kind) {
  switch (kind) {
    case Kind::idea: return "idea";
    case Kind::problem: return "problem";
    case Kind::other: return "other";
  }
  return "idea";
}

// Searches `kinds()` through `raw`, so a new kind must be in that list to be read back. The match
// is exact, and unknown text gives none.
std::optional<FeedbackDraft::Kind> FeedbackDraft::fromRaw(const std::string& raw) {
  for (Kind kind : kinds())
    if (FeedbackDraft::raw(kind) == raw) return kind;
  return std::nullopt;
}

std::string FeedbackDraft::title(Kind kind) {
  switch (kind) {
    case Kind::idea: return "Idea";
    case Kind::problem: return "Problem";
    case Kind::other: return "Something Else";
  }
  return "Idea";
}

// Counts characters as a reader sees them: "e" followed by a combining accent is one. If ICU
// cannot create the iterator, code points are counted instead, which can give a higher number.
std::size_t FeedbackDraft::graphemes(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return static_cast<std::size_t>(unicode.countChar32());
  breaks->setText(unicode);
  std::size_t count = 0;
  for (int32_t at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next()) ++count;
  return count;
}

std::string FeedbackDraft::trimmed(const std::string& text) {
  // White space and line breaks as Unicode has them, at both ends.
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  // Both ends are UTF-16 positions moved by whole code points, so a surrogate pair is never split.
  // For text of white space alone `begin` reaches `end`, and the result is empty.
  int32_t begin = 0, end = unicode.length();
  while (begin < end && u_isUWhiteSpace(unicode.char32At(begin)))
    begin = unicode.moveIndex32(begin, 1);
  while (end > begin) {
    const int32_t before = unicode.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(unicode.char32At(before))) break;
    end = before;
  }
  std::string out;
  unicode.tempSubStringBetween(begin, end).toUTF8String(out);
  return out;
}

void FeedbackDraft::setKind(Kind kind) {
  kind_ = kind;
  tell();
}

void FeedbackDraft::setText(std::string text) {
  text_ = std::move(text);
  tell();
}

void FeedbackDraft::startAnother() {
  phase_ = Phase{};
  tell();
}

bool FeedbackDraft::canSend() const {
  // Emptiness is judged on the trimmed text but the limit on the text as typed, so surrounding
  // spaces count towards it.
  return !trimmed(text_).empty() && graphemes(text_) <= limit && phase_.stage != Stage::sending;
}

std::optional<std::string> FeedbackDraft::email() const {
  return center_.email ? center_.email() : std::nullopt;
}

void FeedbackDraft::send() {
  if (!canSend()) return;
  // A callback that is not set is treated like being signed out.
  if (!center_.isSignedIn || !center_.isSignedIn() || !center_.sendFeedback) {
    phase_ = {Stage::failed, "Sign in to send feedback, or write to " + support_ + "."};
    tell();
    return;
  }
  // Set before the request goes out, so that `canSend` refuses a second one and a callback that
  // runs at once is not overwritten.
  phase_ = {Stage::sending, {}};
  tell();
  // Typing goes on while the request is out: on success only what was sent leaves the editor.
  const std::string sent = text_;
  // The callback uses `this`, so the draft must still exist when it is called.
  center_.sendFeedback(raw(kind_), trimmed(sent), [this, sent](const std::exception_ptr& failure) {
    if (!failure) {
      // If "Hi" was sent and the editor now holds "Hi there", " there" stays. The untrimmed copy
      // is compared, because the trimmed one might not match the start of the editor's text.
      if (text_.compare(0, sent.size(), sent) == 0) {
        text_ = text_.substr(sent.size());
        if (trimmed(text_).empty()) text_.clear();
      }
      // Text changed inside what was sent is kept whole: nothing typed is lost.
      if (text_.empty()) kind_ = Kind::idea;
      phase_ = {Stage::sent, {}};
      tell();
      return;
    }
    std::string message;
    try {
      // Rethrowing is the way to reach the exception behind the pointer and choose the message by
      // its type.
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      message = drive::Drive::isNetworkDown(error) ? noConnection : error.what();
    } catch (...) {
      message = "Something went wrong.";
    }
    phase_ = {Stage::failed, message};
    tell();
  });
}

int FeedbackDraft::listen(std::function<void()> changed) {
  // Ids start above the counter's initial value and are not reused after `unlisten`.
  listeners_.emplace_back(++nextListener_, std::move(changed));
  return nextListener_;
}

void FeedbackDraft::unlisten(int id) {
  listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(),
                                  [id](const auto& entry) { return entry.first == id; }),
                   listeners_.end());
}

void FeedbackDraft::tell() {
  // The copy lets a listener add or remove listeners during the round; one removed meanwhile is
  // still called this time.
  const auto listeners = listeners_;
  for (const auto& entry : listeners) entry.second();
}

std::string feedbackNote(const std::optional<std::string>& email, const std::string& support,
                         const std::string& appName, const std::string& appVersion,
                         const std::string& systemVersion) {
  return "Sent to " + support + " with " + appName + " " + appVersion + ", " + systemVersion +
         " and " + email.value_or("your address") + ", so we can reply. Nothing from your drive.";
}

}  // namespace brevanto::settings
