/*
 * Keeps one sign-in in step across the secret store, the preferences, the members and the locked
 * copy that other threads read. An operation takes the token, sends its request through later()
 * and, once that succeeds, applies the answer on the way back, often through store(), which
 * publishes and saves the account. Requests work on copies of the client and the token, so they
 * touch no member while they run. After construction, setAccount() and setToken() are the only
 * writers of the account and the token, which keeps the session box current, and every end of a
 * session passes through forget().
 */
#include "Brevanto/account/AccountCenter.h"

#include <memory>
#include <utility>

#include "Brevanto/account/AccountPreferences.h"
#include "DriveCore/account/AccountRefusal.h"
#include "DriveCore/platform/SecretStore.h"

namespace brevanto {

using drive::Account;
using drive::AccountRefusal;
using drive::SecretString;

namespace {

// These words are what signedIn() saves under wayKey. The constructor compares the saved text with
// "google", so changing that word here alone would make a Google sign-in read as email after a
// restart.
const char* wayWord(AccountCenter::Way way) {
  return way == AccountCenter::Way::google ? "google" : "email";
}

// Walks the text one sequence at a time: the lead byte gives the length, and each following byte
// must start with the bits 10. Empty text passes, so the constructor tests for emptiness itself.
bool isUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // For the bytes E2 80 99, E2 shifted right by 4 is E, so the length is 3, and 80 and 99 both
    // shift down to 2 and pass. A stray 80 in lead position matches no pattern and gets 0.
    std::size_t length = byte < 0x80           ? 1
                         : (byte >> 5) == 0x6  ? 2
                         : (byte >> 4) == 0xE  ? 3
                         : (byte >> 3) == 0x1E ? 4
                                               : 0;
    // The bounds test comes before the loop below reads ahead: E2 80 at the end of the text needs
    // three bytes and has two, so it is refused without reading past the end.
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
    i += length;
  }
  return true;
}

}  // namespace

// Returns a copy, so the lock is held only while copying and the three fields always stem from the
// same update.
AccountCenter::SessionBox::Copy AccountCenter::SessionBox::read() const {
  std::lock_guard<std::mutex> guard(lock_);
  return copy_;
}

// Without an account all three fields are cleared, even when a token is passed. That is the state
// after a start where the token was read but the saved account was not.
void AccountCenter::SessionBox::update(const std::optional<Account>& account,
                                       const std::optional<SecretString>& token) {
  std::lock_guard<std::mutex> guard(lock_);
  copy_.token = account ? token : std::nullopt;
  copy_.email = account ? std::optional<std::string>(account->email) : std::nullopt;
  copy_.name = account ? account->name : std::nullopt;
}

AccountCenter::AccountCenter(const drive::SecretStore& secrets, AccountPreferences& preferences,
                             drive::AccountClient client, Neighbours neighbours,
                             std::string appVersion, std::string systemVersion)
    : secrets_(secrets),
      preferences_(preferences),
      client_(std::move(client)),
      neighbours_(std::move(neighbours)),
      appVersion_(std::move(appVersion)),
      systemVersion_(std::move(systemVersion)) {
  std::optional<drive::SecretBytes> item;
  try {
    item = secrets_.get(sessionItem);
  } catch (const std::exception&) {
    // An unreadable secret store starts the app signed out; signing in writes a new item.
  }
  // The account and the way are looked up only once a usable token is found; a saved account
  // without its token is ignored, and the app starts signed out.
  if (item && !item->empty()) {
    const std::string_view text(reinterpret_cast<const char*>(item->data()), item->size());
    if (isUtf8(text)) {
      token_ = SecretString(text);
      if (auto saved = preferences_.get(accountKey)) {
        try {
          account_ = Account::fromJSON(*saved);
        } catch (const std::exception&) {
          // A copy that no longer reads leaves a token without account until the next refresh.
        }
      }
      // A missing entry or any word other than "google" reads as email.
      way_ = preferences_.get(wayKey) == std::optional<std::string>("google") ? Way::google
                                                                              : Way::email;
    }
  }
  session_.update(account_, token_);
}

