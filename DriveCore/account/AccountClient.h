// The client of the account server (<site>/api/...): sign-in by e-mail code or with Google,
// the account, its devices and contact address, the choice of storage, feedback and deleting
// the account. A value that holds no token and no state between calls; its calls may run at
// once from any threads, sharing only the transport.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DriveCore/account/Account.h"
#include "DriveCore/common/Bytes.h"
#include "DriveCore/common/SecretBytes.h"

namespace drive {

class CancellationToken;
class HttpClient;
struct HttpRequest;

// What a successful sign-in yields. The token goes to the secret store, never into the
// account record.
struct SignedIn {
  SecretString token;
  Account account;
  bool isNew = false;
  friend bool operator==(const SignedIn&, const SignedIn&) = default;
};

class AccountClient {
 public:
  // One device signed in to the account.
  struct Device {
    std::string id;
    std::optional<std::string> name;
    std::string kind;  // "web" is a browser
    std::int64_t createdAt = 0;
    std::int64_t lastSeenAt = 0;  // milliseconds since 1970
    bool current = false;         // the device that asked

    bool isBrowser() const { return kind == "web"; }
    std::chrono::system_clock::time_point lastSeen() const;
    friend bool operator==(const Device&, const Device&) = default;
  };

  struct Answer {
    Bytes body;
    int status = 0;
  };
  // Sends one request and returns the answer's body and HTTP status (0 for an answer that is
  // not HTTP). Errors of the transport are thrown and reach the caller unchanged.
  using Transport = std::function<Answer(const HttpRequest&)>;
  // Waits the duration; returns false when cancelled.
  using Sleep = std::function<bool(std::chrono::milliseconds, CancellationToken*)>;

  // One attempt per request through `client`; an answer that is not HTTP has status 0.
  static Transport transportOver(std::shared_ptr<HttpClient> client);

  // Without a transport the client sends through one HttpClient shared by every client.
  // Without a sleep, pauses wait on the calling thread's cancellation token.
  AccountClient(std::string site, std::string device, std::string deviceName,
                Transport transport = nullptr, Sleep sleep = nullptr);

  // The device identifier of a machine: SHA-256 of a fixed product label followed by the
  // upper-cased hardware id, as 64 lower-case hex digits. The hardware id never leaves.
  static std::string deviceHash(std::string_view hardwareID);

  const std::string& site() const { return site_; }
  const std::string& device() const { return device_; }
  const std::string& deviceName() const { return deviceName_; }

  // The endpoints. Every one throws AccountRefusal for a refused answer (status outside 200
  // to 299) or an answer it reads and cannot understand, the transport's errors unchanged,
  // and DriveError(EINVAL) before sending when the site is neither https nor this machine.
  void sendCode(const std::string& email) const;
  SignedIn verify(const std::string& email, const SecretString& code) const;
  SignedIn withGoogle(const SecretString& idToken) const;
  Account account(const SecretString& token) const;
  Account rename(const std::string& name, const SecretString& token) const;
  void signOut(const SecretString& token) const;
  std::vector<Device> devices(const SecretString& token) const;
  // The id goes into the address as one path segment; ids that cannot be one (empty, "." or
  // "..") are refused with DriveError(EINVAL) before anything is sent.
  void signOut(const std::string& deviceID, const SecretString& token) const;
  void addContact(const std::string& email, const SecretString& token) const;
  Account confirmContact(const SecretString& code, const SecretString& token) const;
  Account removeContact(const SecretString& token) const;
  Account useStorage(const std::string& storage, const SecretString& token) const;
  void canUseStorage(const std::string& storage, const SecretString& token) const;
  void sendFeedback(const std::string& kind, const std::string& text, const std::string& app,
                    const std::string& system, const SecretString& token) const;
  // Repeats while the server answers 202 (it is still deleting): the second request at once,
  // each later one 0.2 s after the answer before it, at most 2,000; then gives up with
  // AccountRefusal `other`. CancelledError when cancelled during a pause.
  void deleteAccount(const SecretString& token) const;

  // One request: the body (a JSON object of strings, when given) and the bearer token (when
  // given). Returns only answers of status 200 to 299; throws AccountRefusal for the others.
  using Body = std::map<std::string, std::string>;
  Answer call(const std::string& method, const std::string& path, const std::optional<Body>& body,
              const SecretString* token) const;

 private:
  Transport transport_;
  Sleep sleep_;
  std::string site_;
  std::string device_;
  std::string deviceName_;
  bool secureSite_ = false;
};

void to_json(nlohmann::json& json, const AccountClient::Device& device);
void from_json(const nlohmann::json& json, AccountClient::Device& device);

}  // namespace drive
