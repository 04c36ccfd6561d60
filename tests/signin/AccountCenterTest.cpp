// The account centre against the fake account server on loopback, a secret store in memory
// and preferences in memory.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/account/AccountPreferences.h"
#include "DriveCore/account/AccountRefusal.h"
#include "DriveCore/platform/HttpClient.h"
#include "signin/MemoryPreferences.h"
#include "support/FakeAccountServer.h"
#include "support/TestSecretStore.h"

namespace brevanto {
namespace {

using drive::AccountRefusal;
using drive::SecretString;
using testing_support::FakeAccountServer;
using Reason = AccountRefusal::Reason;
using Way = AccountCenter::Way;

std::string text(const drive::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Returns the refusal that the call threw, so a test can compare its reason and text. Exceptions
// of other types pass through. When nothing is thrown the test is marked as failed, and the
// placeholder returned lets the caller's comparison go on.
AccountRefusal refusalOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const AccountRefusal& refusal) {
    return refusal;
  }
  ADD_FAILURE() << "no refusal";
  return AccountRefusal(Reason::other, "none");
}

// Runs one operation of a centre without a background, where it ends inside the call, and
// rethrows its failure.
void awaited(const std::function<void(AccountCenter::Done)>& start) {
  // The callback below holds these locals by reference, so it must run before this function
  // returns. With a background that finishes later it would write to variables that are gone.
  bool ended = false;
  std::exception_ptr failure;
  start([&](const std::exception_ptr& error) {
    ended = true;
    failure = error;
  });
  EXPECT_TRUE(ended);
  // Rethrown here and not inside the callback, so the exception does not travel through the
  // centre's own code.
  if (failure) std::rethrow_exception(failure);
}

// Joins a centre to the fake server and the in-memory stores, with neighbours that write a line to
// log, so tests can read from it which effects happened and in what order. center is declared
// after the server, the HTTP client and both stores, and is therefore destroyed before them.
class AccountCenterTest : public ::testing::Test {
 protected:
  std::unique_ptr<AccountCenter> makeCenter() { return makeCenter(secrets); }
  std::unique_ptr<AccountCenter> makeCenter(const drive::SecretStore& store) {
    AccountCenter::Neighbours neighbours;
    neighbours.followAccount = [this](const drive::Account& a) { log.push_back("follow " + a.id); };
    neighbours.accountChanged = [this](const drive::Account& a) { log.push_back("moves " + a.id); };
    // This reads the center member while the centre is calling out, so a centre must already be
    // stored there when a remote sign-out is handled. The line it logs differs if the token is
    // still held, which lets the tests check the order of the two steps.
    neighbours.forgetAfterRemoteSignOut = [this] {
      // The session is already gone when the drive is removed.
      log.push_back(center->hasToken() ? "remove drive (token still there)" : "remove drive");
      return driveRemoved;
    };
    neighbours.wantsSignIn = [this] { log.push_back("wants sign-in"); };
    neighbours.accountDeleted = [this](const std::string& id) { log.push_back("deleted " + id); };
    // Handed over when the centre is made, so a test that wants its own background must set it
    // before calling makeCenter or signInByCode.
    neighbours.background = background;
    // Notes the calling thread of each request and then passes it to the real HTTP transport.
    auto transport = [this, send = drive::AccountClient::transportOver(http)](
                         const drive::HttpRequest& request) {
      {
        // The inner block frees the lock before the request is sent, so requests on other threads
        // need not wait for the network.
        std::lock_guard<std::mutex> guard(threadsLock);
        requestThreads.push_back(std::this_thread::get_id());
      }
      return send(request);
    };
    drive::AccountClient client(server.site(), drive::AccountClient::deviceHash("HW"),
                                "Ann's laptop", std::move(transport),
                                [this](std::chrono::milliseconds, auto*) {
                                  // Pauses are counted and not slept through, and returning true
                                  // lets the client carry on, so tests with repeated requests run
                                  // without delay.
                                  ++pauses;
                                  return true;
                                });
    return std::make_unique<AccountCenter>(store, preferences, std::move(client),
                                           std::move(neighbours), "1.4 (212)", "12.4");
  }
  // Signs in by a mailed code, the way the sign-in pages do.
  void signInByCode() {
    center = makeCenter();
    center->client().sendCode("ann@example.com");
    center->signedIn(
        center->client().verify("ann@example.com", server.codeSentTo("ann@example.com")),
        Way::email);
    // Signing in writes its own follow and moves lines; clearing them leaves a test with only the
    // lines caused by what it does next.
    log.clear();
  }
  std::size_t requestCount() const { return server.requests().size(); }

