// Every endpoint of the account client against the fake account server on loopback.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "DriveCore/account/AccountClient.h"
#include "DriveCore/account/AccountRefusal.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/platform/HttpClient.h"
#include "support/FakeAccountServer.h"

namespace drive {
namespace {

using testing_support::FakeAccountServer;
using Reason = AccountRefusal::Reason;
using Request = testing_support::FakeHttpServer::Request;

// The hash that each client here is built with, and that the sign-in bodies must carry as
// "device".
const std::string kDevice = AccountClient::deviceHash("0123456789abcdef0123456789abcdef");
// The token the fake server hands out at sign-in, so tests can use it without signing in first.
const SecretString kToken("session-token");

// Each test gets a fake server and an HTTP client of its own, so requests, devices and account
// changes do not leak from one test into the next.
class AccountClientTest : public ::testing::Test {
 protected:
  // Over a client of the test's own, so no connection outlives the server.
  AccountClient client(const std::string& site) const {
    return AccountClient(site, kDevice, "Ann's laptop", AccountClient::transportOver(http));
  }
  AccountClient client() const { return client(server.site()); }
  // Returns a copy of the newest request. With none recorded it throws, which fails the test with
  // a message where back() on an empty vector would be undefined.
  Request lastRequest() const {
    auto requests = server.requests();
    if (requests.empty()) throw std::runtime_error("no request");
    return requests.back();
  }

