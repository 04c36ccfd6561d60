// Sharing an item with a person and asking a person for files: the record is made and put
// online first, then handed to the person (sealed to a known key, under a new code, or
// through a pairing); the book changes only after the last call that can fail, and a
// failure removes the record again.
#include <algorithm>

#include "DriveCore/common/Errors.h"
#include "DriveCore/keys/CryptoLabels.h"
#include "DriveCore/people/EmailAddress.h"
#include "DriveCore/people/PeopleCrypto.h"
#include "DriveCore/people/PeopleEngine.h"
#include "DriveCore/people/ShareCode.h"
#include "DriveCore/sharing/Base64.h"
#include "DriveCore/sharing/ShareKeys.h"
#include "DriveCore/sharing/ShareManifest.h"

namespace drive {

namespace {

const char kSignIn[] = "Sign in to share with people.";
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kShareNonceSize = 16;

}  // namespace

// Carries the record's secret in plain form, so the result must be sealed before it leaves the
// process; deliver does that. Only a request sets the kind, the note and the end time; any other
// record keeps the message's default kind.
PersonMessage PeopleEngine::messageOf(const ShareRecord& record) {
  PersonMessage message;
  message.item = SharedItem{record.id, record.secret, record.salt, record.name, record.isFolder};
  if (record.kind == ShareKind::request) {
    message.kind = PersonMessage::Kind::ask;
    message.note = record.note;
    if (record.expires) message.until = millisecondsOf(*record.expires);
  }
  return message;
}

// Changes nothing in the book and throws on failure, so each caller undoes its own part: handOver
// removes the record, sendUnsent keeps the id for a later poll. With a code the item is sealed
// twice, first under a key derived from the code, then to the person's key.
void PeopleEngine::deliver(const ShareRecord& record, const Person& to,
                           const std::optional<std::string>& code, const SecretString& token) {
  PersonMessage message = messageOf(record);
  if (code) {
    Bytes salt = randomBytes(kSaltSize);
    std::optional<SymmetricKey> key = pairKey(*code, salt);
    if (!key) throw CryptoError::malformed();
    std::string inner = encodePersonMessage(message);
    Bytes box = people_crypto::sealBox(
        *key, codedShareLabel(), reinterpret_cast<const std::uint8_t*>(inner.data()), inner.size());
    // Starting over keeps the item and its secret out of the outer message, which then holds just
    // the id, the salt and the inner box. The salt has to travel along, because the key comes from
    // code and salt together.
    message = PersonMessage{};
    message.kind = PersonMessage::Kind::coded;
    message.id = record.id;
    message.salt = std::move(salt);
    message.box = std::move(box);
  }
  Bytes sealed =
      identity_.seal(bytesOf(encodePersonMessage(message)), to.key, labels::kMessagePurpose);
  client_.send(sealed, to.email, token);
}

// Keeps one open pairing per address. If link A made the code, sharing B before the answer gives
// links {A, B} and returns the same code; settleReplies queues both once the person is paired.
// Runs inside the worker's jobs, so no second call can slip in between the two locked blocks.
std::string PeopleEngine::pairingCode(const std::string& address, const std::string& link,
                                      const SecretString& token, const std::string& email,
                                      const std::optional<std::string>& name) {
  std::optional<std::string> waiting;
  {
    Held held(lock_);
    for (PendingCode& p : book_.pending) {
      // A declined or refused pairing can't be answered any more, so its code is not handed out
      // again; a new one is made below.
      if (p.email == address && !p.declined) {
        p.links.push_back(link);
        waiting = p.code;
        break;
      }
    }
  }
  if (waiting) {
    save();
    return *waiting;
  }
  std::string code = ShareCode::make();
  Bytes salt = randomBytes(kSaltSize);
  Bytes nonce = randomBytes(kShareNonceSize);
  std::optional<SymmetricKey> key = pairKey(code, salt);
  if (!key) throw CryptoError::malformed();
  // The reply card must repeat this nonce, which is why it is also stored in the pending code:
  // settleReplies accepts no person without the match.
  PairCard hello{1, email, name, base64URL(identity_.publicKey()), base64URL(nonce)};
  Bytes sealed = sealPairCard(hello, *key, pairHelloLabel());
  // Comes before the book edit: if the call throws, no pending code is left behind. The returned
  // id is what later replies are matched by.
  std::string id = client_.pair(address, salt, sealed, token);
  {
    Held held(lock_);
    std::erase_if(book_.pending, [&](const PendingCode& p) { return p.email == address; });
    book_.pending.push_back(
        PendingCode{id, address, code, salt, nonce, now(), {link}, false, std::nullopt});
  }
  save();
  return code;
}

// Publishing comes first, so the link is online before the person can learn of it.
ShareOutcome PeopleEngine::handOver(const ShareRecord& record, const std::string& address,
                                    const SecretString& token, const Me& me) {
  try {
    shares_->publish(record.id);
  } catch (...) {
    shares_->remove(record.id);
    throw;
  }
  try {
    const std::string email = normalisedAddress(me.email);
    std::optional<Person> known = person(address);
    if (!known)
      return ShareOutcome::codeOutcome(pairingCode(address, record.id, token, email, me.name));
    // Even a known person gets a code here; their key still seals the outer message.
    if (alwaysAsk()) {
      std::string code = ShareCode::make();
      deliver(record, *known, code, token);
      {
        Held held(lock_);
        // Stored only after the delivery succeeded, so a failed send leaves no code for a removed
        // record.
        book_.codes[record.id] = code;
      }
      save();
      return ShareOutcome::codeOutcome(code);
    }
    deliver(record, *known, std::nullopt, token);
    return ShareOutcome::sentOutcome();
  } catch (...) {
    // A share that reached nobody must not stay: share would find the record on the next try and
    // report it as already sent.
    shares_->remove(record.id);
    throw;
  }
}

ShareOutcome PeopleEngine::share(std::uint64_t item, const std::string& with) {
  // Checked on the caller's thread, so a bad address fails without waiting for the worker.
  const std::string address = validatedAddress(with);
  return queued<ShareOutcome>([this, item, address]() -> ShareOutcome {
    std::optional<SecretString> token = token_();
    if (!token) throw ShareProblem(kSignIn);
    std::optional<Me> me = me_();
    if (!me) throw ShareProblem(kSignIn);
    if (address == normalisedAddress(me->email)) throw ShareProblem("That is your own address.");
    // Sharing the same item with the same person again makes no second record. If item 7 went out
    // under a code still in the book, that code is returned; with no code found, the answer is
    // sent.
    for (const ShareRecord& record : shares_->all()) {
      if (record.person && *record.person == address && record.item == item) {
        std::optional<std::string> earlier = code(record.id);
        return earlier ? ShareOutcome::codeOutcome(*earlier) : ShareOutcome::sentOutcome();
      }
    }
    ShareRecord record = shares_->checkItem(item, std::nullopt, std::nullopt, address);
    return handOver(record, address, *token, *me);
  });
}

// Unlike share, looks for no earlier record: asking the same person twice makes two requests.
ShareOutcome PeopleEngine::ask(const std::string& address, const std::string& name,
                               std::optional<std::string> note, std::optional<PeopleDate> expires) {
  const std::string to = validatedAddress(address);
  return queued<ShareOutcome>([this, to, name, note, expires]() -> ShareOutcome {
    std::optional<SecretString> token = token_();
    if (!token) throw ShareProblem(kSignIn);
    std::optional<Me> me = me_();
    if (!me) throw ShareProblem(kSignIn);
    const std::string email = normalisedAddress(me->email);
    if (to == email) throw ShareProblem("That is your own address.");
    std::string from = me->name ? *me->name : email;
    ShareRecord record = shares_->createRequest(name, from, note, expires, std::nullopt, to);
    return handOver(record, to, *token, *me);
  });
}

}  // namespace drive
