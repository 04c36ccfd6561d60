// Computers of people for the engine's tests: each holds a people engine over the fake
// people server, a people.json in a temporary folder and a sharing engine stand-in whose
// store may be shared with the user's other computers (the people book travels there).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/people/PeopleEngine.h"
#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/sharing/ShareKeys.h"
#include "DriveCore/sharing/ShareManifest.h"
#include "support/FakePeopleServer.h"
#include "support/MemoryStore.h"
#include "support/TempDir.h"

namespace drive::people_testing {

// The sharing engine as the people engine sees it: records in memory, items 2 (the whole
// drive) and 0 (none) refused, publishing that can be made to fail, and a store.
class FakeShares : public PeopleShares {
 public:
  explicit FakeShares(std::shared_ptr<BlobStore> store) : store_(std::move(store)) {}

  // Hands out a copy made under the lock, so a caller can walk the records while another thread
  // adds or removes some.
  std::vector<ShareRecord> all() const override {
    std::lock_guard<std::mutex> guard(lock_);
    return records_;
  }
  // An unknown id gives nullopt. The record is copied out, so changing it leaves the stored one as
  // it was.
  std::optional<ShareRecord> record(std::string_view id) const override {
    std::lock_guard<std::mutex> guard(lock_);
    for (const ShareRecord& r : records_)
      if (r.id == id) return r;
    return std::nullopt;
  }
  // Each call that is not refused adds a new record with its own id, so sharing item 7 twice gives
  // two records called "Item 7". The password argument is ignored.
  ShareRecord checkItem(std::uint64_t item, std::optional<ShareDate> expires,
                        std::optional<SecretString>, std::optional<std::string> person) override {
    if (item == 0) throw ShareProblem("That is not in the drive.");
    if (item == 2) throw ShareProblem("The whole drive cannot be shared. Share a folder in it.");
    ShareRecord r = make(ShareKind::link, "Item " + std::to_string(item), person);
    r.item = item;
    r.expires = expires;
    return add(r);
  }
  ShareRecord createRequest(const std::string& name, std::optional<std::string> from,
                            std::optional<std::string> note, std::optional<ShareDate> expires,
                            std::optional<SecretString>,
                            std::optional<std::string> person) override {
    if (name.empty()) throw ShareProblem("Give the request a name.");
    // all() and add() each take lock_, which is not recursive, so this method must not hold it
    // around them. Only requests are compared: a link of the same name is no obstacle.
    for (const ShareRecord& r : all())
      if (r.kind == ShareKind::request && r.name == name)
        throw ShareProblem("There is already a request called " + name + ".");
    ShareRecord r = make(ShareKind::request, name, person);
    r.isFolder = true;
    r.from = from;
    r.note = note;
    r.expires = expires;
    return add(r);
  }
  void publish(const std::string& id) override {
    // The failure comes before anything is noted, so published lists only the calls that
    // succeeded. It is a plain runtime_error, unlike the ShareProblem of the refusals above.
    if (failPublish) throw std::runtime_error("offline");
    std::lock_guard<std::mutex> guard(lock_);
    published.push_back(id);
  }
  void remove(std::string_view id) override {
    std::lock_guard<std::mutex> guard(lock_);
    // Removing an id that is not there does nothing.
    std::erase_if(records_, [&](const ShareRecord& r) { return r.id == id; });
  }
  BlobStore& store() override { return *store_; }

  std::atomic<bool> failPublish{false};
  std::vector<std::string> published;

 private:
  // Fills in what links and requests have in common, with fresh random secret and salt. The record
  // is not stored yet: callers set their own fields first and then pass it to add().
  ShareRecord make(ShareKind kind, std::string name, std::optional<std::string> person) {
    ShareRecord r;
    r.id = newShareID();
    r.kind = kind;
    r.name = std::move(name);
    r.created = std::chrono::system_clock::now();
    Bytes secret = randomBytes(16);
    r.secret.assign(secret.begin(), secret.end());
    r.salt = randomBytes(16);
    r.iterations = ShareKeys::iterations;
    r.person = std::move(person);
    return r;
  }
  ShareRecord add(const ShareRecord& r) {
    std::lock_guard<std::mutex> guard(lock_);
    records_.push_back(r);
    return r;
  }

