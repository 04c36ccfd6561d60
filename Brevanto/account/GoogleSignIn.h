// Signing this machine in with a Google account: the authorization-code flow for installed
// apps with PKCE (S256). The authorization page opens in the system browser; Google sends the
// browser to the redirect URI, whose scheme is registered for this app, so the answer comes
// back as a launch argument that the single instance hands to the running app, which passes
// it to handleCallback(). The code is exchanged for Google's ID token, the ID token goes to
// the account server, and its answer becomes this machine's session with the way `google`.
// Google's own tokens are never kept.
//
// One sign-in waits at a time. It ends with exactly one call of its completion: signed in, a
// refusal, a transport error, or drive::CancelledError (Cancel, the time-out, or a newer
// sign-in that replaced it). Owned by the app; confined to the main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "DriveCore/account/AccountClient.h"
#include "DriveCore/common/SecretBytes.h"

namespace drive {
class Clock;
}

namespace brevanto {

class AccountCenter;

class GoogleSignIn {
 public:
  struct Settings {
    // Issued by Google for the app; read through clientIDOf(). Empty: Google sign-in is not
    // offered and refused with "Sign in with Google is not available yet.".
    std::string clientID;
    // Google's endpoints for installed apps; tests point them at a fake on loopback. Each
    // must be https, or http on this machine.
    std::string authorizationEndpoint = "https://accounts.google.com/o/oauth2/v2/auth";
    std::string tokenEndpoint = "https://oauth2.googleapis.com/token";
    // How long the browser may take before the wait ends as a cancellation.
    std::chrono::seconds timeout{600};
  };

  // Opens the authorization URL in the system browser (xdg-open, as QDesktopServices does).
  // A failure to open is thrown and ends the sign-in with that error.
  using Opener = std::function<void(const std::string& url)>;

  struct Outcome {
    std::optional<drive::SignedIn> signedIn;  // present on success
    std::exception_ptr failure;               // otherwise
  };
  using Completion = std::function<void(const Outcome&)>;

  static constexpr const char* notAvailableMessage = "Sign in with Google is not available yet.";
  static constexpr const char* notConfirmedMessage =
      "That sign-in could not be confirmed. Try again.";

  // `transport` sends the token request (one attempt); without one, a client of its own.
  // `clock` measures the time-out; without one, the system clock.
  GoogleSignIn(AccountCenter& center, Settings settings, Opener opener,
               drive::AccountClient::Transport transport = nullptr,
               std::shared_ptr<drive::Clock> clock = nullptr);
  ~GoogleSignIn();
  GoogleSignIn(const GoogleSignIn&) = delete;
  GoogleSignIn& operator=(const GoogleSignIn&) = delete;

  // The client id trimmed of spaces and tabs; what the sign-in page tests to offer Google.
  const std::string& clientID() const { return clientID_; }
  // "c.b.a" for the client id "a.b.c"; empty parts are dropped.
  std::string callbackScheme() const;
  // The callback scheme followed by ":/oauth2redirect".
  std::string redirectURI() const;

  // Starts a sign-in: opens the authorization page and waits for handleCallback(), cancel()
  // or the time-out. A sign-in still waiting is first ended as cancelled. Failures before the
  // wait (no client id, the browser not opened) end this sign-in at once, inside start().
  void start(Completion completion);
  // True while a sign-in waits for the browser; the sign-in page shows Cancel meanwhile.
  bool waiting() const { return pending_ != nullptr; }
  // The visible Cancel: the waiting sign-in ends as cancelled. Nothing when none waits.
  void cancel();
  // Called by the app's timer (once a second is plenty): ends the waiting sign-in as
  // cancelled once the time-out has passed since it started.
  void checkTimeout();
  // A URL handed over by a later launch. False when it is not of this app's callback scheme
  // (someone else's to handle). A callback while nothing waits, or without the waiting
  // sign-in's state, is dropped (true) and the wait goes on. Otherwise it ends the waiting
  // sign-in: a code must be present, else the `denied` refusal; then the code is exchanged
  // through the account centre's background (the token request and the account server's
  // answer) and the session stored once the answer is back. Callbacks that come meanwhile
  // are dropped.
  bool handleCallback(const std::string& url);

  // `count` random bytes as base64url without padding.
  static std::string randomURLText(std::size_t count);
  // SHA-256 of the verifier, as base64url without padding.
  static std::string codeChallenge(std::string_view verifier);
  // The text trimmed of spaces and tabs at both ends.
  static std::string clientIDOf(std::string_view raw);

 private:
  struct Pending;
  void finish(Outcome outcome);
  // The token request and the account server's sign-in; touches nothing of this object, so it
  // may run on any thread.
  static drive::SignedIn exchange(const drive::AccountClient::Transport& transport,
                                  const drive::AccountClient& client,
                                  const std::string& tokenEndpoint, const std::string& clientID,
                                  const std::string& redirectURI,
                                  const drive::SecretString& verifier,
                                  const drive::SecretString& code);

  AccountCenter& center_;
  Settings settings_;
  std::string clientID_;
  Opener opener_;
  drive::AccountClient::Transport transport_;
  std::shared_ptr<drive::Clock> clock_;
  std::unique_ptr<Pending> pending_;
  std::uint64_t started_ = 0;
};

}  // namespace brevanto