  FakeAccountServer server;
  // Declared after the server and so destroyed before it.
  std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>();
};

// Runs the call and returns its refusal; fails the test when it does not refuse.
AccountRefusal refusalOf(const std::function<void()>& call) {
  // Only an AccountRefusal is caught. Another exception passes through and fails the test under
  // its own message.
  try {
    call();
  } catch (const AccountRefusal& refusal) {
    return refusal;
  }
  // A non-fatal failure, since the function must return a value; the placeholder below lets the
  // caller's comparison still run.
  ADD_FAILURE() << "no refusal";
  return AccountRefusal(Reason::other, "none");
}

TEST_F(AccountClientTest, SignsInWithAMailedCode) {
  // A trailing slash on the site changes nothing.
  const AccountClient client = this->client(server.site() + "/");
  client.sendCode("ann@example.com");
  Request start = lastRequest();
  EXPECT_EQ(start.method, "POST");
  EXPECT_EQ(start.target, "/api/auth/email/start");
  EXPECT_EQ(start.header("Content-Type"), "application/json");
  // Nobody is signed in yet, so no token may be sent; the same holds for the verify request.
  EXPECT_EQ(start.header("Authorization"), std::nullopt);
  // Compared as parsed JSON, so the order of keys and the spacing don't matter, while a missing or
  // an extra key fails.
  EXPECT_EQ(nlohmann::json::parse(start.body),
            (nlohmann::json{{"email", "ann@example.com"}, {"device", kDevice}}));

  const SignedIn first =
      client.verify("ann@example.com", SecretString(server.codeSentTo("ann@example.com")));
  Request verify = lastRequest();
  EXPECT_EQ(verify.target, "/api/auth/email/verify");
  EXPECT_EQ(verify.header("Authorization"), std::nullopt);
  EXPECT_EQ(nlohmann::json::parse(verify.body), (nlohmann::json{{"email", "ann@example.com"},
                                                                {"code", "123456"},
                                                                {"device", kDevice},
                                                                {"deviceName", "Ann's laptop"}}));
  EXPECT_EQ(first.token, kToken);
  EXPECT_TRUE(first.isNew);
  EXPECT_EQ(first.account.email, "ann@example.com");

  // The same address signs in a second time: the account exists by now, so isNew has to be false.
  client.sendCode("ann@example.com");
  EXPECT_FALSE(client.verify("ann@example.com", SecretString("123456")).isNew);

  // The whole refusal is compared, so the message meant for the user is checked along with the
  // reason.
  const AccountRefusal wrong =
      refusalOf([&] { client.verify("ann@example.com", SecretString("000000")); });
  EXPECT_EQ(wrong, AccountRefusal(Reason::wrongCode, "That code is not right."));
  EXPECT_EQ(refusalOf([&] { client.sendCode("nobody"); }).reason(), Reason::badEmail);
}

TEST_F(AccountClientTest, SignsInWithGoogle) {
  const SignedIn signedIn = client().withGoogle(SecretString(FakeAccountServer::googleIdToken));
  EXPECT_EQ(signedIn.token, kToken);
  Request request = lastRequest();
  EXPECT_EQ(request.target, "/api/auth/google");
  EXPECT_EQ(request.header("Authorization"), std::nullopt);
  EXPECT_EQ(nlohmann::json::parse(request.body),
            (nlohmann::json{{"idToken", FakeAccountServer::googleIdToken},
                            {"device", kDevice},
                            {"deviceName", "Ann's laptop"}}));
  // A token the server doesn't accept comes back as denied, not as a wrong code.
  EXPECT_EQ(refusalOf([&] { client().withGoogle(SecretString("forged")); }).reason(),
            Reason::denied);
}

// Runs each row against one server, so the order of the rows counts: confirming a contact relies
// on the address added just before, and deleting the account comes last because the checks after
// the loop look at its request.
TEST_F(AccountClientTest, EndpointsWithTheTokenSendWhatTheServerExpects) {
  // Gives the devices row something to list and the row after it something to sign out.
  server.addDevice(R"({"id":"abc","kind":"web","createdAt":1,"lastSeenAt":2,"current":false})");
  const AccountClient c = client();
  // A row without a body must send neither a body nor a Content-Type. That differs from signing
  // out, which sends the empty object {}.
  const struct {
    const char* name;
    std::function<void()> call;
    const char* method;
    const char* target;
    std::optional<nlohmann::json> body;
  } cases[] = {
      {"account", [&] { EXPECT_EQ(c.account(kToken).id, "account-1"); }, "GET", "/api/account",
       std::nullopt},
      {"rename", [&] { EXPECT_EQ(c.rename("Ann", kToken).name, "Ann"); }, "PATCH", "/api/account",
       nlohmann::json{{"name", "Ann"}}},
      {"sign out", [&] { c.signOut(kToken); }, "POST", "/api/auth/signout",
       nlohmann::json::object()},
      {"devices", [&] { EXPECT_EQ(c.devices(kToken).at(0).id, "abc"); }, "GET",
       "/api/account/devices", std::nullopt},
      {"sign a device out", [&] { c.signOut("abc", kToken); }, "DELETE", "/api/account/devices/abc",
       std::nullopt},
      {"add contact", [&] { c.addContact("c@example.com", kToken); }, "POST",
       "/api/account/contact", nlohmann::json{{"email", "c@example.com"}}},
      {"confirm contact",
       [&] {
         // The code differs from the 123456 of sign-in, and the answer must show the address given
         // in the row before.
         EXPECT_EQ(c.confirmContact(SecretString("735124"), kToken).contactEmail, "c@example.com");
       },
       "POST", "/api/account/contact/verify", nlohmann::json{{"code", "735124"}}},
      {"remove contact", [&] { EXPECT_EQ(c.removeContact(kToken).contactEmail, std::nullopt); },
       "DELETE", "/api/account/contact", std::nullopt},
      {"use storage", [&] { EXPECT_TRUE(c.useStorage("own", kToken).isOwnStorage()); }, "POST",
       "/api/storage", nlohmann::json{{"use", "own"}}},
      // The check's answer is not JSON; it is not read.
      {"check storage", [&] { c.canUseStorage("managed", kToken); }, "POST", "/api/storage/check",
       nlohmann::json{{"use", "managed"}}},
      {"feedback",
       [&] { c.sendFeedback("idea", "More colours", "Brevanto 1.0", "Debian 12", kToken); }, "POST",
       "/api/feedback",
       nlohmann::json{{"kind", "idea"},
                      {"text", "More colours"},
                      {"app", "Brevanto 1.0"},
                      {"system", "Debian 12"}}},
      {"delete", [&] { c.deleteAccount(kToken); }, "DELETE", "/api/account", std::nullopt},
  };
  for (const auto& k : cases) {
    // Forgets the earlier rows' requests, so the count below is that of this call alone.
    server.clearRequests();
    SCOPED_TRACE(k.name);
    k.call();
    // One call makes exactly one request. This is an ASSERT because lastRequest would throw if
    // there were none.
    ASSERT_EQ(server.requests().size(), 1u) << k.name;
    const Request request = lastRequest();
    EXPECT_EQ(request.method, k.method) << k.name;
    EXPECT_EQ(request.target, k.target) << k.name;
    EXPECT_EQ(request.header("Authorization"), "Bearer session-token") << k.name;
    if (k.body) {
      EXPECT_EQ(request.header("Content-Type"), "application/json") << k.name;
      EXPECT_EQ(nlohmann::json::parse(request.body), *k.body) << k.name;
    } else {
      EXPECT_EQ(request.header("Content-Type"), std::nullopt) << k.name;
      EXPECT_EQ(request.body, "") << k.name;
    }
  }
  // From here on the server's own state is checked: the calls must have taken effect and not just
  // have had the right form.
  EXPECT_EQ(lastRequest().target, "/api/account");
  EXPECT_TRUE(server.accountDeleted());
  EXPECT_EQ(server.feedback().size(), 1u);
  EXPECT_TRUE(server.deviceIDs().empty());
}

TEST_F(AccountClientTest, RefusalsAndUnreadableAnswers) {
  const AccountClient c = client();
  const std::string notUnderstood = AccountRefusal::notUnderstoodMessage;
  const std::string tryAgain = AccountRefusal::tryAgainMessage;

  // A token the server doesn't know reads as signed out, with the server's message kept.
  EXPECT_EQ(refusalOf([&] { c.account(SecretString("stale")); }),
            AccountRefusal(Reason::signedOut, "You are signed out."));
  // Switches own storage off in the account, so that the storage check has something to refuse.
  server.setAccountJSON(R"({"id":"a","email":"e","quotaBytes":1,"createdAt":2,"needsName":false,)"
                        R"("canUseOwnStorage":false})");
  EXPECT_EQ(refusalOf([&] { c.canUseStorage("own", kToken); }).reason(), Reason::denied);

  using Answer = testing_support::FakeHttpServer::Answer;
  // Each row replaces the server's next answer. An unreadable error status gives "try again",
  // while a success lacking what the call needs gives "not understood". The two empty 204 rows
  // differ only in the call: account needs a body, signOut does not.
  const struct {
    const char* name;
    Answer answer;
    std::function<void()> call;
    std::optional<std::string> message;  // none: the call succeeds
  } cases[] = {
      {"HTML from a gateway",
       {502, {}, "<html>Bad gateway</html>"},
       [&] { c.account(kToken); },
       tryAgain},
      {"empty 204 read", {204, {}, ""}, [&] { c.account(kToken); }, notUnderstood},
      {"empty 204 ignored", {204, {}, ""}, [&] { c.signOut(kToken); }, std::nullopt},
      {"no isNew",
       {200, {}, R"({"token":"t","account":)" + server.accountJSON() + "}"},
       [&] { c.verify("a@b", SecretString("1")); },
       notUnderstood},
      {"no devices", {200, {}, "{}"}, [&] { c.devices(kToken); }, notUnderstood},
      {"empty devices",
       {200, {}, R"({"devices":[]})"},
       [&] { EXPECT_TRUE(c.devices(kToken).empty()); },
       std::nullopt},
  };
  for (const auto& k : cases) {
    // One queued answer serves one request, so each call in the table must make exactly one, or
    // the next row would get the wrong answer.
    server.queue(k.answer);
    if (!k.message) {
      EXPECT_NO_THROW(k.call()) << k.name;
      continue;
    }
    EXPECT_EQ(refusalOf(k.call), AccountRefusal(Reason::other, *k.message)) << k.name;
  }
}

// A broken or hostile server: answers far beyond any real one are refused unread when too
// long and unparsed when nested too deep, refusals' bodies too; a real answer still passes.
TEST_F(AccountClientTest, AnswersTooLongOrNestedTooDeepAreRefused) {
  const AccountClient c = client();
  // A valid account goes into most rows, so the padding or the nesting is the only thing that can
  // make them fail.
  const std::string account = server.accountJSON();
  // Arrays within arrays: nested(2) is "[[]]". The text is twice as long as it is deep, so
  // nested(4 << 20) makes 8 MiB.
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  const std::string notUnderstood = AccountRefusal::notUnderstoodMessage;
  const std::string tryAgain = AccountRefusal::tryAgainMessage;
  using Answer = testing_support::FakeHttpServer::Answer;
  // Two limits are told apart by their message: too long gives "try again", too deep in a success
  // gives "not understood". With the enclosing object, 21 levels pass and 41 don't. The padded row
  // adds 307,200 characters, so it fails by length alone. In the last row the body names
  // wrong-code, yet the reason must be other, because a body nested that deep isn't used.
  const struct {
    const char* name;
    Answer answer;
    std::function<void()> call;
    std::optional<AccountRefusal> refusal;  // none: the call succeeds
  } cases[] = {
      {"nesting within bounds",
       {200, {}, R"({"account":)" + account + R"(,"extra":)" + nested(20) + "}"},
       [&] { c.account(kToken); },
       std::nullopt},
      {"padded past the cap",
       {200,
        {},
        R"({"account":)" + account + R"(,"extra":")" + std::string(300 << 10, 'x') + "\"}"},
       [&] { c.account(kToken); },
       AccountRefusal(Reason::other, tryAgain)},
      {"8 MiB of nesting",
       {200, {}, R"({"account":)" + nested(4 << 20) + "}"},
       [&] { c.account(kToken); },
       AccountRefusal(Reason::other, tryAgain)},
      {"account nested too deep",
       {200, {}, R"({"account":)" + account + R"(,"extra":)" + nested(40) + "}"},
       [&] { c.account(kToken); },
       AccountRefusal(Reason::other, notUnderstood)},
      {"session nested too deep",
       {200,
        {},
        R"({"token":"t","isNew":false,"account":)" + account + R"(,"x":)" + nested(40) + "}"},
       [&] { c.verify("a@b", SecretString("1")); },
       AccountRefusal(Reason::other, notUnderstood)},
      {"refusal nested too deep",
       {400, {}, R"({"error":"wrong-code","message":"Wrong code.","x":)" + nested(40) + "}"},
       [&] { c.verify("a@b", SecretString("1")); },
       AccountRefusal(Reason::other, tryAgain)},
  };
  for (const auto& k : cases) {
    server.queue(k.answer);
    if (!k.refusal) {
      EXPECT_NO_THROW(k.call()) << k.name;
      continue;
    }
    EXPECT_EQ(refusalOf(k.call), *k.refusal) << k.name;
  }
}

// The redirect leads to a second server that would record a request. Its empty list shows that the
// token never left for the other address.
TEST_F(AccountClientTest, RedirectsAreRefusedAndNotFollowedWithTheToken) {
  FakeAccountServer elsewhere;
  server.queue({302, {{"Location", elsewhere.site() + "/api/account"}}, ""});
  EXPECT_EQ(refusalOf([&] { client().account(kToken); }).reason(), Reason::other);
  EXPECT_TRUE(elsewhere.requests().empty());
}

// The slash becomes %2F and the space %20, and the server must decode them back to the very device
// that was added, which the empty device list confirms.
TEST_F(AccountClientTest, DeviceIDsStayOneSegmentOfThePath) {
  server.addDevice(R"({"id":"a/b c","kind":"mac","createdAt":1,"lastSeenAt":2,"current":false})");
  client().signOut("a/b c", kToken);
  EXPECT_EQ(lastRequest().target, "/api/account/devices/a%2Fb%20c");
  EXPECT_TRUE(server.deviceIDs().empty());

  // An id built to reach another endpoint only names a device that does not exist.
  EXPECT_EQ(refusalOf([&] { client().signOut("../../account", kToken); }).message(),
            "That device is not signed in.");
  // Dots are left as they are and only the slashes are encoded, so the path has no ".." segment of
  // its own to be resolved.
  EXPECT_EQ(lastRequest().target, "/api/account/devices/..%2F..%2Faccount");
  EXPECT_FALSE(server.accountDeleted());

  server.clearRequests();
  // Encoding can't help with these. Resolving "devices/.." leads to /api/account, where DELETE
  // deletes the account, and an empty id would name the list itself. They must fail with EINVAL
  // before a request goes out.
  for (const char* id : {"", ".", ".."}) {
    try {
      client().signOut(id, kToken);
      ADD_FAILURE() << id;
    } catch (const DriveError& error) {
      EXPECT_EQ(error.code(), EINVAL) << id;
    }
  }
  // The list was cleared before the loop, so empty means that none of the three ids reached the
  // server.
  EXPECT_TRUE(server.requests().empty());
}

// A transport that answers every request itself and records them.
struct ScriptedTransport {
  std::vector<HttpRequest> requests;
  // Called with the request's number, counting from 1, so a script can change its answer partway
  // through.
  std::function<AccountClient::Answer(int number)> answer;

