// The people-server client: what it sends for each route, how it reads answers and
// refusals, and what it refuses to send; and the fake people server's own checks, which
// the engine's tests rely on.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "DriveCore/account/AccountRefusal.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/people/PeopleClient.h"
#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/sharing/Base64.h"
#include "support/FakePeopleServer.h"

namespace drive {
namespace {

using testing_support::FakeAccountServer;
using testing_support::FakePeopleServer;

// A transport that records the request and answers with a set status and body.
struct Scripted {
  std::vector<HttpRequest> sent;
  int status = 200;
  std::string body = "{}";
  // The lambda keeps a pointer to this object, so it must stay in place and outlive the client. It
  // reads body and status anew at each request, so a test may change them between calls.
  PeopleClient client() {
    return PeopleClient("https://people.example", [this](const HttpRequest& request) {
      sent.push_back(request);
      return PeopleClient::Answer{bytesOf(body), status};
    });
  }
};

// The name must match exactly, and the first match wins. Both lists are searched, so a test can
// check the token without knowing which list the client put it in.
std::optional<std::string> header(const HttpRequest& request, const std::string& name) {
  for (const auto& [key, value] : request.headers)
    if (key == name) return value;
  for (const auto& secret : request.secretHeaders)
    if (secret.name == name) return std::string(secret.value.view());
  return std::nullopt;
}

// Catches AccountRefusal alone; an exception of another type leaves the helper and fails the test
// by itself.
AccountRefusal refusalOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const AccountRefusal& refusal) {
    return refusal;
  }
  ADD_FAILURE() << "no refusal";
  return AccountRefusal(AccountRefusal::Reason::other, "");
}

TEST(PeopleClientTest, EveryRouteSendsItsMethodPathAndBody) {
  Scripted s;
  // pair and ask return the id in the answer, so both expect "new".
  s.body = R"({"id":"new"})";
  PeopleClient c = s.client();
  const SecretString token("tok");
  // Three bytes of 0xfb encode to "-_v7" in base64url, so the bodies hold both characters in which
  // that alphabet differs from plain base64.
  const Bytes b32(32, 0xfb), b16(16, 0xfb);
  struct Route {
    std::function<void()> call;
    std::string method, path, body;
  };
  const std::string k = base64URL(b32), n = base64URL(b16);
  // Bodies are compared as text, so the keys stand in alphabetical order, the order in which
  // nlohmann's default object writes them. An empty Body sends "{}", while nullopt sends no body
  // at all. The space in "p 1" must arrive as %20.
  const Route routes[] = {
      {[&] { EXPECT_EQ(c.pair("b@x.org", b16, b32, token), "new"); }, "POST", "people/pair",
       R"({"hello":")" + k + R"(","salt":")" + n + R"(","to":"b@x.org"})"},
      {[&] { c.accept("p 1", b32, token); }, "POST", "people/pair/p%201/accept",
       R"({"reply":")" + k + "\"}"},
      {[&] { c.pairAction("p1", "decline", token); }, "POST", "people/pair/p1/decline", "{}"},
      {[&] { c.pairAction("p1", "done", token); }, "POST", "people/pair/p1/done", "{}"},
      {[&] { c.call("POST", "people/pair/p1/retry", PeopleClient::Body{}, token); }, "POST",
       "people/pair/p1/retry", "{}"},
      {[&] { c.call("DELETE", "people/pair/p1", std::nullopt, token); }, "DELETE", "people/pair/p1",
       ""},
      {[&] { c.send(b32, "b@x.org", token); }, "POST", "people/send",
       R"({"box":")" + k + R"(","to":"b@x.org"})"},
      {[&] {
         c.ack({"m1", "m2"}, token);
       },
       "POST", "people/ack", R"({"ids":["m1","m2"]})"},
      {[&] { c.forget("b@x.org", token); }, "POST", "people/forget", R"({"email":"b@x.org"})"},
      {[&] { c.call("GET", "people/inbox", std::nullopt, token); }, "GET", "people/inbox", ""},
      {[&] { EXPECT_EQ(c.ask(b32, "Laptop", token), "new"); }, "POST", "devices/ask",
       R"({"name":"Laptop","pledge":")" + k + "\"}"},
      {[&] { c.reveal("d1", b32, b16, token); }, "POST", "devices/ask/d1/reveal",
       R"({"key":")" + k + R"(","nonce":")" + n + "\"}"},
      {[&] { c.answer("d1", b32, token); }, "POST", "devices/asks/d1/answer",
       R"({"key":")" + k + "\"}"},
      {[&] { c.approve("d1", b32, token); }, "POST", "devices/asks/d1/approve",
       R"({"box":")" + k + "\"}"},
      {[&] { c.deny("d1", token); }, "POST", "devices/asks/d1/deny", "{}"},
  };
  // No padding: 32 bytes are ten groups of three (40 characters) and two bytes more (3
  // characters), so 43; 16 bytes are five groups (20) and one byte (2), so 22.
  EXPECT_EQ(k.size(), 43u);
  EXPECT_EQ(n.size(), 22u);
  for (const Route& route : routes) {
    // Without this the requests of earlier routes would add up and the count of one would fail
    // from the second route on.
    s.sent.clear();
    route.call();
    ASSERT_EQ(s.sent.size(), 1u) << route.path;
    const HttpRequest& r = s.sent[0];
    EXPECT_EQ(r.method, route.method) << route.path;
    EXPECT_EQ(r.url, "https://people.example/api/" + route.path);
    EXPECT_EQ(header(r, "Authorization"), "Bearer tok");
    EXPECT_EQ(r.timeout, std::chrono::seconds(30));
    // An empty string in the table means no body, and then no Content-Type may be sent either;
    // "{}" counts as a body.
    if (route.body.empty()) {
      EXPECT_FALSE(r.body) << route.path;
      EXPECT_FALSE(header(r, "Content-Type")) << route.path;
    } else {
      // Stops the test before an empty optional is dereferenced on the next line.
      ASSERT_TRUE(r.body) << route.path;
      EXPECT_EQ(stringOf(*r.body), route.body);
      EXPECT_EQ(header(r, "Content-Type"), "application/json");
    }
  }
}