  // Guards records_ and the writes to published. It is mutable because the const readers lock it
  // too.
  mutable std::mutex lock_;
  std::vector<ShareRecord> records_;
  std::shared_ptr<BlobStore> store_;
};

// One computer of one person.
struct Computer {
  // The callbacks keep this, so a Computer must stay at one address for as long as its engine may
  // call them; PeopleFixture::make() creates it on the heap and hands out a unique_ptr.
  Computer(const std::string& site, const MasterKey& master, std::string token, std::string email,
           std::optional<std::string> name, std::shared_ptr<BlobStore> store)
      : shares(std::make_shared<FakeShares>(std::move(store))),
        engine(folder.file("people.json"), master,
               PeopleClient(site, AccountClient::transportOver(std::make_shared<HttpClient>())),
               shares) {
    engine.setToken([token] { return std::optional<SecretString>(token); });
    engine.setMe([email, name] { return std::optional<PeopleEngine::Me>({email, name}); });
    engine.setOnChange([this] { ++changes; });
    engine.setOnReceived([this](const IncomingShare& s) { received.push_back(s); });
    engine.setOnAsked([this](const IncomingRequest& q) { askedFor.push_back(q); });
    // Only the sentence is kept; the first argument is dropped.
    engine.setOnRefused(
        [this](const std::string&, const std::string& sentence) { refused.push_back(sentence); });
  }
  std::string file() const { return folder.file("people.json"); }

  // The order of these members matters: the engine is built from the file path in folder and from
  // shares, so both must be declared before it.
  testing_support::TempDir folder;
  std::shared_ptr<FakeShares> shares;
  PeopleEngine engine;
  std::atomic<int> changes{0};
  std::vector<IncomingShare> received;
  std::vector<IncomingRequest> askedFor;
  std::vector<std::string> refused;
};

// The fake site with three people on it.
class PeopleFixture : public ::testing::Test {
 protected:
  // The accounts differ on purpose-relevant points: Bob alone has a second address, and Cat has no
  // name. The tokens must match those that ann(), bob() and cat() pass on.
  PeopleFixture() {
    people.addAccount({"token-ann", "A", "ann@example.com", "Ann Lee", std::nullopt});
    people.addAccount({"token-bob", "B", "bob@example.com", "Bob", "robert@example.org"});
    people.addAccount({"token-cat", "C", "cat@example.com", std::nullopt, std::nullopt});
  }
  // Calling this twice with one store gives two computers of the same user, as both also get
  // annKey. Without a store each computer has one of its own.
  std::unique_ptr<Computer> ann(std::shared_ptr<BlobStore> store = nullptr) {
    return make(annKey, "token-ann", "ann@example.com", "Ann Lee", std::move(store));
  }
  std::unique_ptr<Computer> bob() {
    // The address is in another letter case than the account's, so Bob's engine knows its user by
    // a spelling the server does not hold.
    return make(bobKey, "token-bob", "Bob@Example.com", "Bob", nullptr);
  }
  std::unique_ptr<Computer> cat() {
    return make(catKey, "token-cat", "cat@example.com", std::nullopt, nullptr);
  }
  std::unique_ptr<Computer> make(const MasterKey& key, const std::string& token,
                                 const std::string& email, std::optional<std::string> name,
                                 std::shared_ptr<BlobStore> store) {
    // FakeShares::store() dereferences the pointer, so a null store has to be replaced here.
    if (!store) store = std::make_shared<testing_support::MemoryStore>();
    return std::make_unique<Computer>(account.site(), key, token, email, std::move(name),
                                      std::move(store));
  }

  // Ann shares item 7 with Bob, Bob types the code, and both poll: they know each other.
  void pair(Computer& a, Computer& b, std::uint64_t item = 7) {
    // Bob must still be unknown to Ann here, because a code is expected in the outcome. A failed
    // ASSERT leaves only this helper; the calling test runs on.
    ShareOutcome outcome = a.engine.share(item, "bob@example.com");
    ASSERT_TRUE(outcome.code);
    b.engine.poll();
    // Bob may have nothing else waiting, as the first entry is taken to be Ann's.
    ASSERT_EQ(b.engine.waiting().size(), 1u);
    b.engine.enter(*outcome.code, b.engine.waiting()[0].id);
    a.engine.poll();
    b.engine.poll();
  }

  // Must be declared before people, which is built on a reference to it.
  testing_support::FakeAccountServer account;
  testing_support::FakePeopleServer people{account};
  // GoogleTest builds a new fixture for each test, so the keys differ between tests but stay the
  // same for all computers of one person within a test.
  const MasterKey annKey = MasterKey::generate();
  const MasterKey bobKey = MasterKey::generate();
  const MasterKey catKey = MasterKey::generate();
};

}  // namespace drive::people_testing
