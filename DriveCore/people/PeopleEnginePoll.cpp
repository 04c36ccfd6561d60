// The inbox poll and the sync of the shared part of the people book. A poll settles the
// answers to this user's pairings, sends what waited for a new person, takes the pairing
// asks, opens and applies the sealed messages, acknowledges them, saves once and syncs the
// book when due. It runs as one job of the engine's worker and reports nothing.
#include <algorithm>
#include <set>

#include "DriveCore/common/Errors.h"
#include "DriveCore/config/DecodingError.h"
#include "DriveCore/keys/CryptoLabels.h"
#include "DriveCore/people/EmailAddress.h"
#include "DriveCore/people/PeopleCrypto.h"
#include "DriveCore/people/PeopleEngine.h"
#include "DriveCore/sharing/Base64.h"
#include "DriveCore/sharing/ShareKeys.h"
#include "DriveCore/sharing/ShareManifest.h"
#include "DriveCore/stores/BlobStore.h"

namespace drive {

struct PeopleEngine::PollState {
  SecretString token;
  bool changed = false;
  std::vector<std::string> acks;
  // The book was synced once in this poll because a known sender's message did not open.
  bool resynced = false;
  // Pairings ended in this poll (id, sentence), told after the save.
  std::vector<std::pair<std::string, std::string>> refused;
};

void PeopleEngine::poll() {
  std::future<void> job = work_.run([this] {
    try {
      pollJob();
    } catch (...) {
      // The poll reports nothing; what failed is left for the next one.
    }
  });
  try {
    job.get();
  } catch (const std::future_error&) {
    // The engine is closing.
  }
}

void PeopleEngine::pollJob() {
  std::optional<SecretString> token = token_();
  if (!token) return;
  if (!me_()) return;
  PeopleClient::Inbox inbox;
  try {
    inbox = PeopleClient::decodeInbox(client_.call("GET", "people/inbox", std::nullopt, *token));
  } catch (...) {
    return;
  }
  PollState state;
  state.token = *token;
  settleReplies(inbox, *token, state);
  sendUnsent(*token, state);
  takeAsks(inbox, state);
  // People paired on the user's other computers enter the book before their messages open.
  for (const PeopleClient::Inbox::Message& message : inbox.messages) {
    if (!senderOf(message)) {
      forceSync();
      break;
    }
  }
  readMessages(inbox, state);
  if (!state.acks.empty()) {
    try {
      client_.ack(state.acks, *token);
    } catch (...) {
      // The messages come back in the next poll and replace what they made here.
    }
  }
  if (state.changed) save();
  if (onRefused_)
    for (const auto& [pairing, sentence] : state.refused) onRefused_(pairing, sentence);
  syncBook();
}

void PeopleEngine::settleReplies(const PeopleClient::Inbox& inbox, const SecretString& token,
                                 PollState& state) {
  for (const PeopleClient::Inbox::Reply& reply : inbox.replies) {
    std::optional<PendingCode> code;
    {
      Held held(lock_);
      for (const PendingCode& p : book_.pending)
        if (p.id == reply.id) {
          code = p;
          break;
        }
    }
    if (!code) continue;
    if (reply.declined.value_or(false)) {
      {
        Held held(lock_);
        markDeclined(held, reply.id);
      }
      withdraw(reply.id, token);
      state.changed = true;
      continue;
    }
    std::optional<Person> person;
    if (reply.reply) {
      std::optional<Bytes> box = dataFromBase64URL(*reply.reply);
      std::optional<SymmetricKey> key = box ? pairKey(code->code, code->salt) : std::nullopt;
      std::optional<PairCard> card =
          key ? openPairCard(*box, *key, pairReplyLabel()) : std::nullopt;
      std::optional<Bytes> theirKey = card && card->nonce == base64URL(code->nonce)
                                          ? dataFromBase64URL(card->key)
                                          : std::nullopt;
      // The card must come from the address the code was made for: a code passed on to
      // somebody else makes no person of them under this address. Sending it back would
      // only bring the same card again, so the pairing ends here, on both sides.
      if (theirKey && addressKey(card->email) != addressKey(code->email)) {
        refuseReply(*code, *card, *theirKey, token, state);
        continue;
      }
      if (theirKey) person = Person{code->email, card->name, *theirKey, now()};
    }
    if (!person) {
      try {
        client_.pairAction(reply.id, "retry", token);
      } catch (...) {
        // The reply stays on the server; nothing changed here.
      }
      continue;
    }
    try {
      client_.pairAction(reply.id, "done", token);
    } catch (...) {
      continue;  // the server delivers the reply again
    }
    {
      Held held(lock_);
      takePerson(held, *person, reply.id);
      if (!code->links.empty()) queueLinks(held, *code, person->email);
    }
    state.changed = true;
  }
}

void PeopleEngine::refuseReply(const PendingCode& code, const PairCard& card, const Bytes& theirKey,
                               const SecretString& token, PollState& state) {
  // A reply delivered again (its withdrawal failed) is withdrawn again, told only once.
  const bool told = code.answeredBy.has_value();
  if (!told) {
    PersonMessage message;
    message.kind = PersonMessage::Kind::refused;
    message.id = code.id;
    message.note = code.email;
    try {
      client_.send(
          identity_.seal(bytesOf(encodePersonMessage(message)), theirKey, labels::kMessagePurpose),
          card.email, token);
    } catch (...) {
      // Best effort: the other person's side then only sees the ask leave their list.
    }
  }
  withdraw(code.id, token);
  {
    Held held(lock_);
    for (PendingCode& p : book_.pending)
      if (p.id == code.id) {
        p.declined = true;
        p.answeredBy = card.email;
      }
  }
  state.changed = true;
  if (!told) state.refused.emplace_back(code.id, notAccepted(card.email, code.email));
}

void PeopleEngine::sendUnsent(const SecretString& token, PollState& state) {
  std::map<std::string, std::vector<std::string>> unsent;
  {
    Held held(lock_);
    if (book_.unsent) unsent = *book_.unsent;
  }
  for (const auto& [address, ids] : unsent) {
    std::optional<Person> to = person(address);
    if (!to) {
      Held held(lock_);
      if (book_.unsent) book_.unsent->erase(address);
      state.changed = true;
      continue;
    }
    std::vector<std::string> failed;
    for (const std::string& id : ids) {
      std::optional<ShareRecord> record = shares_->record(id);
      if (!record) continue;
      try {
        deliver(*record, *to, std::nullopt, token);
      } catch (...) {
        failed.push_back(id);
      }
    }
    if (failed != ids) {
      Held held(lock_);
      setUnsent(held, failed, address);
      state.changed = true;
    }
  }
}

void PeopleEngine::takeAsks(const PeopleClient::Inbox& inbox, PollState& state) {
  std::vector<IncomingAsk> asks;
  for (const PeopleClient::Inbox::Ask& ask : inbox.asks) {
    std::optional<Bytes> salt = dataFromBase64URL(ask.salt);
    std::optional<Bytes> hello = salt ? dataFromBase64URL(ask.hello) : std::nullopt;
    if (!hello) continue;
    asks.push_back({ask.id, normalisedAddress(ask.from.email), ask.from.name, *salt, *hello,
                    dateOfMilliseconds(ask.created)});
  }
  Held held(lock_);
  if (asks != asks_) {
    asks_ = std::move(asks);
    state.changed = true;
  }
}

std::optional<Person> PeopleEngine::senderOf(const PeopleClient::Inbox::Message& message) const {
  if (std::optional<Person> found = person(message.from.email)) return found;
  if (message.from.contact) return person(*message.from.contact);
  return std::nullopt;
}

void PeopleEngine::forceSync() {
  {
    Held held(lock_);
    unsynced_ = true;
  }
  syncBook();
}

void PeopleEngine::readMessages(const PeopleClient::Inbox& inbox, PollState& state) {
  const double nowMs = millisecondsOf(now());
  for (const PeopleClient::Inbox::Message& entry : inbox.messages) {
    std::optional<Person> sender = senderOf(entry);
    if (!sender) {
      if (nowMs - entry.created > 1000.0 * kStrangerWait.count()) state.acks.push_back(entry.id);
      continue;
    }
    state.acks.push_back(entry.id);
    std::optional<Bytes> box = dataFromBase64URL(entry.box);
    if (!box) continue;
    Bytes plain;
    bool opened = false;
    try {
      plain = identity_.open(*box, sender->key, labels::kMessagePurpose);
      opened = true;
    } catch (const CryptoError&) {
    }
    if (!opened && !state.resynced) {
      // The sender may have paired again on another computer of this user, with a key this
      // book does not have yet: dropping the message here would lose it for every computer.
      state.resynced = true;
      forceSync();
      if (std::optional<Person> again = senderOf(entry)) {
        sender = again;
        try {
          plain = identity_.open(*box, sender->key, labels::kMessagePurpose);
          opened = true;
        } catch (const CryptoError&) {
        }
      }
    }
    if (!opened) continue;
    PersonMessage message;
    try {
      message = decodePersonMessage(stringOf(plain));
    } catch (const DecodingError&) {
      continue;
    }
    if (message.v != 1) continue;
    if (applyMessage(message, *sender)) state.changed = true;
  }
}

bool PeopleEngine::applyMessage(const PersonMessage& message, const Person& sender) {
  const std::string& from = sender.email;
  switch (message.kind) {
    case PersonMessage::Kind::share: {
      // An id becomes a folder name and a URL path here: only the form share ids have.
      if (!message.item || !isShareID(message.item->id)) return false;
      IncomingShare share{*message.item, from, sender.name, now()};
      {
        Held held(lock_);
        // Nobody replaces what another person shared under the same id.
        for (const IncomingShare& s : book_.incoming)
          if (s.item.id == share.item.id && s.from != from) return false;
        std::erase_if(book_.incoming,
                      [&](const IncomingShare& s) { return s.item.id == share.item.id; });
        book_.incoming.push_back(share);
      }
      if (onReceived_) onReceived_(share);
      return true;
    }
    case PersonMessage::Kind::unshare: {
      if (!message.id) return false;
      Held held(lock_);
      removeShared(held, *message.id, from);
      return true;
    }
    case PersonMessage::Kind::coded: {
      if (!message.id || !message.salt || !message.box || !isShareID(*message.id)) return false;
      LockedShare locked{*message.id, from, sender.name, *message.salt, *message.box, now()};
      Held held(lock_);
      for (const LockedShare& l : book_.locked)
        if (l.id == locked.id && l.from != from) return false;
      std::erase_if(book_.locked, [&](const LockedShare& l) { return l.id == locked.id; });
      book_.locked.push_back(locked);
      return true;
    }
    case PersonMessage::Kind::refused: {
      // Our reply to their pairing named our account's address, not the one they invited.
      if (!message.id || !message.note) return false;
      std::optional<Me> me = me_();
      if (!me) return false;
      std::string invited;
      try {
        invited = validatedAddress(*message.note);
      } catch (const ShareProblem&) {
        return false;
      }
      if (onRefused_) onRefused_(*message.id, notAccepted(normalisedAddress(me->email), invited));
      return false;  // the book is unchanged
    }
    case PersonMessage::Kind::ask: {
      if (!message.item || !isShareID(message.item->id)) return false;
      {
        Held held(lock_);
        if (book_.asked)
          for (const IncomingRequest& q : *book_.asked)
            if (q.item.id == message.item->id && q.from != from) return false;
      }
      std::optional<IncomingRequest> request = incomingRequest(message, from, sender.name);
      if (!request) return false;
      {
        Held held(lock_);
        std::vector<IncomingRequest> list = book_.asked.value_or(std::vector<IncomingRequest>{});
        std::erase_if(list, [&](const IncomingRequest& q) {
          return q.item.id == request->item.id && q.from == from;
        });
        list.push_back(*request);
        book_.asked = std::move(list);
      }
      if (onAsked_) onAsked_(*request);
      return true;
    }
  }
  return false;
}

// --- Book sync.

Bytes PeopleEngine::sealBook(const SharedBook& book) const {
  std::string json = encodeSharedBook(book);
  return people_crypto::sealBox(bookKey_, people_crypto::bytesOfLabel(labels::kPeopleBookSeal),
                                reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
}

std::optional<SharedBook> PeopleEngine::openBook(const Bytes& data) const {
  try {
    Bytes plain = people_crypto::openBox(
        bookKey_, people_crypto::bytesOfLabel(labels::kPeopleBookSeal), data);
    SharedBook book = decodeSharedBook(stringOf(plain));
    if (book.v != 1) return std::nullopt;
    return book.normalised();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<std::string> PeopleEngine::applyBook(const Held&, const SharedBook& merged) {
  std::vector<std::string> removed;
  for (const Person& p : book_.people) {
    bool kept = std::any_of(merged.people.begin(), merged.people.end(),
                            [&](const Person& m) { return m.email == p.email; });
    if (!kept) removed.push_back(p.email);
  }
  book_.people = merged.people;
  book_.incoming = merged.incoming;
  book_.locked = merged.locked;
  book_.asked = merged.asked;
  book_.gone = merged.gone;
  std::erase_if(book_.pending, [&](const PendingCode& p) {
    return std::find(removed.begin(), removed.end(), p.email) != removed.end();
  });
  return removed;
}

void PeopleEngine::syncBook() {
  {
    Held held(lock_);
    bool due = unsynced_ || syncedAt_ == PeopleDate::min() ||
               std::chrono::duration<double>(now() - syncedAt_) >= syncInterval_;
    if (!due) return;
  }
  BlobStore& store = shares_->store();
  SharedBook remote;
  std::optional<std::string> tag;
  try {
    TaggedBlob blob = store.getTagged(kBookObject);
    std::optional<SharedBook> opened = openBook(blob.data);
    // A book this computer cannot read is left to the computers that can.
    if (!opened) return;
    remote = std::move(*opened);
    tag = blob.tag;
  } catch (const BlobError& error) {
    if (error.kind() != BlobError::Kind::notFound) return;
  } catch (...) {
    return;
  }
  const PeopleDate at = now();
  SharedBook local, merged;
  {
    Held held(lock_);
    local = sharedPartOf(book_);
  }
  merged = SharedBook::merge(local, remote, at);
  if (merged != remote && (tag || !merged.isEmpty())) {
    try {
      if (!store.putIfUnchanged(kBookObject, sealBook(merged), tag)) return;
    } catch (...) {
      return;
    }
  }
  if (merged != local) {
    std::vector<std::string> removed;
    {
      Held held(lock_);
      // An edit made meanwhile by an operation outside the worker (a removal, a count of
      // sent files, a forgotten person) is merged in again rather than overwritten.
      SharedBook current = sharedPartOf(book_);
      SharedBook install = current == local ? merged : SharedBook::merge(current, merged, at);
      removed = applyBook(held, install);
    }
    if (!removed.empty()) {
      for (const ShareRecord& record : shares_->all()) {
        if (!record.person ||
            std::find(removed.begin(), removed.end(), *record.person) == removed.end())
          continue;
        shares_->remove(record.id);
        Held held(lock_);
        book_.codes.erase(record.id);
      }
    }
    save();
  }
  Held held(lock_);
  syncedAt_ = now();
  // Only when the store holds what this book holds; otherwise the next poll syncs again.
  if (sharedPartOf(book_) == merged) unsynced_ = false;
}

}  // namespace drive
