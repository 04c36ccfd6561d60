#include "Brevanto/account/SignInModel.h"

#include <pwd.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/account/CodeText.h"
#include "Brevanto/account/GoogleSignIn.h"
#include "DriveCore/account/AccountRefusal.h"
#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/platform/HttpError.h"

namespace brevanto {

using drive::AccountRefusal;

namespace {

std::string passwordDatabaseName() {
  const passwd* entry = getpwuid(getuid());
  if (!entry || !entry->pw_gecos) return {};
  std::string gecos = entry->pw_gecos;
  return gecos.substr(0, gecos.find(','));  // the full name is the first field
}

}  // namespace

SignInModel::SignInModel(AccountCenter& center, Hooks hooks, GoogleSignIn* google)
    : center_(center), hooks_(std::move(hooks)), google_(google) {
  if (!hooks_.post) hooks_.post = [](std::function<void()> task) { task(); };
  if (!hooks_.pause)
    hooks_.pause = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
  if (!hooks_.fullUserName) hooks_.fullUserName = passwordDatabaseName;
}

SignInModel::~SignInModel() {
  // The completion would reach a model that is gone.
  if (waitingForGoogle_) google_->cancel();
}

bool SignInModel::begin() {
  if (working_ || preview) return false;
  working_ = true;
  problem_.reset();
  notice_.reset();
  return true;
}

void SignInModel::end(const std::exception_ptr& failure) {
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const drive::CancelledError&) {
      // The user cancelled: nothing to show.
    } catch (const AccountRefusal& refusal) {
      problem_ = refusal.message();
    } catch (const drive::HttpError&) {
      problem_ = noConnection;
    } catch (const std::exception& error) {
      problem_ = error.what();
    }
  }
  working_ = false;
}

void SignInModel::run(const std::function<void()>& body) {
  if (!begin()) return;
  std::exception_ptr failure;
  try {
    body();
  } catch (...) {
    failure = std::current_exception();
  }
  end(failure);
}

void SignInModel::sendCode(bool resend) {
  const std::string address = trimSpacesAndTabs(email);
  if (address.empty()) return;
  run([&] {
    center_.client().sendCode(address);
    code_ = {};
    accepted_ = false;
    step_ = Step::code;
    if (resend) notice_ = newCodeNotice;
  });
}

void SignInModel::enterCode(std::string_view text) {
  drive::SecretString cleaned = codeDigits(text);
  const bool asTyped = cleaned.view() == text;
  if (code_ != cleaned) code_ = std::move(cleaned);
  // A text that needed cleaning (a pasted code with a space, a seventh digit) only updates the
  // field: the problem line stays and no check starts.
  if (!asTyped) return;
  problem_.reset();
  notice_.reset();
  if (characterCount(code_.view()) == 6 && !accepted_) hooks_.post([this] { verify(); });
}

void SignInModel::verify() {
  run([&] {
    const std::string address = trimSpacesAndTabs(email);
    std::optional<drive::SignedIn> result;
    try {
      result = center_.client().verify(address, code_);
      center_.signedIn(*result, AccountCenter::Way::email);
    } catch (const AccountRefusal& refusal) {
      if (refusal.reason() == AccountRefusal::Reason::wrongCode ||
          refusal.reason() == AccountRefusal::Reason::expired) {
        code_ = {};
        ++misses_;
      }
      throw;
    }
    accepted_ = true;
    // The check runs after the view's call that typed the code: the view is told, so that
    // the boxes turn green through the pause. `working` stays true through it, so no second
    // check can start.
    if (hooks_.changed) hooks_.changed();
    hooks_.pause(acceptedPause);
    advance(*result);
  });
  // And told of the outcome: the next page, or the refusal.
  if (hooks_.changed) hooks_.changed();
}

void SignInModel::advance(const drive::SignedIn& result) {
  if (result.account.needsName) {
    if (name.empty()) name = hooks_.fullUserName();
    step_ = Step::name;
  } else {
    name = result.account.name.value_or("");
    step_ = Step::ready;
  }
}

void SignInModel::saveName() {
  const std::string trimmedName = trimSpacesAndTabs(name);
  if (trimmedName.empty()) return;
  if (preview) {
    step_ = Step::ready;
    return;
  }
  run([&] {
    center_.rename(trimmedName);
    step_ = Step::ready;
  });
}

bool SignInModel::googleOffered() const { return google_ && !google_->clientID().empty(); }

void SignInModel::signInWithGoogle() {
  if (!google_ || !begin()) return;
  waitingForGoogle_ = true;
  // The completion may run inside start() (no client id, no browser) or later, from a
  // callback, Cancel, the time-out or a newer sign-in that replaced this one.
  google_->start([this](const GoogleSignIn::Outcome& outcome) {
    waitingForGoogle_ = false;
    if (outcome.signedIn) advance(*outcome.signedIn);
    end(outcome.failure);
    if (hooks_.changed) hooks_.changed();
  });
}

void SignInModel::cancelGoogle() {
  if (waitingForGoogle_) google_->cancel();
}

void SignInModel::changeEmail() {
  problem_.reset();
  notice_.reset();
  code_ = {};
  accepted_ = false;
  step_ = Step::signIn;
}

std::string SignInModel::signedInLine() const {
  const auto& account = center_.account();
  const std::string shown = account && account->name ? *account->name : name;
  if (center_.way() == AccountCenter::Way::google) return "Signed in with Google as " + shown;
  if (!shown.empty()) return "Signed in as " + shown;
  return "Signed in as " + (account ? account->email : email);
}

}  // namespace brevanto