  FakeAccountServer server;
  std::shared_ptr<drive::HttpClient> http = std::make_shared<drive::HttpClient>();
  testing_support::TestSecretStore secrets;
  MemoryPreferences preferences;
  std::unique_ptr<AccountCenter> center;
  std::vector<std::string> log;
  int pauses = 0;
  // What the drive manager reports: false when it kept the drive.
  bool driveRemoved = true;
  // Where requests run; none: at once.
  AccountCenter::Background background;
  std::mutex threadsLock;  // guards requestThreads
  std::vector<std::thread::id> requestThreads;
};

const char kSavedAccount[] =
    R"({"id":"account-1","email":"ann@example.com","name":"Ann","quotaBytes":5,)"
    R"("createdAt":1,"needsName":false})";

TEST_F(AccountCenterTest, StartsFromWhatThisMachineKept) {
  struct Case {
    const char* what;
    std::optional<std::string> token;
    std::optional<std::string> account;
    std::optional<std::string> way;
    bool readFails;
    bool signedIn;
    bool hasToken;
    Way expectedWay;
  };
  // Being signed in takes both a token that reads as text and an account that parses. A token
  // alone still counts as held, which is why hasToken and signedIn differ in two rows. A stored
  // way does not count without a session: the first row keeps "google" and still expects email.
  const Case cases[] = {
      {"nothing kept", {}, kSavedAccount, "google", false, false, false, Way::email},
      {"empty token", "", kSavedAccount, "google", false, false, false, Way::email},
      {"token not text",
       std::string("\xff\xfe", 2),
       kSavedAccount,
       {},
       false,
       false,
       false,
       Way::email},
      {"unreadable secret store", "t", kSavedAccount, {}, true, false, false, Way::email},
      {"signed in with Google", "t", kSavedAccount, "google", false, true, true, Way::google},
      {"token without account", "t", {}, {}, false, false, true, Way::email},
      {"account that no longer reads", "t", "{\"id\":3}", "Google", false, false, true, Way::email},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TestSecretStore store;
    // The preferences belong to the fixture and outlive one round, so they are emptied, while the
    // secret store is new for each case.
    preferences.values.clear();
    if (c.token)
      store.set(AccountCenter::sessionItem, drive::Bytes(c.token->begin(), c.token->end()));
    // Switched on after the token was stored, so it is the centre's read that fails and not the
    // set above.
    if (c.readFails) store.failWith(-1);
    if (c.account) preferences.values[AccountCenter::accountKey] = *c.account;
    if (c.way) preferences.values[AccountCenter::wayKey] = *c.way;
    const std::size_t before = requestCount();
    center = makeCenter(store);
    EXPECT_EQ(center->isSignedIn(), c.signedIn);
    EXPECT_EQ(center->hasToken(), c.hasToken);
    EXPECT_EQ(center->way(), c.expectedWay);
    const auto box = center->session().read();
    EXPECT_EQ(box.token.has_value(), c.signedIn);  // never a token without an account
    EXPECT_EQ(box.email, c.signedIn ? std::optional<std::string>("ann@example.com") : std::nullopt);
    EXPECT_EQ(requestCount(), before);  // start sends nothing
    // This centre was made on the store local to this round, so it is dropped before that store
    // goes out of scope.
    center.reset();
  }
}

TEST_F(AccountCenterTest, SignsInByMailedCodeAndKeepsTheSession) {
  center = makeCenter();
  center->client().sendCode("ann@example.com");
  EXPECT_EQ(refusalOf([&] { center->client().verify("ann@example.com", "000000"); }),
            AccountRefusal(Reason::wrongCode, "That code is not right."));
  EXPECT_FALSE(center->hasToken());

  // The refused try above did not use up the mailed code, which is still accepted here.
  const auto result = center->client().verify("ann@example.com", "123456");
  center->signedIn(result, Way::email);
  EXPECT_TRUE(center->isSignedIn());
  EXPECT_EQ(text(secrets.items().at("account-session")), "session-token");
  EXPECT_EQ(preferences.values.at("AccountWay"), "email");
  EXPECT_EQ(drive::Account::fromJSON(preferences.values.at("Account")), result.account);
  // The neighbours hear of the account in this order, follow first and then moves.
  EXPECT_EQ(log, (std::vector<std::string>{"follow account-1", "moves account-1"}));
  EXPECT_EQ(center->session().read().token->view(), "session-token");

  // The next launch starts signed in, before the network answers.
  center = makeCenter();
  EXPECT_TRUE(center->isSignedIn());
  EXPECT_EQ(center->account(), result.account);
}

TEST_F(AccountCenterTest, ASessionThatCannotBeSavedChangesNothing) {
  center = makeCenter();
  secrets.failOn("save", "account-session", -25299);
  center->client().sendCode("ann@example.com");
  const auto result = center->client().verify("ann@example.com", "123456");
  // Saving the token comes before the other effects, so when it throws, the account, the way, the
  // preferences and the neighbours are all untouched. Were the account written first, a failed
  // sign-in would leave it behind in the preferences.
  EXPECT_THROW(center->signedIn(result, Way::google), drive::SecretError);
  EXPECT_FALSE(center->hasToken());
  EXPECT_FALSE(center->isSignedIn());
  EXPECT_EQ(center->way(), Way::email);
  EXPECT_TRUE(preferences.values.empty());
  EXPECT_TRUE(log.empty());
}

TEST_F(AccountCenterTest, RefreshFollowsTheServer) {
  center = makeCenter();
  center->refresh();  // no token: nothing is sent
  EXPECT_TRUE(server.requests().empty());

  signInByCode();
  server.setAccountJSON(
      R"({"id":"account-1","email":"ann@example.com","name":"Ann","quotaBytes":9,)"
      R"("createdAt":1,"needsName":false})");
  center->refresh();
  EXPECT_EQ(center->account()->name, "Ann");
  EXPECT_EQ(center->session().read().name, "Ann");
  // signInByCode emptied the log, so both lines come from the refresh: a good answer is passed to
  // the neighbours just as after a sign-in, even though the account id is the same.
  EXPECT_EQ(log, (std::vector<std::string>{"follow account-1", "moves account-1"}));

  // A server that answers nonsense leaves the stored account in place.
  server.setAccountJSON("[]");
  // An empty array is valid JSON but not an account. The refresh returns without throwing, and the
  // quota of 9 from the answer before it stays.
  center->refresh();
  EXPECT_EQ(center->account()->quotaBytes, 9);
}

TEST_F(AccountCenterTest, SignOutRefusalsOnRefresh) {
  // Signed out here (the token is no longer valid): forgotten, with no removal and no notice.
  signInByCode();
  // Replaces the stored token with one the server does not know. The centre is then made anew so
  // that it starts from this token.
  secrets.set("account-session", drive::Bytes{'o', 'l', 'd'});
  center = makeCenter();
  center->refresh();
  EXPECT_FALSE(center->hasToken());
  EXPECT_FALSE(center->removedRemotely());
  EXPECT_TRUE(log.empty());

  // Signed out from another device: forgotten, the drive removed, then sign-in asked for.
  signInByCode();
  server.signOutRemotely();
  center->refresh();
  EXPECT_FALSE(center->hasToken());
  EXPECT_FALSE(secrets.items().count("account-session"));
  EXPECT_TRUE(center->removedRemotely());
  // The drive is dealt with first and sign-in asked for last. The plain "remove drive" text also
  // shows that the token was already gone when the drive's turn came.
  EXPECT_EQ(log, (std::vector<std::string>{"remove drive", "wants sign-in"}));
}

TEST_F(AccountCenterTest, ADriveTheManagerKeptIsNotReportedRemoved) {
  // Own storage, still mounted, or files that could not leave: the session is forgotten and
  // sign-in asked for all the same, but the removed-machine view must not say it was removed.
  driveRemoved = false;
  signInByCode();
  server.signOutRemotely();
  center->refresh();
  EXPECT_FALSE(center->hasToken());
  EXPECT_FALSE(center->isSignedIn());
  EXPECT_FALSE(secrets.items().count("account-session"));
  // This flag follows what forgetAfterRemoteSignOut returned, here false, and not the mere fact of
  // a remote sign-out.
  EXPECT_FALSE(center->removedRemotely());
  EXPECT_EQ(log, (std::vector<std::string>{"remove drive", "wants sign-in"}));
}

TEST_F(AccountCenterTest, TheOnePathOfAuthenticatedCalls) {
  center = makeCenter();
  EXPECT_EQ(refusalOf([&] { awaited([&](auto done) { center->loadDevices(done); }); }),
            AccountRefusal(Reason::signedOut, "Sign in again."));
  EXPECT_EQ(refusalOf([&] { awaited([&](auto done) { center->rename("Ann", done); }); }),
            AccountRefusal(Reason::signedOut, "Sign in again."));
  // Without a token the centre refuses by itself, so the two calls above never reached the server.
  EXPECT_TRUE(server.requests().empty());

  // A signed-out refusal passes on and leaves the session in place.
  signInByCode();
  secrets.set("account-session", drive::Bytes{'o', 'l', 'd'});
  // A centre starts signed in only with both token and account, so the account is set along with
  // the replaced token.
  preferences.values["Account"] = kSavedAccount;
  center = makeCenter();
  EXPECT_EQ(refusalOf([&] { awaited([&](auto done) { center->loadDevices(done); }); }).reason(),
            Reason::signedOut);
  // Unlike refresh, which forgets a session refused as signedOut, loadDevices only reports the
  // refusal.
  EXPECT_TRUE(center->isSignedIn());

  // A remote sign-out: a rename only passes it on; loading the devices removes this machine's
  // session and drive before the caller sees the refusal.
  signInByCode();
  server.signOutRemotely();
  EXPECT_EQ(refusalOf([&] { awaited([&](auto done) { center->rename("Ann", done); }); }).reason(),
            Reason::signedOutRemotely);
  EXPECT_TRUE(center->isSignedIn());
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(refusalOf([&] { awaited([&](auto done) { center->loadDevices(done); }); }).reason(),
            Reason::signedOutRemotely);
  EXPECT_FALSE(center->isSignedIn());
  EXPECT_TRUE(center->removedRemotely());
  EXPECT_EQ(log, (std::vector<std::string>{"remove drive", "wants sign-in"}));
}

TEST_F(AccountCenterTest, RequestsAndTheirAnswersAreReadOffTheMainThread) {
  // A worker per request; its completion waits for this (the main) thread.
  std::vector<std::thread> workers;
  std::vector<std::function<void()>> completions;
  std::mutex completionsLock;
  // Runs the work on a new thread and queues its completion instead of calling it, so the test
  // decides when the main thread takes the result. It has to be set before signInByCode makes the
  // centre.
  background = [&](std::function<void()> work, std::function<void()> done) {
    workers.emplace_back([&, work = std::move(work), done = std::move(done)]() mutable {
      work();
      std::lock_guard<std::mutex> guard(completionsLock);
      completions.push_back(std::move(done));
    });
  };
  // Joins the workers first, so completions can be read afterwards without taking the lock.
  const auto finishAll = [&] {
    for (auto& worker : workers) worker.join();
    workers.clear();
    for (auto& done : completions) done();
    completions.clear();
  };
  signInByCode();
  // signInByCode talks to the client directly on this thread; those entries are dropped so that
  // only requests made through the background are checked at the end.
  requestThreads.clear();
  server.addDevice(R"({"id":"b2","kind":"web","createdAt":1,"lastSeenAt":2,"current":false})");

  bool ended = false;
  center->loadDevices([&](const std::exception_ptr& failure) { ended = !failure; });
  // Joining without running the completions holds the test at the point where the answer has been
  // read but not yet applied.
  for (auto& worker : workers) worker.join();
  workers.clear();
  // Answered and read, yet nothing changed here until the main thread takes the result.
  EXPECT_TRUE(center->devices().empty());
  EXPECT_FALSE(ended);
  finishAll();
  EXPECT_TRUE(ended);
  // The two are this machine's own entry and the web device added above.
  EXPECT_EQ(center->devices().size(), 2u);

  // A refusal is handled on the main thread too: the drive goes only once it is back there.
  server.signOutRemotely();
  bool refreshed = false;
  center->refresh([&] { refreshed = true; });
  for (auto& worker : workers) worker.join();
  workers.clear();
  // The server's refusal has already arrived on the worker, yet the session stands until the
  // completion runs here.
  EXPECT_TRUE(center->isSignedIn());
  EXPECT_TRUE(log.empty());
  finishAll();
  EXPECT_TRUE(refreshed);
  EXPECT_FALSE(center->isSignedIn());
  EXPECT_EQ(log, (std::vector<std::string>{"remove drive", "wants sign-in"}));

  // One request came from loadDevices and one from refresh. Asserting the count first matters
  // because the loop below would pass on an empty list without checking anything.
  ASSERT_EQ(requestThreads.size(), 2u);
  for (const auto& thread : requestThreads) EXPECT_NE(thread, std::this_thread::get_id());
}

TEST_F(AccountCenterTest, DevicesContactAndName) {
  signInByCode();
  server.addDevice(R"({"id":"b2","name":"Studio","kind":"mac","createdAt":1,"lastSeenAt":2,)"
                   R"("current":false})");
  awaited([&](auto done) { center->loadDevices(done); });
  ASSERT_EQ(center->devices().size(), 2u);
  awaited([&](auto done) { center->signOut(center->devices().back(), done); });
  ASSERT_EQ(center->devices().size(), 1u);
  // The device signed out was the last in the list, so what remains is this machine, and the
  // server's own list agrees.
  EXPECT_TRUE(center->devices().front().current);
  EXPECT_EQ(server.deviceIDs().size(), 1u);

  awaited([&](auto done) { center->addContact("ann@work.example", done); });
  EXPECT_EQ(center->account()->contactEmail, std::nullopt);  // only after the code
  awaited([&](auto done) {
    center->confirmContact(SecretString(server.codeSentTo("ann@work.example")), done);
  });
  EXPECT_EQ(center->account()->contactEmail, "ann@work.example");
  awaited([&](auto done) { center->removeContact(done); });
  EXPECT_EQ(center->account()->contactEmail, std::nullopt);

  awaited([&](auto done) { center->rename("Ann Lee", done); });
  EXPECT_EQ(center->account()->name, "Ann Lee");
  EXPECT_FALSE(center->account()->needsName);
  // The new name must reach the preferences as well, since the next start reads the account from
  // there.
  EXPECT_EQ(drive::Account::fromJSON(preferences.values.at("Account")).name, "Ann Lee");

  awaited([&](auto done) { center->sendFeedback("idea", "More colours", done); });
  // The caller gives only kind and text; app and system are the two version texts that makeCenter
  // passed to the constructor.
  EXPECT_EQ(
      nlohmann::json::parse(server.feedback().at(0)),
      (nlohmann::json{
          {"kind", "idea"}, {"text", "More colours"}, {"app", "1.4 (212)"}, {"system", "12.4"}}));
}

TEST_F(AccountCenterTest, SigningOutADeviceListedTwiceRemovesBoth) {
  signInByCode();
  const std::string device =
      R"({"id":"b2","kind":"web","createdAt":1,"lastSeenAt":2,"current":false})";
  server.addDevice(device);
  server.addDevice(device);
  awaited([&](auto done) { center->loadDevices(done); });
  ASSERT_EQ(center->devices().size(), 3u);
  // Entries are dropped by id and not by position: of three entries two share "b2", so signing out
  // one of them leaves one.
  awaited([&](auto done) { center->signOut(center->devices()[1], done); });
  EXPECT_EQ(center->devices().size(), 1u);
}

TEST_F(AccountCenterTest, DeletingTheAccountWaitsForTheServerAndForgets) {
  signInByCode();
  // Loaded first so that the empty list checked after the deletion shows that it was cleared, not
  // that it was never filled.
  awaited([&](auto done) { center->loadDevices(done); });
  server.setDeletionRounds(3);
  awaited([&](auto done) { center->deleteAccount(done); });
  EXPECT_TRUE(server.accountDeleted());
  EXPECT_EQ(pauses, 2);  // the second request goes at once
  EXPECT_FALSE(center->hasToken());
  EXPECT_TRUE(center->devices().empty());
  EXPECT_FALSE(preferences.values.count("Account"));
  EXPECT_FALSE(preferences.values.count("AccountWay"));
  EXPECT_EQ(center->way(), Way::email);
  // Deleting the account reports its id and nothing else: the remote sign-out path, with its drive
  // removal and request to sign in, is not taken.
  EXPECT_EQ(log, std::vector<std::string>{"deleted account-1"});
}

TEST_F(AccountCenterTest, DeletingWithATokenButNoAccountTouchesNoDrive) {
  signInByCode();
  // Leaves the token in the secret store but no account beside it, so the new centre holds a token
  // without knowing whose it is.
  preferences.values.erase("Account");
  center = makeCenter();
  ASSERT_TRUE(center->hasToken());
  awaited([&](auto done) { center->deleteAccount(done); });
  EXPECT_FALSE(center->hasToken());
  // With no account there is no id to report, so accountDeleted is not called, though the token is
  // still forgotten.
  EXPECT_TRUE(log.empty());
}

TEST_F(AccountCenterTest, ForgetIgnoresASecretStoreThatCannotDelete) {
  signInByCode();
  // Signs in a second time with the same token and account, only to change the way from email to
  // Google for the last check below.
  center->signedIn(drive::SignedIn{"session-token", *center->account(), false}, Way::google);
  secrets.failOn("delete", "account-session", -1);
  center->forget();
  // The session in memory is cleared even though the store refuses the deletion. Should the token
  // stay behind there, the next start finds no account beside it and so is not signed in.
  EXPECT_FALSE(center->hasToken());
  EXPECT_FALSE(center->session().read().email);
  EXPECT_TRUE(preferences.values.empty());
  // The stored way is erased with the other preferences, but the value held in memory stays as it
  // was.
  EXPECT_EQ(center->way(), Way::google);
}

TEST(VersionTexts, ReadAsPeopleWriteThem) {
  EXPECT_EQ(appVersionText("1.4", "212"), "1.4 (212)");
  // A missing part is shown as a question mark instead of being left out.
  EXPECT_EQ(appVersionText({}, {}), "? (?)");
  // A zero third part is dropped while a zero second part is kept, so 26, 0, 0 reads "26.0".
  EXPECT_EQ(systemVersionText(26, 0, 0), "26.0");
  EXPECT_EQ(systemVersionText(26, 0, 1), "26.0.1");
}

TEST(SampleDevices, AreDatedFromTheFixedInstant) {
  const auto& devices = AccountCenter::sampleDevices();
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_TRUE(devices[0].current);
  // The times are in milliseconds: 41 days make 3,542,400,000, more than a signed 32-bit integer
  // holds, so LL on the first factor keeps the whole product in 64 bits.
  EXPECT_EQ(devices[0].lastSeenAt - devices[3].lastSeenAt, 41LL * 24 * 3600 * 1000);
  EXPECT_TRUE(devices[2].isBrowser());
}

}  // namespace
}  // namespace brevanto
