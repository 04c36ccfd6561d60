/*
 * Keeps the user's book of people, pending codes, shares and requests, in memory under lock_ and
 * on disk in one file. An edit changes book_ under the lock, releases it and then calls save(),
 * which writes a snapshot and reports the change. Requests to the server run without the lock.
 * Stopping, forgetting and declining change local state first and treat the server as best effort,
 * while enter() needs the server's acceptance before it records a person. Helpers that take a Held
 * expect the caller to hold lock_ already.
 */
#include "DriveCore/people/PeopleEngine.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "DriveCore/account/AccountRefusal.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/config/DecodingError.h"
#include "DriveCore/keys/CryptoLabels.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/people/EmailAddress.h"
#include "DriveCore/people/PeopleCrypto.h"
#include "DriveCore/people/ShareCode.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/UniqueFd.h"
#include "DriveCore/sharing/Base64.h"
#include "DriveCore/sharing/ShareKeys.h"
#include "DriveCore/sharing/ShareManifest.h"

namespace drive {

namespace {

// Counted in code points, not bytes; see cut().
constexpr std::size_t kLongestNote = 500;

std::string folderOfFile(const std::string& file) {
  std::size_t slash = file.rfind('/');
  return slash == std::string::npos ? "." : file.substr(0, slash);
}

// Temporary file, synced, renamed over the file, folder synced. False when any step failed.
bool writeAtomically(const std::string& file, const std::string& data) {
  try {
    FileSystem& files = FileSystem::standard();
    const UniqueFd folder =
        files.openDirectory(AT_FDCWD, folderOfFile(file), FileSystem::Resolve::plain);
    // With no slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is the name.
    // Mode 0600 keeps the book to its owner.
    files.writeAtomically(folder.get(), folder.get(), file.substr(file.rfind('/') + 1),
                          bytesOf(data), 0600);
    return true;
  } catch (const DriveError&) {
    return false;
  }
}

std::string cut(const std::string& text, std::size_t characters) {
  // At most `characters` code points, never splitting a UTF-8 sequence.
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes have the form 10xxxxxx, so only the first byte of each character counts.
    // Cutting "aéb" to 2 stops at the b, at index 3, and keeps both bytes of the é.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == characters) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

// One text for every way a code can fail, so the user is told the same whichever step refused it.
// The sender's name is preferred to the address.
std::string notTheCode(const std::string& from, const std::optional<std::string>& fromName) {
  return "That is not the code. Check it with " + (fromName ? *fromName : from) + " and try again.";
}

}  // namespace

PeopleEngine::PeopleEngine(std::string file, const MasterKey& master, PeopleClient client,
                           std::shared_ptr<PeopleShares> shares)
    : file_(std::move(file)),
      identity_(master),
      bookKey_(master.derive(labels::kPeopleBookKey)),
      client_(std::move(client)),
      shares_(std::move(shares)) {
  // Runs without lock_, as no other thread can have the object yet.
  load();
}

// Jobs queued by enter() capture this, so the queue is closed before any member is destroyed.
PeopleEngine::~PeopleEngine() { work_.close(); }

void PeopleEngine::load() {
  std::ifstream in(file_, std::ios::binary);
  // A file that cannot be opened, as on a first start, leaves the book empty.
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  if (!in.good() && !in.eof()) return;
  try {
    book_ = decodePeopleBook(text.str());
  } catch (const DecodingError&) {
    // The next save would replace the file and lose its pending codes, codes and unsent
    // shares for good: keep it beside, for a person or a later version to read.
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    // The time in the name keeps apart damaged files set aside at different moments.
    std::rename(file_.c_str(), (file_ + kDamagedSuffix + std::to_string(ms)).c_str());
    book_ = PeopleBook{};
  }
}

// saveLock_ is held from the snapshot to the end of the write; otherwise two saves could finish in
// the wrong order and leave the older book on disk. lock_ covers only the encoding, so readers do
// not wait for the disk. Callers must have released lock_, and the order is saveLock_ before
// lock_. onChange_ runs with both released, so it may read the book.
void PeopleEngine::save() {
  {
    std::lock_guard<std::mutex> order(saveLock_);
    std::string data;
    {
      Held held(lock_);
      unsynced_ = true;
      data = encodePeopleBook(book_);
    }
    writeAtomically(file_, data);
  }
  if (onChange_) onChange_();
}

void PeopleEngine::setSyncInterval(std::chrono::duration<double> interval) {
  Held held(lock_);
  syncInterval_ = interval;
}

// This and the accessors below return copies, so a caller can go through them without the lock
// while the book changes.
std::vector<Person> PeopleEngine::people() const {
  Held held(lock_);
  return book_.people;
}
std::vector<PendingCode> PeopleEngine::pending() const {
  Held held(lock_);
  return book_.pending;
}
std::vector<IncomingShare> PeopleEngine::incoming() const {
  Held held(lock_);
  return book_.incoming;
}
std::vector<LockedShare> PeopleEngine::locked() const {
  Held held(lock_);
  return book_.locked;
}
std::vector<IncomingRequest> PeopleEngine::asked() const {
  Held held(lock_);
  return book_.asked.value_or(std::vector<IncomingRequest>{});
}
// These live in asks_, outside the book, so save() does not write them.
std::vector<IncomingAsk> PeopleEngine::waiting() const {
  Held held(lock_);
  return asks_;
}
bool PeopleEngine::alwaysAsk() const {
  Held held(lock_);
  return book_.alwaysAsk;
}
PeopleBook PeopleEngine::book() const {
  Held held(lock_);
  return book_;
}

void PeopleEngine::setAlwaysAsk(bool value) {
  {
    Held held(lock_);
    book_.alwaysAsk = value;
  }
  save();
}

std::string PeopleEngine::addressKey(const std::string& address) {
  return drive::addressKey(address);
}

// The Held argument shows that the caller has lock_. Addresses are compared by their key, not by
// their spelling, and the result is a copy that outlives the lock.
std::optional<Person> PeopleEngine::personLocked(const Held&, const std::string& key) const {
  for (const Person& p : book_.people)
    if (drive::addressKey(p.email) == key) return p;
  return std::nullopt;
}

std::optional<Person> PeopleEngine::person(const std::string& address) const {
  std::string key = drive::addressKey(address);
  Held held(lock_);
  return personLocked(held, key);
}

// The stored codes are looked up first, then the pending codes that carry the link.
std::optional<std::string> PeopleEngine::code(const std::string& link) const {
  Held held(lock_);
  auto found = book_.codes.find(link);
  if (found != book_.codes.end()) return found->second;
  for (const PendingCode& p : book_.pending)
    if (std::find(p.links.begin(), p.links.end(), link) != p.links.end()) return p.code;
  return std::nullopt;
}

// --- Small edits of the poll.

void PeopleEngine::markDeclined(const Held&, const std::string& pairing) {
  // The code stays in the list with its links and is only marked; an unknown pairing changes
  // nothing.
  for (PendingCode& p : book_.pending) {
    if (p.id == pairing) {
      p.declined = true;
      return;
    }
  }
}

// Erasing before adding keeps one entry per address, so a new key replaces the old one. Only the
// pending code of this pairing goes; others for the same address stay.
void PeopleEngine::takePerson(const Held&, const Person& person, const std::string& pairing) {
  std::erase_if(book_.people, [&](const Person& p) { return p.email == person.email; });
  book_.people.push_back(person);
  std::erase_if(book_.pending, [&](const PendingCode& p) { return p.id == pairing; });
}

// Links are added behind those already waiting for this address, which are kept.
void PeopleEngine::queueLinks(const Held&, const PendingCode& code, const std::string& email) {
  if (!book_.unsent) book_.unsent.emplace();
  std::vector<std::string>& list = (*book_.unsent)[email];
  list.insert(list.end(), code.links.begin(), code.links.end());
}

void PeopleEngine::setUnsent(const Held&, const std::vector<std::string>& ids,
                             const std::string& email) {
  // An empty list removes the address's entry below, so no address is kept with nothing to send.
  if (!book_.unsent) return;
  if (ids.empty())
    book_.unsent->erase(email);
  else
    (*book_.unsent)[email] = ids;
}

// Both the id and the sender must match, so a person can take back only what they sent. A mark is
// noted only for something found, and before the erasing, since the search needs the entry. The
// prefix keeps the lists apart: id x gives "r:x" as a request and "i:x" as an incoming share.
void PeopleEngine::removeShared(const Held&, const std::string& id, const std::string& sender) {
  const PeopleDate at = now();
  if (book_.asked) {
    auto matches = [&](const IncomingRequest& q) { return q.item.id == id && q.from == sender; };
    if (std::any_of(book_.asked->begin(), book_.asked->end(), matches)) {
      book_.noteGone("r:" + id, at);
      std::erase_if(*book_.asked, matches);
    }
  }
  auto incomingMatches = [&](const IncomingShare& s) {
    return s.item.id == id && s.from == sender;
  };
  auto lockedMatches = [&](const LockedShare& l) { return l.id == id && l.from == sender; };
  if (std::any_of(book_.incoming.begin(), book_.incoming.end(), incomingMatches))
    book_.noteGone("i:" + id, at);
  if (std::any_of(book_.locked.begin(), book_.locked.end(), lockedMatches))
    book_.noteGone("l:" + id, at);
  std::erase_if(book_.incoming, incomingMatches);
  std::erase_if(book_.locked, lockedMatches);
}

// --- Stopping, forgetting, removing, counting.

void PeopleEngine::withdraw(const std::string& pairing, const SecretString& token) {
  // The try covers segment() too, which throws for an empty id, so one bad id does not end a
  // caller's loop.
  try {
    client_.call("DELETE", "people/pair/" + PeopleClient::segment(pairing), std::nullopt, token);
  } catch (...) {
    // Best effort: a pairing nobody completes runs out on the server.
  }
}

// Only a share made for a person is handled; any other link returns before anything changes. The
// local removal is complete and saved before the server is contacted, so it holds even when signed
// out or offline.
void PeopleEngine::stop(const std::string& link) {
  std::optional<ShareRecord> record = shares_->record(link);
  if (!record || !record->person) return;
  shares_->remove(link);
  // Codes left without links, to be withdrawn once the lock is released. A code with links a and b
  // survives stop(a) with b alone; stop(b) then empties it and ends its pairing.
  std::vector<PendingCode> emptied;
  {
    Held held(lock_);
    book_.codes.erase(link);
    for (PendingCode& p : book_.pending) std::erase(p.links, link);
  }
  {
    Held held(lock_);
    for (const PendingCode& p : book_.pending)
      if (p.links.empty()) emptied.push_back(p);
  }
  {
    Held held(lock_);
    std::erase_if(book_.pending, [](const PendingCode& p) { return p.links.empty(); });
  }
  save();
  std::optional<SecretString> token = token_();
  if (!token) return;
  for (const PendingCode& p : emptied) withdraw(p.id, *token);
  // The message is sealed to the person's key, so someone whose code is still pending, and who is
  // not in the book, gets none.
  std::optional<Person> to = person(*record->person);
  if (!to) return;
  try {
    PersonMessage message;
    message.kind = PersonMessage::Kind::unshare;
    message.id = link;
    Bytes box =
        identity_.seal(bytesOf(encodePersonMessage(message)), to->key, labels::kMessagePurpose);
    client_.send(box, to->email, *token);
  } catch (...) {
    // Best effort, as the person's own poll may also find the share gone.
  }
}

void PeopleEngine::forget(const std::string& address) {
  const std::string email = normalisedAddress(address);
  // Must come before the person is erased below: stop() looks up their key to tell them that the
  // share has ended.
  for (const ShareRecord& record : shares_->all())
    if (record.person && *record.person == email) stop(record.id);
  std::vector<PendingCode> collected;
  {
    Held held(lock_);
    const PeopleDate at = now();
    // Copied out before the erasing, because withdraw() needs the ids after the lock is released.
    for (const PendingCode& p : book_.pending)
      if (p.email == email) collected.push_back(p);
    // Marks are made from the entries themselves, so they are noted while the lists are still
    // whole.
    for (const IncomingShare& s : book_.incoming)
      if (s.from == email) book_.noteGone("i:" + s.item.id, at);
    for (const LockedShare& l : book_.locked)
      if (l.from == email) book_.noteGone("l:" + l.id, at);
    if (book_.asked) {
      for (const IncomingRequest& q : *book_.asked)
        if (q.from == email) book_.noteGone("r:" + q.item.id, at);
      std::erase_if(*book_.asked, [&](const IncomingRequest& q) { return q.from == email; });
    }
    book_.noteGone("p:" + email, at);
    std::erase_if(book_.people, [&](const Person& p) { return p.email == email; });
    std::erase_if(book_.pending, [&](const PendingCode& p) { return p.email == email; });
    std::erase_if(book_.incoming, [&](const IncomingShare& s) { return s.from == email; });
    std::erase_if(book_.locked, [&](const LockedShare& l) { return l.from == email; });
  }
  save();
  std::optional<SecretString> token = token_();
  if (!token) return;
  for (const PendingCode& p : collected) withdraw(p.id, *token);
  try {
    client_.forget(email, *token);
  } catch (...) {
    // Best effort: nothing waits for it.
  }
}

// Matches by id alone, whoever the sender is, and notes the mark even when no entry was found.
void PeopleEngine::removeIncoming(const std::string& itemID) {
  {
    Held held(lock_);
    std::erase_if(book_.incoming, [&](const IncomingShare& s) { return s.item.id == itemID; });
    book_.noteGone("i:" + itemID, now());
  }
  save();
}

void PeopleEngine::removeAsked(const std::string& itemID) {
  {
    Held held(lock_);
    if (book_.asked)
      std::erase_if(*book_.asked, [&](const IncomingRequest& q) { return q.item.id == itemID; });
    book_.noteGone("r:" + itemID, now());
  }
  save();
}

// Despite its name, `to` is the item id of a request, not an address. The counts add up: 3 files
// and then 2 make 5. A call with no files changes nothing.
void PeopleEngine::sent(std::int64_t files, std::uint64_t bytes, const std::string& to) {
  if (files <= 0) return;
  {
    Held held(lock_);
    if (book_.asked) {
      for (IncomingRequest& q : *book_.asked) {
        if (q.item.id == to) {
          q.sent += files;
          q.sentBytes += bytes;
          q.lastSent = now();
          break;
        }
      }
    }
  }
  save();
}

// --- Share codes typed by this user.

PeopleEngine::Failure PeopleEngine::Failure::current() {
  // Call only inside a catch block: the bare throw raises the exception in flight again, and
  // without one the program ends. The catch order matters, with std::exception after the specific
  // types. What `reason` means depends on the kind: a refusal's reason, a crypto kind or an error
  // number.
  try {
    throw;
  } catch (const ShareProblem& problem) {
    return {Kind::share, problem.message(), 0};
  } catch (const AccountRefusal& refusal) {
    return {Kind::refusal, refusal.message(), static_cast<int>(refusal.reason())};
  } catch (const CryptoError& error) {
    return {Kind::crypto, {}, static_cast<int>(error.kind())};
  } catch (const DriveError& error) {
    return {Kind::drive, error.what(), error.code()};
  } catch (const std::exception& error) {
    return {Kind::other, error.what(), 0};
  } catch (...) {
    return {Kind::other, "unknown failure", 0};
  }
}

// The reverse of current(): a DriveError(EINVAL) is stored as kind drive with reason EINVAL and
// comes out as the same error. Kind other loses its type and becomes a runtime_error. It throws
// for kind none as well, so call it only for a real failure.
void PeopleEngine::Failure::rethrow() const {
  switch (kind) {
    case Kind::share:
      throw ShareProblem(message);
    case Kind::refusal:
      throw AccountRefusal(static_cast<AccountRefusal::Reason>(reason), message);
    case Kind::crypto:
      throw CryptoError(static_cast<CryptoError::Kind>(reason));
    case Kind::drive:
      throw DriveError(reason, message);
    case Kind::none:
    case Kind::other:
      break;
  }
  throw std::runtime_error(message);
}

// Accepts a waiting ask with the code its sender passed on. The job works on copies of both
// strings. The code must open the sender's card, the card must fit the sender, and the server must
// take the reply; until then neither the book nor the ask changes, so the user can try again.
void PeopleEngine::enter(const std::string& code, const std::string& forAsk) {
  queued<bool>([this, code, forAsk] {
    std::optional<SecretString> token = token_();
    std::optional<Me> me = me_();
    if (!token || !me) throw ShareProblem("Sign in to share with people.");
    const std::string mine = normalisedAddress(me->email);
    std::optional<IncomingAsk> ask;
    {
      Held held(lock_);
      for (const IncomingAsk& a : asks_)
        if (a.id == forAsk) {
          ask = a;
          break;
        }
    }
    if (!ask) throw ShareProblem("That is no longer waiting.");
    // Separates a mistyped code, which gets a hint about its form, from a well-formed one that
    // does not fit.
    if (!ShareCode::normalise(code))
      throw ShareProblem("A share code has 12 letters and digits. It has no 0, 1, I, L, O or U.");
    std::optional<SymmetricKey> key = pairKey(code, ask->salt);
    if (!key) throw ShareProblem(notTheCode(ask->from, ask->fromName));
    // The key comes from the code and this ask's salt, so a card that does not open is reported as
    // a wrong code.
    std::optional<PairCard> hello = openPairCard(ask->hello, *key, pairHelloLabel());
    if (!hello) throw ShareProblem(notTheCode(ask->from, ask->fromName));
    std::optional<Bytes> theirKey = dataFromBase64URL(hello->key);
    if (!theirKey) throw ShareProblem(notTheCode(ask->from, ask->fromName));
    // The address in the card must agree with the one the ask came from; otherwise a key could be
    // filed under an address that never sent it.
    if (drive::addressKey(hello->email) != drive::addressKey(ask->from))
      throw ShareProblem(notAccepted(hello->email, ask->from));
    Person person{normalisedAddress(hello->email), hello->name, *theirKey, now()};
    // Returning the hello's nonce ties the reply to this hello.
    PairCard reply{1, mine, me->name, base64URL(identity_.publicKey()), hello->nonce};
    Bytes sealed = sealPairCard(reply, *key, pairReplyLabel());
    // Throws on a refusal, which skips the edits below.
    client_.accept(ask->id, sealed, *token);
    {
      Held held(lock_);
      std::erase_if(book_.people, [&](const Person& p) { return p.email == person.email; });
      book_.people.push_back(person);
      std::erase_if(asks_, [&](const IncomingAsk& a) { return a.id == forAsk; });
    }
    save();
    return true;
  });
}

std::string PeopleEngine::notAccepted(const std::string& cardAddress, const std::string& sender) {
  return "That request says it is from " + cardAddress + ", but it came from " + sender +
         ". It was not accepted.";
}

void PeopleEngine::decline(const std::string& ask) {
  {
    Held held(lock_);
    std::erase_if(asks_, [&](const IncomingAsk& a) { return a.id == ask; });
  }
  // Called directly instead of through save(), since asks_ is not part of the book.
  if (onChange_) onChange_();
  std::optional<SecretString> token = token_();
  if (!token) return;
  try {
    client_.pairAction(ask, "decline", *token);
  } catch (...) {
    // Best effort: the ask is gone from this computer either way.
  }
}

// Builds a request from a message, or gives nothing when the message is not an ask with an item;
// unlock() uses that to tell requests from shares. It takes lock_ itself, so the caller must not
// hold it, and it leaves storing the result to the caller.
std::optional<IncomingRequest> PeopleEngine::incomingRequest(
    const PersonMessage& message, const std::string& from,
    const std::optional<std::string>& fromName) {
  if (message.kind != PersonMessage::Kind::ask || !message.item) return std::nullopt;
  std::optional<IncomingRequest> earlier;
  {
    Held held(lock_);
    if (book_.asked) {
      for (const IncomingRequest& q : *book_.asked)
        if (q.item.id == message.item->id) {
          earlier = q;
          break;
        }
    }
  }
  IncomingRequest request;
  request.item = *message.item;
  request.from = from;
  request.fromName = fromName;
  // The text comes from another person, so its length is limited here: of 600 letters the first
  // 500 stay.
  if (message.note) request.note = cut(*message.note, kLongestNote);
  if (message.until) request.expires = dateOfMilliseconds(*message.until);
  request.received = now();
  // A request that arrives again replaces the stored one, so the totals kept by sent() are carried
  // over and do not start again at zero.
  if (earlier) {
    request.sent = earlier->sent;
    request.sentBytes = earlier->sentBytes;
    request.lastSent = earlier->lastSent;
  }
  return request;
}

// Opens a share that was locked with a code and moves it to the requests or the incoming shares.
// It works on a copy without the lock, and every failure before the move leaves the locked entry
// in place for another try.
void PeopleEngine::unlock(const std::string& id, const std::string& code) {
  std::optional<LockedShare> share;
  {
    Held held(lock_);
    for (const LockedShare& l : book_.locked)
      if (l.id == id) {
        share = l;
        break;
      }
  }
  if (!share) throw ShareProblem("That is no longer waiting.");
  const std::string wrong = notTheCode(share->from, share->fromName);
  std::optional<SymmetricKey> key = pairKey(code, share->salt);
  if (!key) throw ShareProblem(wrong);
  PersonMessage message;
  // A wrong key fails the box's authentication, and plaintext that does not decode throws too;
  // both are reported as a wrong code.
  try {
    Bytes plain = people_crypto::openBox(*key, codedShareLabel(), share->box);
    message = decodePersonMessage(stringOf(plain));
  } catch (const std::exception&) {
    throw ShareProblem(wrong);
  }
  if ((message.kind != PersonMessage::Kind::share && message.kind != PersonMessage::Kind::ask) ||
      !message.item)
    throw ShareProblem(wrong);
  // The inner share must be the one the coded message named: a sender cannot use a code of
  // theirs to put something in place of another person's share.
  if (message.item->id != share->id || !isShareID(message.item->id)) throw ShareProblem(wrong);
  // Refers to the local copy, so it stays valid after the entry is erased from the book.
  const std::string& from = share->from;
  if (std::optional<IncomingRequest> request = incomingRequest(message, from, share->fromName)) {
    {
      Held held(lock_);
      // The locked entry goes and the request comes under one hold of the lock, so no reader sees
      // both or neither.
      std::erase_if(book_.locked, [&](const LockedShare& l) { return l.id == id; });
      book_.noteGone("l:" + id, now());
      std::vector<IncomingRequest> list = book_.asked.value_or(std::vector<IncomingRequest>{});
      // Replaces an earlier copy from the same sender; the same id from someone else stays.
      std::erase_if(list, [&](const IncomingRequest& q) {
        return q.item.id == request->item.id && q.from == from;
      });
      list.push_back(*request);
      book_.asked = std::move(list);
    }
    save();
    // Runs after the save and without the lock, so the handler can read the book and finds the
    // request there.
    if (onAsked_) onAsked_(*request);
    return;
  }
  // The sender's address and name come from the locked entry, not from the message inside the box.
  IncomingShare incoming{*message.item, from, share->fromName, now()};
  {
    Held held(lock_);
    std::erase_if(book_.locked, [&](const LockedShare& l) { return l.id == id; });
    book_.noteGone("l:" + id, now());
    // As with requests, a share that comes again from the same sender replaces its earlier entry.
    std::erase_if(book_.incoming, [&](const IncomingShare& s) {
      return s.item.id == incoming.item.id && s.from == from;
    });
    book_.incoming.push_back(incoming);
  }
  save();
  if (onReceived_) onReceived_(incoming);
}

}  // namespace drive