void AccountCenter::setAccount(std::optional<Account> account) {
  account_ = std::move(account);
  session_.update(account_, token_);
}

void AccountCenter::setToken(std::optional<SecretString> token) {
  token_ = std::move(token);
  session_.update(account_, token_);
}

// Publishes the account before telling the neighbours, so one that reads account() or session()
// from its callback already finds the new values. Saving comes last and its failure is not
// reported, as the account in memory is valid either way.
void AccountCenter::store(const Account& account) {
  setAccount(account);
  if (neighbours_.followAccount) neighbours_.followAccount(account);
  if (neighbours_.accountChanged) neighbours_.accountChanged(account);
  signedOutHere_ = false;
  try {
    preferences_.set(accountKey, account.toJSON());
  } catch (const std::exception&) {
    // An older copy left in place would be loaded as the current account at the next start. With
    // none, that start has a token without an account until refresh() fetches it.
    preferences_.remove(accountKey);
  }
}

// Clears the token before the account, each step updating the session box, so readers on other
// threads lose the token first. It tells no neighbour; callers do that afterwards where it is
// needed.
void AccountCenter::forget() {
  try {
    secrets_.remove(sessionItem);
  } catch (const std::exception&) {
    // The session is forgotten here whatever the secret store says; the server has ended it.
  }
  setToken(std::nullopt);
  setAccount(std::nullopt);
  devices_.clear();
  preferences_.remove(accountKey);
  preferences_.remove(wayKey);
}

// Calls store() last because it runs the neighbours, which then find the token and the way already
// in place. The returned reference is the argument itself and lives only as long as the caller's
// object.
const drive::SignedIn& AccountCenter::signedIn(const drive::SignedIn& result, Way way) {
  // The token is saved first: when that fails nothing else may change.
  secrets_.set(sessionItem, drive::secretBytesOf(result.token.view()));
  setToken(result.token);
  way_ = way;
  preferences_.set(wayKey, wayWord(way));
  store(result.account);
  return result;
}

// Splits an operation into `run`, which never lets an exception out, and `finish`, which applies
// the result and reports. Both share the failure through a shared_ptr, as they are separate
// function objects that may run on different threads. An exception from `apply` is reported like
// one from `work`; one thrown by `done` is not caught here.
void AccountCenter::later(std::function<void()> work, std::function<void()> apply, Done done) {
  auto failure = std::make_shared<std::exception_ptr>();
  auto run = [work = std::move(work), failure] {
    try {
      work();
    } catch (...) {
      *failure = std::current_exception();
    }
  };
  auto finish = [apply = std::move(apply), done = std::move(done), failure] {
    if (!*failure && apply) {
      try {
        apply();
      } catch (...) {
        *failure = std::current_exception();
      }
    }
    if (done) done(*failure);
  };
  if (neighbours_.background) {
    neighbours_.background(std::move(run), std::move(finish));
  } else {
    // With no background both halves run here in the same order, so `done` has been called before
    // later() returns.
    run();
    finish();
  }
}

// Without a token `done` is called before this returns, even when a background is set, so callers
// must be ready for an immediate answer. On a later failure afterFailure() runs first, and `done`
// sees the session already removed.
void AccountCenter::withToken(std::function<void(const SecretString&)> call,
                              std::function<void()> apply, Done done) {
  SecretString token;
  try {
    token = requireToken();
  } catch (...) {
    if (done) done(std::current_exception());
    return;
  }
  later([call = std::move(call), token = std::move(token)] { call(token); }, std::move(apply),
        [this, done = std::move(done)](const std::exception_ptr& failure) {
          if (failure) afterFailure(failure);
          if (done) done(failure);
        });
}

// The shared optional carries the account from `call` to `apply`. It starts empty, and
// dereferencing it is sound because later() skips `apply` when `call` threw.
void AccountCenter::storing(std::function<Account(const SecretString&)> call, Done done) {
  auto answer = std::make_shared<std::optional<Account>>();
  withToken([call = std::move(call), answer](const SecretString& token) { *answer = call(token); },
            [this, answer] { store(**answer); }, std::move(done));
}

