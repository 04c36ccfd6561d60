// The people engine: this user's people book (people.json), its person key, and every
// operation of sharing with people: sharing items and asking for files by e-mail address,
// pairing through share codes, stopping and forgetting, and the inbox poll that brings in
// what people sent and keeps the book the user's computers share in sync through the
// drive's store. The app's people controller makes one per drive, in the app's process.
//
// Threads: every member may be called from any thread. share, ask, enter and poll run one
// at a time, in call order, on the engine's own worker (`work_`) and block their caller until
// done; the other operations run on the caller's thread. `lock_` guards the members marked
// below and is held only for copies and in-place edits, never across a request, a key
// derivation, the store, the sharing engine or a callback. Callbacks run outside the lock on
// the calling or the worker thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DriveCore/keys/SymmetricKey.h"
#include "DriveCore/people/PeopleClient.h"
#include "DriveCore/people/PeopleRecords.h"
#include "DriveCore/people/PeopleShares.h"
#include "DriveCore/people/PersonIdentity.h"
#include "DriveCore/sharing/OneAtATime.h"

namespace drive {

class MasterKey;

// What sharing with or asking a person gives: a code the user must pass on, or nothing to
// pass on (sent).
struct ShareOutcome {
  std::optional<std::string> code;
  bool sent() const { return !code; }
  static ShareOutcome sentOutcome() { return {}; }
  static ShareOutcome codeOutcome(std::string code) { return {std::move(code)}; }
  friend bool operator==(const ShareOutcome&, const ShareOutcome&) = default;
};

class PeopleEngine {
 public:
  struct Me {
    std::string email;
    std::optional<std::string> name;
  };
  using Token = std::function<std::optional<SecretString>()>;
  using MeSource = std::function<std::optional<Me>()>;
  using Clock = std::function<PeopleDate()>;

  // A people.json that does not decode is renamed to its name followed by this and the time
  // in milliseconds, so the next save does not destroy what it held.
  static constexpr const char* kDamagedSuffix = ".damaged-";
  // The store key of the people book the user's computers share.
  static constexpr const char* kBookObject = "people/book";
  // A message from somebody not in the book waits this long on the server.
  static constexpr std::chrono::seconds kStrangerWait{604'800};

  // Reads `file` (people.json); never fails: an absent or unreadable file is the empty book.
  PeopleEngine(std::string file, const MasterKey& master, PeopleClient client,
               std::shared_ptr<PeopleShares> shares);
  ~PeopleEngine();
  PeopleEngine(const PeopleEngine&) = delete;
  PeopleEngine& operator=(const PeopleEngine&) = delete;

  // --- Set once by the owner, before the engine is shared between threads.
  void setToken(Token token) { token_ = std::move(token); }
  void setMe(MeSource me) { me_ = std::move(me); }
  void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }
  void setOnReceived(std::function<void(const IncomingShare&)> f) { onReceived_ = std::move(f); }
  void setOnAsked(std::function<void(const IncomingRequest&)> f) { onAsked_ = std::move(f); }
  // A pairing ended because its reply came from another address than the one invited: on
  // this user's side (the pairing's id) and on the answering person's (the id their
  // computer was told), with the sentence to show.
  using Refused = std::function<void(const std::string& pairing, const std::string& sentence)>;
  void setOnRefused(Refused f) { onRefused_ = std::move(f); }
  void setClock(Clock clock) { clock_ = std::move(clock); }
  void setSyncInterval(std::chrono::duration<double> interval);

  // --- Snapshots, copied under the lock.
  std::vector<Person> people() const;
  std::vector<PendingCode> pending() const;
  std::vector<IncomingShare> incoming() const;
  std::vector<LockedShare> locked() const;
  std::vector<IncomingRequest> asked() const;
  std::vector<IncomingAsk> waiting() const;
  bool alwaysAsk() const;
  // Saves also when the value does not change.
  void setAlwaysAsk(bool value);
  // The book as a whole (for tests and the controller's copy).
  PeopleBook book() const;

  // The book's person whose address has the same comparison key.
  std::optional<Person> person(const std::string& address) const;
  // The code under which a link went out: codes first, then a pending code listing it.
  std::optional<std::string> code(const std::string& forLink) const;
  static std::string addressKey(const std::string& address);
  // The sentence for a pairing card that names `cardAddress` but came from `sender`.
  static std::string notAccepted(const std::string& cardAddress, const std::string& sender);
  const PersonIdentity& identity() const { return identity_; }