TEST(PeopleClientTest, RefusalsBecomeAccountRefusals) {
  struct Case {
    int status;
    std::string body;
    AccountRefusal::Reason reason;
    std::string message;
  };
  const std::string tryAgain = AccountRefusal::tryAgainMessage;
  // 199 and 300 lie just outside the 2xx range and must be refused like the rest. A known error
  // word sets the reason whatever the status; an unknown word, an empty body or HTML gives other.
  // A missing or null message falls back to the standard sentence.
  const Case cases[] = {
      {429, R"({"error":"slow-down","message":"Slow down."})", AccountRefusal::Reason::slowDown,
       "Slow down."},
      {400, R"({"error":"no-such-word"})", AccountRefusal::Reason::other, tryAgain},
      {500, "", AccountRefusal::Reason::other, tryAgain},
      {502, "<html>bad gateway</html>", AccountRefusal::Reason::other, tryAgain},
      {403, R"({"error":"denied","message":null})", AccountRefusal::Reason::denied, tryAgain},
      {199, R"({"error":"busy"})", AccountRefusal::Reason::busy, tryAgain},
      {300, R"({"error":"busy"})", AccountRefusal::Reason::busy, tryAgain},
      {0, "", AccountRefusal::Reason::other, tryAgain},
  };
  for (const Case& k : cases) {
    Scripted s;
    s.status = k.status;
    s.body = k.body;
    PeopleClient c = s.client();
    AccountRefusal r = refusalOf([&] { c.ack({"m"}, SecretString("t")); });
    EXPECT_EQ(r.reason(), k.reason) << k.status << " " << k.body;
    EXPECT_EQ(r.message(), k.message) << k.status << " " << k.body;
    // None of the bodies above carries these two fields, so they must stay unset.
    EXPECT_FALSE(r.email());
    EXPECT_FALSE(r.since());
  }
}

TEST(PeopleClientTest, AnswersReadStrictlyAndIgnoredAnswersMayBeEmpty) {
  Scripted s;
  // 204 with an empty body is a success: ack and send must not try to parse it, while pair below
  // needs an id and so refuses the same answer.
  s.status = 204;
  s.body = "";
  PeopleClient c = s.client();
  c.ack({"m"}, SecretString(""));
  c.send(Bytes(3, 1), "a@b.c", SecretString(""));
  // An empty token still sends the header, with nothing after the space.
  EXPECT_EQ(header(s.sent.back(), "Authorization"), "Bearer ");
  const std::string notUnderstood = AccountRefusal::notUnderstoodMessage;
  EXPECT_EQ(refusalOf([&] { PeopleClient::decodeInbox({}); }).message(), notUnderstood);
  EXPECT_EQ(refusalOf([&] { c.pair("a@b.c", {}, {}, SecretString("")); }).message(), notUnderstood);
  // The first lacks the messages list, the second gives created as text, and the third gives
  // declined as text. One bad entry refuses the whole inbox.
  const char* unreadable[] = {
      R"({"asks":[],"replies":[]})",
      (R"({"asks":[{"id":"a","from":{"email":"x"},"salt":"s","hello":"h","created":"1"}],)"
       R"("replies":[],"messages":[]})"),
      R"({"asks":[],"replies":[{"id":"a","to":"x","declined":"yes"}],"messages":[]})",
  };
  for (const char* body : unreadable) {
    EXPECT_EQ(refusalOf([&] { PeopleClient::decodeInbox(bytesOf(body)); }).reason(),
              AccountRefusal::Reason::other)
        << body;
  }
  // An unknown key such as extra is ignored, and a reply may be absent or null.
  PeopleClient::Inbox inbox = PeopleClient::decodeInbox(
      bytesOf(R"({"asks":[],"messages":[],"extra":1,"replies":[{"id":"a","to":"x"},)"
              R"({"id":"b","to":"y","declined":false,"reply":null}]})"));
  ASSERT_EQ(inbox.replies.size(), 2u);
  EXPECT_FALSE(inbox.replies[0].reply);
  EXPECT_EQ(inbox.replies[1].declined, false);
}