// Uses later() directly rather than withToken(), because a missing token is no failure here and
// because a plain signedOut refusal must also end the session, which afterFailure() does not do.
// `then` runs in every case, after any change of state.
void AccountCenter::refresh(std::function<void()> then) {
  if (!token_) {
    if (then) then();
    return;
  }
  auto answer = std::make_shared<std::optional<Account>>();
  later([client = client_, token = *token_, answer] { *answer = client.account(token); },
        [this, answer] { store(**answer); },
        [this, then = std::move(then)](const std::exception_ptr& failure) {
          if (failure) {
            try {
              std::rethrow_exception(failure);
            } catch (const AccountRefusal& refusal) {
              if (refusal.reason() == AccountRefusal::Reason::signedOut)
                forget();
              else if (refusal.reason() == AccountRefusal::Reason::signedOutRemotely)
                handleRemoteSignOut();
              // Any other refusal keeps the stored account: the next refresh tries again.
            } catch (...) {
              // Offline or a failing server: the stored account stays as it was.
            }
          }
          if (then) then();
        });
}

// Order matters: the session is gone before the drive is handled, and removedRemotely_ is settled
// before sign-in is asked for. Without a neighbour to remove the drive the flag becomes false.
void AccountCenter::handleRemoteSignOut() {
  forget();
  // The drive manager removes the drive only when it lives on the account's storage, and only
  // once it is unmounted; the user's own bucket and local folder stay untouched. The removed
  // view follows what it did.
  removedRemotely_ = neighbours_.forgetAfterRemoteSignOut && neighbours_.forgetAfterRemoteSignOut();
  if (neighbours_.wantsSignIn) neighbours_.wantsSignIn();
}

void AccountCenter::signOutHere(std::function<void()> then) {
  signedOutHere_ = true;
  // Copied before forget() clears token_, since the server request below still needs it.
  std::optional<SecretString> token = token_;
  // Forgotten here at once: the answer, whatever it is, changes nothing.
  forget();
  if (!token) {
    if (then) then();
    return;
  }
  later([client = client_, token = std::move(*token)] { client.signOut(token); }, nullptr,
        [then = std::move(then)](const std::exception_ptr&) {
          // Unreachable or refusing: this machine has forgotten the sign-in all the same.
          if (then) then();
        });
}

// Rethrowing is the way to look at the type inside an exception_ptr. The pointer must not be null;
// withToken() checks that first.
void AccountCenter::afterFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const AccountRefusal& refusal) {
    if (refusal.reason() == AccountRefusal::Reason::signedOutRemotely) handleRemoteSignOut();
  } catch (...) {
    // Every other failure reaches the caller unchanged and changes nothing here.
  }
}

SecretString AccountCenter::requireToken() const {
  if (!token_) throw AccountRefusal(AccountRefusal::Reason::signedOut, "Sign in again.");
  return *token_;
}

// The list is replaced only on success, so a failed reload keeps the devices loaded before.
void AccountCenter::loadDevices(Done done) {
  auto answer = std::make_shared<std::vector<drive::AccountClient::Device>>();
  withToken(
      [client = client_, answer](const SecretString& token) { *answer = client.devices(token); },
      [this, answer] { devices_ = std::move(*answer); }, std::move(done));
}

// Only the id is captured: `device` may refer to an entry of devices_, which a reload can replace
// before the answer arrives.
void AccountCenter::signOut(const drive::AccountClient::Device& device, Done done) {
  withToken(
      [client = client_, id = device.id](const SecretString& token) { client.signOut(id, token); },
      // By id from the list current now, so a reload that finished meanwhile stays in
      // effect.
      [this, id = device.id] {
        std::erase_if(devices_, [&](const auto& entry) { return entry.id == id; });
      },
      std::move(done));
}

void AccountCenter::addContact(const std::string& email, Done done) {
  withToken(
      [client = client_, email](const SecretString& token) { client.addContact(email, token); },
      nullptr, std::move(done));
}

