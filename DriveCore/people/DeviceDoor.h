// The approval of a new computer over the people server, for both sides: the new computer
// asks, checks again and again until the ask ends, or withdraws it; every other computer of
// the account lists the open asks (answering new ones and verifying revealed ones against
// their pledge), approves with the sealed pass or denies. It has no timer: the app's views
// call it. The ids of the asks this computer answered are kept in a small file, so that after a
// restart it still ends its own asks. Thread-safe; `lock_` is never held across a request.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DriveCore/people/DeviceApproval.h"
#include "DriveCore/people/PeopleClient.h"

namespace drive {

// One open ask as an approving computer lists it.
struct DeviceAsk {
  std::string id;
  std::string name;  // "A new device" when the ask has none
  std::optional<std::string> code;
  friend bool operator==(const DeviceAsk&, const DeviceAsk&) = default;
};

class DeviceDoor {
 public:
  // The new computer's own ask; the caller owns it and passes it to check() for update.
  struct Asking {
    std::string id;
    DeviceApproval::Asker asker;
    std::optional<Bytes> answerer;
    // The device code once an approving computer's key is known.
    std::optional<std::string> code() const;
  };

  struct Progress {
    enum class Kind { code, approved, waiting, denied, gone };
    Kind kind = Kind::waiting;
    std::string code;                // for `code`
    std::optional<DevicePass> pass;  // for `approved`
    static Progress of(Kind kind) { return Progress{kind, {}, std::nullopt}; }
  };

  static constexpr const char* noLongerWaiting =
      "That device is no longer waiting. Ask again on it.";
  static constexpr const char* unnamed = "A new device";

  // `answeredFile`: where the ids of the asks this computer answered are kept (empty: in memory
  // only). A file that cannot be read counts as empty.
  explicit DeviceDoor(PeopleClient client, std::string answeredFile = {});

  // The new computer: POST devices/ask with a fresh pledge. The client's errors are thrown.
  Asking ask(const std::string& name, const SecretString& token);
  // GET devices/ask/<id> and what follows from its state. A refusal whose reason is `other`
  // (an unknown word or an unreadable answer) is `gone`; other errors, and a failed reveal,
  // are thrown.
  Progress check(Asking& asking, const SecretString& token);
  // DELETE devices/ask/<id>; every failure is swallowed.
  void cancel(const Asking& asking, const SecretString& token) noexcept;

  // An approving computer: the open asks in the server's order; never throws (a failed list
  // is an empty one and changes nothing here). An ask this computer answered before it
  // restarted (its key gone) is denied; one another computer answered is left to that one.
  std::vector<DeviceAsk> asks(const SecretString& token);
  // Seals the pass for an ask listed with a code and sends it. ShareProblem noLongerWaiting
  // without that ask's entries here; sealing and request errors are thrown, entries kept.
  void approve(const std::string& id, const DevicePass& pass, const SecretString& token);
  // POST .../deny, outcome ignored; the ask is forgotten here whatever the server said.
  void deny(const std::string& id, const SecretString& token) noexcept;

 private:
  struct Shown {
    Bytes asker;
    Bytes nonce;
  };

  // POST .../deny; whether the server took it.
  bool denyQuietly(const std::string& id, const SecretString& token);
  // Records an answered id, or forgets those `gone` picks; writes the file when the set
  // changed. Take lock_ themselves.
  void noteAnswered(const std::string& id);
  void forgetAnswered(const std::function<bool(const std::string&)>& gone);
  void writeAnswered();

  PeopleClient client_;
  const std::string answeredFile_;
  std::mutex lock_;
  // Guarded by lock_.
  std::map<std::string, DeviceApproval::Answerer> answering_;
  std::map<std::string, Shown> shown_;
  std::set<std::string> answered_;  // what answeredFile_ holds
  // Orders the writes of answeredFile_, so that the last one holds the newest set.
  std::mutex writeLock_;
};

}  // namespace drive