  // The returned function captures this, so the ScriptedTransport has to outlive the client that
  // uses it.
  AccountClient::Transport function() {
    return [this](const HttpRequest& request) {
      // Recorded before the answer is made; otherwise the numbers would start at 0.
      requests.push_back(request);
      return answer(static_cast<int>(requests.size()));
    };
  }
};

TEST(AccountClientTransport, TheTokenTravelsOnlyOverHttpsOrToThisMachine) {
  ScriptedTransport transport;
  transport.answer = [](int) { return AccountClient::Answer{bytesOf("{}"), 200}; };
  // Plain http to another host, a scheme that isn't http, a site with a query and text that is no
  // URL. Constructing the client must still succeed; the error comes with the call.
  for (const char* site : {"http://example.com", "http://10.0.0.2:8080", "ftp://example.com",
                           "https://example.com/?x=", "not a url"}) {
    const AccountClient client(site, kDevice, "laptop", transport.function());
    EXPECT_THROW(client.signOut(kToken), DriveError) << site;
    // Sending a code carries no token and must be refused as well: it is the site that is judged,
    // not the request.
    EXPECT_THROW(client.sendCode("a@b"), DriveError) << site;
  }
  EXPECT_TRUE(transport.requests.empty());

  // The two sites that pass: https, whose trailing slash must not be doubled in the URL, and plain
  // http to localhost with a port.
  AccountClient("https://example.com/", kDevice, "laptop", transport.function()).signOut(kToken);
  AccountClient("http://localhost:81", kDevice, "laptop", transport.function()).signOut(kToken);
  ASSERT_EQ(transport.requests.size(), 2u);
  EXPECT_EQ(transport.requests[0].url, "https://example.com/api/auth/signout");
  EXPECT_EQ(transport.requests[0].timeout, std::chrono::seconds(30));
  EXPECT_EQ(transport.requests[1].url, "http://localhost:81/api/auth/signout");
}

TEST(AccountClientTransport, AnAnswerThatIsNotHttpIsARefusal) {
  ScriptedTransport transport;
  // Status 0 with an empty body stands for an exchange that produced no HTTP status.
  transport.answer = [](int) { return AccountClient::Answer{{}, 0}; };
  const AccountClient client("https://example.com", kDevice, "laptop", transport.function());
  try {
    client.signOut(kToken);
    ADD_FAILURE() << "no refusal";
  } catch (const AccountRefusal& refusal) {
    EXPECT_EQ(refusal, AccountRefusal(Reason::other, AccountRefusal::tryAgainMessage));
  }
}

// The server answers 202 while it is still deleting, and the client repeats the request until
// another status comes. The cases cover a normal end, giving up, a refusal on the way and
// cancelling.
TEST_F(AccountClientTest, DeletionAsksAgainWhileTheServerIsStillDeleting) {
  std::vector<std::chrono::milliseconds> waits;
  // Records the pause and returns at once, so the 2,000 rounds further down take no real time. The
  // true it returns lets the deletion go on.
  const AccountClient::Sleep sleep = [&](std::chrono::milliseconds pause, CancellationToken*) {
    waits.push_back(pause);
    return true;
  };
  // Rounds of 202 before the end -> requests made, waits made.
  for (const auto& [rounds, requests, pauses] :
       {std::tuple{0, 1u, 0u}, std::tuple{1, 2u, 0u}, std::tuple{2, 3u, 1u}}) {
    // A new server for each row, because the deletion changes its state; a new HttpClient goes
    // with it, so no connection to the previous server is reused.
    FakeAccountServer fresh;
    fresh.setDeletionRounds(rounds);
    waits.clear();
    AccountClient(fresh.site(), kDevice, "laptop",
                  AccountClient::transportOver(std::make_shared<HttpClient>()), sleep)
        .deleteAccount(kToken);
    EXPECT_EQ(fresh.requests().size(), requests) << rounds;
    EXPECT_EQ(waits.size(), pauses) << rounds;
    EXPECT_TRUE(fresh.accountDeleted());
  }
  // The list is cleared at the start of each row, so it now holds the last row's single pause.
  // With two rounds the first repeat comes at once and the second after 200 ms.
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(200)});

  // Still deleting after the 2,000th answer: give up, telling the user it carries on.
  ScriptedTransport forever;
  forever.answer = [](int) { return AccountClient::Answer{{}, 202}; };
  waits.clear();
  const AccountRefusal slow = refusalOf([&] {
    AccountClient("https://example.com", kDevice, "laptop", forever.function(), sleep)
        .deleteAccount(kToken);
  });
  EXPECT_EQ(slow, AccountRefusal(Reason::other,
                                 "Deleting is taking a long time. Try again in a moment: it "
                                 "carries on from where it stopped."));
  EXPECT_EQ(forever.requests.size(), 2000u);
  // The counts fit a pause after each 202 but the first, so the 2,000th answer is still followed
  // by one before the client gives up.
  EXPECT_EQ(waits.size(), 1999u);

  // A refusal on the tenth request ends it at once.
  ScriptedTransport failing;
  // Nine answers of 202, then a 500 whose body names the reason. The client must report that
  // reason and not ask an eleventh time.
  failing.answer = [](int n) {
    return n < 10 ? AccountClient::Answer{{}, 202}
                  : AccountClient::Answer{bytesOf(R"({"error":"busy"})"), 500};
  };
  EXPECT_EQ(refusalOf([&] {
              AccountClient("https://example.com", kDevice, "laptop", failing.function(), sleep)
                  .deleteAccount(kToken);
            }).reason(),
            Reason::busy);
  EXPECT_EQ(failing.requests.size(), 10u);

  // Cancelling during a pause ends the deletion.
  ScriptedTransport pending;
  // No sleep is passed to this client, so its own pause runs, and that is where the cancelled
  // token is noticed.
  pending.answer = [](int) { return AccountClient::Answer{{}, 202}; };
  const auto token = std::make_shared<CancellationToken>();
  // Cancelled before the call even starts, which makes the outcome independent of timing.
  token->cancel();
  // Puts the token in force for the calls below until the test ends.
  CancellationToken::Scope scope(token);
  EXPECT_THROW(AccountClient("https://example.com", kDevice, "laptop", pending.function())
                   .deleteAccount(kToken),
               CancelledError);
  // Two and not one: the first 202 is repeated without a pause, so the cancellation is only seen
  // in the pause after the second.
  EXPECT_EQ(pending.requests.size(), 2u);
}

}  // namespace
}  // namespace drive