void AccountCenter::confirmContact(const SecretString& code, Done done) {
  storing([client = client_,
           code](const SecretString& token) { return client.confirmContact(code, token); },
          std::move(done));
}

void AccountCenter::removeContact(Done done) {
  storing([client = client_](const SecretString& token) { return client.removeContact(token); },
          std::move(done));
}

void AccountCenter::rename(const std::string& name, Done done) {
  // A signed-out-remotely refusal passes without removing anything.
  SecretString token;
  try {
    token = requireToken();
  } catch (...) {
    if (done) done(std::current_exception());
    return;
  }
  auto answer = std::make_shared<std::optional<Account>>();
  later([client = client_, name, token = std::move(token),
         answer] { *answer = client.rename(name, token); },
        [this, answer] { store(**answer); }, std::move(done));
}

void AccountCenter::useStorage(const std::string& kind, Done done) {
  storing([client = client_,
           kind](const SecretString& token) { return client.useStorage(kind, token); },
          std::move(done));
}

// The answer is the absence of a failure: a null failure in `done` means yes, and a refusal
// carries its reason. Nothing is stored.
void AccountCenter::canUseStorage(const std::string& kind, Done done) {
  withToken(
      [client = client_, kind](const SecretString& token) { client.canUseStorage(kind, token); },
      nullptr, std::move(done));
}

void AccountCenter::sendFeedback(const std::string& kind, const std::string& text, Done done) {
  withToken([client = client_, kind, text, app = appVersion_, system = systemVersion_](
                const SecretString& token) { client.sendFeedback(kind, text, app, system, token); },
            nullptr, std::move(done));
}

void AccountCenter::deleteAccount(Done done) {
  // A signed-out-remotely refusal passes without removing anything.
  SecretString token;
  try {
    token = requireToken();
  } catch (...) {
    if (done) done(std::current_exception());
    return;
  }
  // Taken now because forget() clears account_ before the neighbour is told. With a token but no
  // loaded account there is no id, and accountDeleted is not called.
  const std::optional<std::string> id =
      account_ ? std::optional<std::string>(account_->id) : std::nullopt;
  later([client = client_, token = std::move(token)] { client.deleteAccount(token); },
        [this, id] {
          forget();
          if (id && neighbours_.accountDeleted) neighbours_.accountDeleted(*id);
        },
        std::move(done));
}

// The failure must not be null, so call this only after testing it. The fixed sentence covers
// thrown values that do not derive from std::exception.
std::string AccountCenter::failureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "Something went wrong.";
  }
}

const std::vector<drive::AccountClient::Device>& AccountCenter::sampleDevices() {
  static const std::vector<drive::AccountClient::Device> devices = [] {
    constexpr std::int64_t T = 1'794'650'000'000;
    // The 64-bit type matters: 41 * 24 * hour is 3,542,400,000, more than a 32-bit int can hold.
    constexpr std::int64_t hour = 3'600'000;
    return std::vector<drive::AccountClient::Device>{
        {"a1", "Ann\u2019s MacBook Air", "mac", T, T, true},
        {"b2", "Studio iMac", "mac", T, T - 2 * hour, false},
        {"c3", "Safari on iPhone", "web", T, T - 24 * hour, false},
        {"d4", "Chrome on Windows", "web", T, T - 41 * 24 * hour, false},
    };
  }();
  return devices;
}

// Each part falls back on its own: "1.4" without a build gives "1.4 (?)".
std::string appVersionText(const std::optional<std::string>& shortVersion,
                           const std::optional<std::string>& build) {
  return shortVersion.value_or("?") + " (" + build.value_or("?") + ")";
}

// The minor number is printed even when it is zero, the patch only above zero: 26, 0, 0 gives
// "26.0".
std::string systemVersionText(int major, int minor, int patch) {
  std::string text = std::to_string(major) + "." + std::to_string(minor);
  if (patch > 0) text += "." + std::to_string(patch);
  return text;
}

}  // namespace brevanto