TEST(PeopleClientTest, RefusesUnsafeSitesAndIdsBeforeSending) {
  Scripted s;
  // Passes when the call throws EINVAL and the transport saw nothing. The list is cleared first,
  // since a request left from an earlier call would look like one just sent.
  auto refusedBeforeSending = [&](const PeopleClient& c, const std::function<void()>& call) {
    s.sent.clear();
    try {
      call();
      ADD_FAILURE() << "sent";
    } catch (const DriveError& error) {
      EXPECT_EQ(error.code(), EINVAL);
    }
    EXPECT_TRUE(s.sent.empty());
    (void)c;
  };
  auto transport = [&](const HttpRequest& r) {
    s.sent.push_back(r);
    return PeopleClient::Answer{{}, 204};
  };
  // Building the client with such a site does not throw; the refusal comes with the first call,
  // before the token could leave over plain http.
  for (const char* site : {"http://people.example", "ftp://people.example", "people", ""}) {
    PeopleClient c(site, transport);
    refusedBeforeSending(c, [&] { c.ack({}, SecretString("secret")); });
  }
  // Plain http is accepted for these two loopback hosts, where the request stays on the computer.
  for (const char* site : {"http://127.0.0.1:9", "http://localhost:9", "https://p.example"}) {
    PeopleClient c(site, transport);
    s.sent.clear();
    c.ack({}, SecretString("t"));
    EXPECT_EQ(s.sent.size(), 1u) << site;
  }
  PeopleClient c("https://p.example", transport);
  // Percent-encoding leaves dots as they are, so these ids must be refused outright:
  // "people/pair/../done" could be resolved to "people/done", another route.
  for (const char* id : {"", ".", ".."}) {
    refusedBeforeSending(c, [&] { c.pairAction(id, "done", SecretString("t")); });
    refusedBeforeSending(c, [&] { c.deny(id, SecretString("t")); });
  }
  s.sent.clear();
  // Here encoding is enough: each slash becomes %2F, so the whole id stays one path segment.
  c.pairAction("../../devices/asks/d1", "done", SecretString("t"));
  EXPECT_EQ(s.sent.at(0).url,
            "https://p.example/api/people/pair/..%2F..%2Fdevices%2Fasks%2Fd1/done");
}

class FakeServerTest : public ::testing::Test {
 protected:
  // The first field of each account is the token its user sends; a, b and c below hold the same
  // three.
  void SetUp() override {
    people.addAccount({"ta", "A", "ann@example.com", "Ann", std::nullopt});
    people.addAccount({"tb", "B", "bob@example.com", std::nullopt, std::nullopt});
    people.addAccount({"tc", "C", "cat@example.com", std::nullopt, std::nullopt});
  }
  // Members are built in this order and destroyed in reverse. The people server and the client
  // both use account, so it must come first.
  FakeAccountServer account;
  FakePeopleServer people{account};
  // A transport of its own, closed before the server stops.
  PeopleClient client{account.site(), AccountClient::transportOver(std::make_shared<HttpClient>())};
  const SecretString a{"ta"}, b{"tb"}, c{"tc"};
};

