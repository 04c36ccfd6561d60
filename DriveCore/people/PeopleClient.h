// The client of the people server (<site>/api/...): pairing invitations, sealed messages and
// the inbox, and the approval of a new computer by another of the same account. Every call
// sends exactly one request with the account's bearer token and turns a refusal into an
// AccountRefusal. It carries opaque bytes only (base64url on the wire) and holds no token
// and no state: copies are independent and calls may run at once from any threads.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "DriveCore/account/AccountClient.h"
#include "DriveCore/common/Bytes.h"
#include "DriveCore/common/SecretBytes.h"

namespace drive {

class PeopleClient {
 public:
  using Answer = AccountClient::Answer;
  // One request in, its body and HTTP status out (0 for an answer that is not HTTP); errors
  // of the transport reach the caller unchanged.
  using Transport = AccountClient::Transport;
  // A request body: each key holds a string or a list of strings.
  using Value = std::variant<std::string, std::vector<std::string>>;
  using Body = std::map<std::string, Value>;

  struct Inbox {
    struct Sender {
      std::string email;
      std::optional<std::string> name;
      std::optional<std::string> contact;
    };
    struct Ask {
      std::string id;
      Sender from;
      std::string salt;    // base64url
      std::string hello;   // base64url
      double created = 0;  // milliseconds since 1970
    };
    struct Reply {
      std::string id;
      std::string to;
      std::optional<std::string> reply;  // base64url
      std::optional<bool> declined;
    };
    struct Message {
      std::string id;
      Sender from;
      std::string box;  // base64url
      double created = 0;
    };
    std::vector<Ask> asks;
    std::vector<Reply> replies;
    std::vector<Message> messages;
  };

  struct AskState {
    std::string state;
    std::optional<std::string> key;
    std::optional<std::string> box;
  };

  struct Asks {
    struct Ask {
      std::string id;
      std::optional<std::string> name;
      std::string pledge;
      std::string state;
      std::optional<std::string> key;
      std::optional<std::string> nonce;
    };
    std::vector<Ask> asks;
  };

  // Without a transport the client sends through the HttpClient shared by the service's
  // clients. The site must be https, or http on this machine: the token is never sent
  // elsewhere (the calls throw DriveError(EINVAL) before sending).
  explicit PeopleClient(std::string site, Transport transport = nullptr);

  const std::string& site() const { return site_; }

  // One request to <site>/api/<path>: "Authorization: Bearer <token>", and with a body its
  // compact JSON as "application/json"; 30 s time-out. Returns the body of a 2xx answer;
  // throws AccountRefusal for any other status.
  Bytes call(const std::string& method, const std::string& path, const std::optional<Body>& body,
             const SecretString& token) const;

  // POST people/pair: the pairing's id.
  std::string pair(const std::string& to, const Bytes& salt, const Bytes& hello,
                   const SecretString& token) const;
  void accept(const std::string& id, const Bytes& reply, const SecretString& token) const;
  // POST people/pair/<id>/<action> with {}.
  void pairAction(const std::string& id, const std::string& action,
                  const SecretString& token) const;
  void send(const Bytes& box, const std::string& to, const SecretString& token) const;
  void ack(const std::vector<std::string>& ids, const SecretString& token) const;
  void forget(const std::string& email, const SecretString& token) const;
  std::string ask(const Bytes& pledge, const std::string& name, const SecretString& token) const;
  void reveal(const std::string& id, const Bytes& key, const Bytes& nonce,
              const SecretString& token) const;
  void answer(const std::string& id, const Bytes& key, const SecretString& token) const;
  void approve(const std::string& id, const Bytes& box, const SecretString& token) const;
  void deny(const std::string& id, const SecretString& token) const;

  // Answers read with a plain JSON reading; AccountRefusal `other` "The answer from the
  // server was not understood." when they do not read.
  static Inbox decodeInbox(const Bytes& body);
  static AskState decodeAskState(const Bytes& body);
  static Asks decodeAsks(const Bytes& body);

  // One path segment made of a server-given id: percent-encoded, so it cannot add segments.
  // DriveError(EINVAL) for an empty id, "." or "..".
  static std::string segment(const std::string& id);

 private:
  Transport transport_;
  std::string site_;
  bool usableSite_ = false;
};

}  // namespace drive
