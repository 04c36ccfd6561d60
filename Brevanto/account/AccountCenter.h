// The one holder of the account this machine is signed in to: the session token in the
// secret store, a copy of the account in the preferences, and the one path of authenticated
// account-server calls, which turns a sign-out from another device into the removal of the
// drive. Owned by the app; confined to the main thread except for the session box. Every
// request, and the reading of its answer, runs through the background neighbour; what it
// changes here changes on the main thread, once it is back.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DriveCore/account/Account.h"
#include "DriveCore/account/AccountClient.h"
#include "DriveCore/common/SecretBytes.h"

namespace drive {
class SecretStore;
}

namespace brevanto {

class AccountPreferences;

class AccountCenter {
 public:
  enum class Way { email, google };

  // The token and the user's e-mail and name, for readers off the main thread. Holds a token
  // only while an account is present.
  class SessionBox {
   public:
    struct Copy {
      std::optional<drive::SecretString> token;
      std::optional<std::string> email;
      std::optional<std::string> name;
    };
    Copy read() const;

   private:
    friend class AccountCenter;
    void update(const std::optional<drive::Account>& account,
                const std::optional<drive::SecretString>& token);
    mutable std::mutex lock_;  // guards copy_
    Copy copy_;
  };

  // Called on the main thread when an operation ends: its failure, or null.
  using Done = std::function<void(const std::exception_ptr&)>;
  // Runs `work` on another thread, then `done` on the main thread.
  using Background = std::function<void(std::function<void()> work, std::function<void()> done)>;

  // What the centre tells its neighbours. Each may be empty.
  struct Neighbours {
    // Where requests run. Empty (tests, command runs): each runs at once, on the calling
    // thread, and the operation has ended when its call returns.
    Background background;
    // After every stored account, in this order: the drive manager, then the move centre.
    std::function<void(const drive::Account&)> followAccount;
    std::function<void(const drive::Account&)> accountChanged;
    // Removes the drive after a sign-out from another device; returns when that is done, true
    // when the drive is gone from this machine. False when it stays: no drive, one in the
    // user's own storage, one still mounted, or files not uploaded yet that could not leave.
    std::function<bool()> forgetAfterRemoteSignOut;
    // Asks the app to show sign-in ("AccountWantsSignIn").
    std::function<void()> wantsSignIn;
    // After the account was deleted, with the id it had: ejects a drive on that account's
    // storage and says so.
    std::function<void(const std::string& accountID)> accountDeleted;
  };

  static constexpr const char* sessionItem = "account-session";
  static constexpr const char* accountKey = "Account";
  static constexpr const char* wayKey = "AccountWay";

  // Reads the session from the secret store and the preferences; sends nothing. A read error
  // of the secret store, a token that is empty or not text, reads as signed out.
  AccountCenter(const drive::SecretStore& secrets, AccountPreferences& preferences,
                drive::AccountClient client, Neighbours neighbours = {},
                std::string appVersion = "? (?)", std::string systemVersion = "?");

  const std::optional<drive::Account>& account() const { return account_; }
  Way way() const { return way_; }
  bool isSignedIn() const { return account_.has_value(); }
  bool hasToken() const { return token_.has_value(); }
  const std::vector<drive::AccountClient::Device>& devices() const { return devices_; }
  // This machine was signed out from another device and its drive removed. A drive that
  // stayed leaves it false, so the removed-machine view never claims a removal that did not
  // happen.
  bool removedRemotely() const { return removedRemotely_; }
  bool signedOutHere() const { return signedOutHere_; }
  void setSignedOutHere() { signedOutHere_ = true; }
  // "Sign In Again" on the removed-machine view.
  void clearRemovedRemotely() { removedRemotely_ = false; }
  const SessionBox& session() const { return session_; }
  const drive::AccountClient& client() const { return client_; }

  void store(const drive::Account& account);
  // Forgets the session on this machine; `way`, `removedRemotely` and `signedOutHere` stay.
  void forget();
  // Makes a sign-in the session of this machine. A failure to save the token is thrown and
  // changes nothing.
  const drive::SignedIn& signedIn(const drive::SignedIn& result, Way way);
  // Fetches and stores the account; reports no failure. Only the two sign-out refusals change
  // state.
  void refresh(std::function<void()> then = {});
  void handleRemoteSignOut();
  // Signing this machine out from the account pane: marks it signed out here, ends the
  // session on the server when there is a token (any failure ignored: the sign-in is
  // forgotten here in any case) and forgets it. The drive stays as it is.
  void signOutHere(std::function<void()> then = {});

  // The account operations. Without a token each ends at once with AccountRefusal signedOut,
  // "Sign in again.". A signed-out-remotely refusal removes this machine's session and drive
  // before `done` hears of it; every other failure reaches `done` unchanged and changes
  // nothing.
  void loadDevices(Done done);
  void signOut(const drive::AccountClient::Device& device, Done done);
  void addContact(const std::string& email, Done done);
  void confirmContact(const drive::SecretString& code, Done done);
  void removeContact(Done done);
  void rename(const std::string& name, Done done);
  void deleteAccount(Done done);
  void useStorage(const std::string& kind, Done done);
  void canUseStorage(const std::string& kind, Done done);
  void sendFeedback(const std::string& kind, const std::string& text, Done done);

  // Runs `work` (requests through a copy of client(), and the reading of their answers)
  // through the background; then, on the main thread, `apply` when it succeeded, and `done`.
  // A failure of either reaches `done`.
  void later(std::function<void()> work, std::function<void()> apply, Done done);

  // The sentence for the user of an operation's failure: a refusal's what() is its sentence.
  static std::string failureText(const std::exception_ptr& failure);

  // The four sample devices, dated from 1,794,650,000,000 ms after 1970.
  static const std::vector<drive::AccountClient::Device>& sampleDevices();

 private:
  drive::SecretString requireToken() const;
  // later() with the token, which is read when the call starts.
  void withToken(std::function<void(const drive::SecretString&)> call, std::function<void()> apply,
                 Done done);
  // withToken() for a call that answers the account, stored when it arrives.
  void storing(std::function<drive::Account(const drive::SecretString&)> call, Done done);
  // Runs the remote sign-out handling when the failure is a signed-out-remotely refusal.
  void afterFailure(const std::exception_ptr& failure);
  void setAccount(std::optional<drive::Account> account);
  void setToken(std::optional<drive::SecretString> token);

  const drive::SecretStore& secrets_;
  AccountPreferences& preferences_;
  drive::AccountClient client_;
  Neighbours neighbours_;
  std::string appVersion_;
  std::string systemVersion_;
  std::optional<drive::Account> account_;
  Way way_ = Way::email;
  std::optional<drive::SecretString> token_;
  SessionBox session_;
  std::vector<drive::AccountClient::Device> devices_;
  bool removedRemotely_ = false;
  bool signedOutHere_ = false;
};

// "1.4 (212)"; a part that is missing is "?".
std::string appVersionText(const std::optional<std::string>& shortVersion,
                           const std::optional<std::string>& build);
// "26.2" for 26.2.0, "26.2.1" for 26.2.1.
std::string systemVersionText(int major, int minor, int patch);

}  // namespace brevanto
