// The state of the sign-in pages and their actions: the e-mail address, the mailed code, the
// name of a new account and the last page. Every server action runs through one wrapper that
// lets one run at a time and turns its failure into a line for the user. Owned by the sign-in
// view; confined to the main thread.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "DriveCore/common/SecretBytes.h"

namespace drive {
struct SignedIn;
}

namespace brevanto {

class AccountCenter;

class GoogleSignIn;

class SignInModel {
 public:
  enum class Step { signIn, code, name, ready };

  struct Hooks {
    // Starts a task on the main thread, after the current one; without it the task runs at
    // once.
    std::function<void(std::function<void()>)> post;
    // The pause after a good code; returns early when cancelled.
    std::function<void(std::chrono::nanoseconds)> pause;
    // The full name of this machine's user (from the password database by default).
    std::function<std::string()> fullUserName;
    // Told after the fields changed outside a call of the view: the check of a typed code
    // (when it is accepted, and at its end) and the end of a Google sign-in (the browser's
    // answer, the time-out, a newer sign-in).
    std::function<void()> changed;
  };

  static constexpr std::chrono::nanoseconds acceptedPause{1'200'000'000};
  static constexpr const char* newCodeNotice = "A new code is on its way.";
  static constexpr const char* noConnection = "No connection. Check the internet and try again.";

  // `google` runs the Google button's sign-in; without it Google is not offered. It must
  // outlive the model.
  explicit SignInModel(AccountCenter& center, Hooks hooks = {}, GoogleSignIn* google = nullptr);
  // A Google sign-in of this model still waiting is cancelled.
  ~SignInModel();
  SignInModel(const SignInModel&) = delete;
  SignInModel& operator=(const SignInModel&) = delete;

  Step step() const { return step_; }
  // The typed code; it leaves wiping memory only for the field that shows it.
  std::string_view code() const { return code_.view(); }
  bool working() const { return working_; }
  const std::optional<std::string>& problem() const { return problem_; }
  const std::optional<std::string>& notice() const { return notice_; }
  bool accepted() const { return accepted_; }
  int misses() const { return misses_; }

  // The views edit these two directly.
  std::string email;
  std::string name;
  // Set by previews: every server action does nothing.
  bool preview = false;

  void sendCode(bool resend);
  // The setter of the code field: keeps the number characters, at most six, and checks a
  // complete code typed as such.
  void enterCode(std::string_view text);
  void verify();
  void saveName();
  void changeEmail();
  // The Google button is shown when a client id is set.
  bool googleOffered() const;
  // The Google button: opens the browser and waits, with `working` true, until the answer,
  // Cancel or the time-out. Success goes on to the name page or the last page; a
  // cancellation shows nothing; other failures show in `problem`.
  void signInWithGoogle();
  // True while this model's Google sign-in waits for the browser: the page shows Cancel.
  bool waitingForGoogle() const { return waitingForGoogle_; }
  // The visible Cancel while waiting.
  void cancelGoogle();
  std::string signedInLine() const;

 private:
  // An operation starts with begin() and ends with end(); `ending` is the end of one that runs
  // through the account centre, with what to do on failure or success before it.
  bool begin();
  std::function<void(const std::exception_ptr&)> ending(
      std::function<void(const std::exception_ptr&)> failed = nullptr,
      std::function<void()> succeeded = nullptr);
  void end(const std::exception_ptr& failure);
  void advance(const drive::SignedIn& result);

  AccountCenter& center_;
  Hooks hooks_;
  Step step_ = Step::signIn;
  drive::SecretString code_;
  bool working_ = false;
  std::optional<std::string> problem_;
  std::optional<std::string> notice_;
  bool accepted_ = false;
  int misses_ = 0;
  GoogleSignIn* google_ = nullptr;
  bool waitingForGoogle_ = false;
  // Completions check it: the centre's answers may arrive after the window closed.
  std::shared_ptr<int> life_ = std::make_shared<int>();
};

}  // namespace brevanto