  // --- Operations. Refusals for the user are ShareProblem; the server's are AccountRefusal.
  ShareOutcome share(std::uint64_t item, const std::string& with);
  ShareOutcome ask(const std::string& address, const std::string& name,
                   std::optional<std::string> note, std::optional<PeopleDate> expires);
  void stop(const std::string& link);
  void forget(const std::string& address);
  void removeIncoming(const std::string& itemID);
  void removeAsked(const std::string& itemID);
  void sent(std::int64_t files, std::uint64_t bytes, const std::string& to);
  void enter(const std::string& code, const std::string& forAsk);
  void decline(const std::string& ask);
  void unlock(const std::string& id, const std::string& code);
  // The request an "ask" message makes, keeping the counts of one already received.
  std::optional<IncomingRequest> incomingRequest(const PersonMessage& message,
                                                 const std::string& from,
                                                 const std::optional<std::string>& fromName);
  // One inbox poll; reports nothing.
  void poll();
  // Syncs the shared part of the book with the drive's store when due; reports nothing.
  void syncBook();

  // Writes people.json (0600, atomically) and calls onChange, also after a failed write.
  void save();

 private:
  using Held = std::lock_guard<std::mutex>;
  struct PollState;

  // A failure of a queued job, carried back to the caller as a value: the caller throws a
  // new exception of the same type and content on its own thread, so no exception object is
  // shared between the worker and the caller.
  struct Failure {
    enum class Kind { none, share, refusal, crypto, drive, other };
    Kind kind = Kind::none;
    std::string message;
    int reason = 0;  // AccountRefusal::Reason, CryptoError::Kind or the errno
    // Classifies the exception being handled; called inside a catch block only.
    static Failure current();
    [[noreturn]] void rethrow() const;
  };
  // Runs `job` on the worker and gives its value, or throws its failure anew here.
  template <class T, class Job>
  T queued(Job job) {
    auto outcome =
        work_
            .run([job = std::move(job)]() mutable -> std::pair<std::optional<T>, Failure> {
              try {
                return {job(), Failure{}};
              } catch (...) {
                return {std::nullopt, Failure::current()};
              }
            })
            .get();
    if (!outcome.first) outcome.second.rethrow();
    return std::move(*outcome.first);
  }

  PeopleDate now() const { return clock_ ? clock_() : std::chrono::system_clock::now(); }
  void load();
  std::optional<Person> personLocked(const Held&, const std::string& key) const;

  // Small book edits of the poll; the caller holds the lock; none saves.
  void markDeclined(const Held&, const std::string& pairing);
  void takePerson(const Held&, const Person& person, const std::string& pairing);
  void queueLinks(const Held&, const PendingCode& code, const std::string& email);
  void setUnsent(const Held&, const std::vector<std::string>& ids, const std::string& email);
  // What `sender` withdrew with an unshare message; entries of others stay.
  void removeShared(const Held&, const std::string& id, const std::string& sender);

  // Sharing (the job bodies).
  ShareOutcome handOver(const ShareRecord& record, const std::string& address,
                        const SecretString& token, const Me& me);
  void deliver(const ShareRecord& record, const Person& to, const std::optional<std::string>& code,
               const SecretString& token);
  std::string pairingCode(const std::string& address, const std::string& link,
                          const SecretString& token, const std::string& email,
                          const std::optional<std::string>& name);
  void withdraw(const std::string& pairing, const SecretString& token);
  // Ends a pairing whose reply card names `card.email`, not the code's address.
  void refuseReply(const PendingCode& code, const PairCard& card, const Bytes& theirKey,
                   const SecretString& token, PollState& state);
  static PersonMessage messageOf(const ShareRecord& record);

  // Poll steps.
  void pollJob();
  void settleReplies(const PeopleClient::Inbox& inbox, const SecretString& token, PollState& state);
  void sendUnsent(const SecretString& token, PollState& state);
  void takeAsks(const PeopleClient::Inbox& inbox, PollState& state);
  void readMessages(const PeopleClient::Inbox& inbox, PollState& state);
  bool applyMessage(const PersonMessage& message, const Person& sender);
  std::optional<Person> senderOf(const PeopleClient::Inbox::Message& message) const;
  void forceSync();

  // Book sync.
  Bytes sealBook(const SharedBook& book) const;
  std::optional<SharedBook> openBook(const Bytes& data) const;
  std::vector<std::string> applyBook(const Held&, const SharedBook& merged);

  const std::string file_;
  const PersonIdentity identity_;
  const SymmetricKey bookKey_;
  const PeopleClient client_;
  const std::shared_ptr<PeopleShares> shares_;

  Token token_ = [] { return std::optional<SecretString>(); };
  MeSource me_ = [] { return std::optional<Me>(); };
  std::function<void()> onChange_;
  std::function<void(const IncomingShare&)> onReceived_;
  std::function<void(const IncomingRequest&)> onAsked_;
  Refused onRefused_;
  Clock clock_;

  mutable std::mutex lock_;
  // Guarded by lock_.
  PeopleBook book_;
  std::vector<IncomingAsk> asks_;
  bool unsynced_ = true;
  PeopleDate syncedAt_ = PeopleDate::min();
  std::chrono::duration<double> syncInterval_{120};

  // Orders save(): the newest book always lands last.
  std::mutex saveLock_;

  // Last: destroyed first, so a running job ends before the members it uses go.
  OneAtATime work_;
};

}  // namespace drive