TEST_F(FakeServerTest, OnlyTheRightSideMovesAPairing) {
  const Bytes some(16, 1);
  std::string id = client.pair("bob@example.com", some, some, a);
  auto refused = [&](const std::function<void()>& call) {
    // Another reason than denied gives false, and a call that goes through is recorded as a
    // failure by refusalOf.
    return refusalOf(call).reason() == AccountRefusal::Reason::denied;
  };
  EXPECT_TRUE(refused([&] { client.accept(id, some, a); }));  // the creator
  EXPECT_TRUE(refused([&] { client.accept(id, some, c); }));  // a stranger
  EXPECT_TRUE(refused([&] { client.pairAction(id, "decline", c); }));
  // The ask is still there, so the refused accept and decline above changed nothing.
  auto inboxB = PeopleClient::decodeInbox(client.call("GET", "people/inbox", std::nullopt, b));
  ASSERT_EQ(inboxB.asks.size(), 1u);
  // pair sent only the recipient's address; the server filled in the sender from the token.
  EXPECT_EQ(inboxB.asks[0].from.email, "ann@example.com");
  client.accept(id, some, b);
  EXPECT_TRUE(refused([&] { client.pairAction(id, "done", b); }));  // only the creator
  auto inboxA = PeopleClient::decodeInbox(client.call("GET", "people/inbox", std::nullopt, a));
  ASSERT_EQ(inboxA.replies.size(), 1u);
  EXPECT_EQ(inboxA.replies[0].reply, base64URL(some));
  // The invited side may not delete the pairing, even after accepting it.
  EXPECT_TRUE(refused([&] { client.call("DELETE", "people/pair/" + id, std::nullopt, b); }));
  client.pairAction(id, "done", a);
  EXPECT_TRUE(people.pairings().empty());
}

TEST_F(FakeServerTest, AcksRemoveOnlyTheCallersMessages) {
  client.send(Bytes(5, 1), "bob@example.com", a);
  client.send(Bytes(5, 2), "cat@example.com", a);
  auto messagesC = PeopleClient::decodeInbox(client.call("GET", "people/inbox", std::nullopt, c));
  ASSERT_EQ(messagesC.messages.size(), 1u);
  // This is no refusal: the server ignores an id that is not the caller's, and the message stays.
  client.ack({messagesC.messages[0].id}, b);  // bob acknowledges cat's message
  EXPECT_EQ(people.messagesFor("cat@example.com").size(), 1u);
  client.ack({messagesC.messages[0].id}, c);
  EXPECT_TRUE(people.messagesFor("cat@example.com").empty());
  EXPECT_EQ(people.messagesFor("bob@example.com").size(), 1u);
  EXPECT_EQ(refusalOf([&] { client.send(Bytes(5, 1), "nobody@example.com", a); }).reason(),
            AccountRefusal::Reason::other);
}

TEST_F(FakeServerTest, DeviceAsksStayInTheirAccountAndMoveForwardOnly) {
  const Bytes key(32, 3);
  std::string id = client.ask(Bytes(32, 1), "Laptop", a);
  // Another account's ask is refused with other, the same reason an expired ask gives at the end
  // of this test.
  EXPECT_EQ(refusalOf([&] { client.answer(id, key, b); }).reason(), AccountRefusal::Reason::other);
  auto listedB = PeopleClient::decodeAsks(client.call("GET", "devices/asks", std::nullopt, b));
  EXPECT_TRUE(listedB.asks.empty());
  // Busy is the refusal for a step taken out of turn. The order is ask, answer, reveal, approve,
  // so reveal and approve fail straight after ask, and a second answer fails too.
  auto conflict = [&](const std::function<void()>& call) {
    return refusalOf(call).reason() == AccountRefusal::Reason::busy;
  };
  EXPECT_TRUE(conflict([&] { client.reveal(id, key, Bytes(16, 1), a); }));
  EXPECT_TRUE(conflict([&] { client.approve(id, key, a); }));
  client.answer(id, key, a);
  EXPECT_TRUE(conflict([&] { client.answer(id, key, a); }));
  client.reveal(id, key, Bytes(16, 1), a);
  client.approve(id, key, a);
  EXPECT_EQ(people.askState(id), "approved");
  // An approved ask is final and can no longer be denied.
  EXPECT_TRUE(conflict([&] { client.deny(id, a); }));
  // The new life also applies to asks already made, so this approved one is gone at once.
  people.setAskLife(std::chrono::milliseconds(0));
  EXPECT_EQ(refusalOf([&] { client.call("GET", "devices/ask/" + id, std::nullopt, a); }).reason(),
            AccountRefusal::Reason::other);
}

TEST_F(FakeServerTest, FailuresPerRouteAndUnknownTokens) {
  // The failure is used up by one request: the same call succeeds right after it.
  people.failRoute("GET", "people/inbox", 503, "busy");
  EXPECT_EQ(refusalOf([&] { client.call("GET", "people/inbox", std::nullopt, a); }).reason(),
            AccountRefusal::Reason::busy);
  client.call("GET", "people/inbox", std::nullopt, a);
  EXPECT_EQ(refusalOf([&] {
              client.call("GET", "people/inbox", std::nullopt, SecretString("stolen"));
            }).reason(),
            AccountRefusal::Reason::signedOut);
}

}  // namespace
}  // namespace drive
