/*
 * Carries a contact address from the typed text through a mailed code to confirmation, or removes
 * it. send, confirm and remove hand their request to start, which holds working_ until the answer
 * comes, then runs the success step or sets the problem line. A successful send sets sent_, while
 * a successful confirm or remove closes the sheet through done_. The code is confirmed by itself
 * as soon as it has six characters.
 */
#include "Brevanto/account/ContactSheetModel.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <utility>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/account/CodeText.h"

namespace brevanto {

namespace {

bool hasContact(const drive::Account& account) {
  return account.contactEmail && !account.contactEmail->empty();
}

// The root locale keeps the result the same for every user: under Turkish rules "I" would become a
// dotless "ı" and no longer match.
std::string lowered(const std::string& text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace

std::string contactRowLine(const drive::Account& account) {
  return hasContact(account) ? *account.contactEmail + ", confirmed"
                             : "People can share with you at an address they know.";
}

std::string contactRowButton(const drive::Account& account) {
  return hasContact(account) ? "Change\u2026" : "Add\u2026";
}

ContactSheetModel::ContactSheetModel(AccountCenter& center, std::function<void()> done,
                                     std::function<void()> changed)
    : center_(center), done_(std::move(done)), changed_(std::move(changed)) {
  // The field starts with the stored address, so that it can be edited rather than typed anew.
  if (center_.account() && center_.account()->contactEmail)
    email = *center_.account()->contactEmail;
}

bool ContactSheetModel::hasAddress() const {
  return center_.account() && hasContact(*center_.account());
}

bool ContactSheetModel::sendEnabled() const {
  if (working_ || email.find('@') == std::string::npos) return false;
  const auto& account = center_.account();
  // The stored address is compared as stored; only the typed one is trimmed and lowered.
  return !(account && account->contactEmail &&
           lowered(trimSpacesAndTabs(email)) == *account->contactEmail);
}

bool ContactSheetModel::confirmEnabled() const {
  // Characters are counted, not bytes, because codeDigits also keeps digits outside ASCII.
  return !working_ && characterCount(code_.view()) == 6;
}

std::string ContactSheetModel::codePageLine() const {
  return problem_ ? *problem_ : "Sent to " + trimSpacesAndTabs(email);
}

void ContactSheetModel::start(
    std::function<void(std::function<void(const std::exception_ptr&)>)> request,
    std::function<void()> onSuccess, std::function<void()> onFailure) {
  working_ = true;
  request([this, life = std::weak_ptr<int>(life_), onSuccess = std::move(onSuccess),
           onFailure = std::move(onFailure)](const std::exception_ptr& failure) {
    // This comes before any member is touched: once life_ is gone, `this` points to a destroyed
    // model.
    if (life.expired()) return;
    working_ = false;
    // Success may close the sheet, and this model with it.
    const auto changed = changed_;
    if (failure) {
      problem_ = AccountCenter::failureText(failure);
      if (onFailure) onFailure();
    } else {
      onSuccess();
    }
    if (changed) changed();
  });
}

void ContactSheetModel::send() {
  const std::string address = trimSpacesAndTabs(email);
  // Tested here as well as in sendEnabled, so a call made while a request runs is dropped.
  if (address.find('@') == std::string::npos || working_) return;
  problem_.reset();
  start([this, address](auto done) { center_.addContact(address, std::move(done)); },
        [this] { sent_ = true; });
}

void ContactSheetModel::typeCode(std::string_view text) {
  // The whole field text is cleaned anew each time: a pasted "12 34-56" becomes 123456 and is
  // confirmed at once.
  code_ = codeDigits(text);
  problem_.reset();
  if (characterCount(code_.view()) == 6) confirm();
}

void ContactSheetModel::confirm() {
  if (characterCount(code_.view()) != 6 || working_) return;
  start([this, code = code_](auto done) { center_.confirmContact(code, std::move(done)); },
        [this] { done_(); },
        [this] {
          // Any failure empties the code for another try. misses_ only grows, so a view can tell a
          // second failure from the first.
          code_ = {};
          ++misses_;
        });
}

void ContactSheetModel::remove() {
  // On failure the sheet stays open with the problem line.
  start([this](auto done) { center_.removeContact(std::move(done)); }, [this] { done_(); });
}

// The typed address and misses_ stay, so the address can be corrected and sent again.
void ContactSheetModel::back() {
  sent_ = false;
  code_ = {};
  problem_.reset();
}

}  // namespace brevanto
