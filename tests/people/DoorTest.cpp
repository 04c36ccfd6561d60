// The device door: a new computer and the computers of the same account over the fake
// people server, and what each side does with answers that do not fit.
#include <gtest/gtest.h>

#include "DriveCore/account/AccountRefusal.h"
#include "DriveCore/people/DeviceDoor.h"
#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/sharing/Base64.h"
#include "DriveCore/sharing/ShareManifest.h"
#include "support/FakePeopleServer.h"
#include "support/TempDir.h"

namespace drive {
namespace {

using testing_support::FakeAccountServer;
using testing_support::FakePeopleServer;
using Kind = DeviceDoor::Progress::Kind;

// The tests talk over real HTTP to the fake servers held here. Members are destroyed in reverse
// order, so the fixture lets go of its HTTP client before the servers stop.
class DoorFixture : public ::testing::Test {
 protected:
  DoorFixture() {
    people.addAccount({"token-ann", "A", "ann@example.com", std::nullopt, std::nullopt});
    people.addAccount({"token-bob", "B", "bob@example.com", std::nullopt, std::nullopt});
  }
  // Each call gives a new client, but they share one HttpClient. Doors built on them therefore
  // share a transport and no people state.
  PeopleClient client() { return PeopleClient(account.site(), AccountClient::transportOver(http)); }
  // Catches only ShareProblem, the kind with a message for the user. An AccountRefusal passes
  // through, which is why tests of server refusals use EXPECT_THROW instead.
  std::string problemOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const ShareProblem& problem) {
      return problem.message();
    }
    return "(none)";
  }

  FakeAccountServer account;
  FakePeopleServer people{account};
  std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>();
  const SecretString ann{"token-ann"}, bob{"token-bob"};
  const DevicePass pass{SecretString("RECOVERY-CODE"), "Drive"};
};

TEST_F(DoorFixture, ANewComputerGetsThePassOnceTheCodesMatch) {
  DeviceDoor asking(client()), first(client()), second(client());
  // An empty name is not sent on as it is: the listing below shows the ask as "A new device".
  DeviceDoor::Asking ask = asking.ask("", ann);
  EXPECT_EQ(asking.check(ask, ann).kind, Kind::waiting);
  EXPECT_TRUE(second.asks(bob).empty());  // another account sees nothing

  // Listing is more than a read: the door also answers the new ask with its own key. That makes
  // this the first computer's ask, and the entry has no code yet because the asker has not
  // revealed its key and nonce.
  std::vector<DeviceAsk> listed = first.asks(ann);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], (DeviceAsk{ask.id, "A new device", std::nullopt}));
  // The other computer of the account does not deny what the first one answered.
  EXPECT_TRUE(second.asks(ann).empty());
  // Approving is refused until the asker has revealed itself, since before that there is no code a
  // person could have compared.
  EXPECT_EQ(problemOf([&] { first.approve(ask.id, pass, ann); }), DeviceDoor::noLongerWaiting);

  // This check finds the answer, reveals the asker's key and nonce to the server and returns the
  // code. Checking again must show the same code, as a person may be reading it.
  DeviceDoor::Progress shown = asking.check(ask, ann);
  ASSERT_EQ(shown.kind, Kind::code);
  EXPECT_EQ(asking.check(ask, ann).code, shown.code);
  EXPECT_TRUE(second.asks(ann).empty());
  EXPECT_EQ(people.askState(ask.id), "revealed");
  // The first computer now finds the revealed values, checks them against the pledge and works out
  // the same code on its own.
  listed = first.asks(ann);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].code, shown.code);

  people.failRoute("POST", "devices/asks/" + ask.id + "/approve", 503, "busy");
  EXPECT_THROW(first.approve(ask.id, pass, ann), AccountRefusal);
  first.approve(ask.id, pass, ann);  // the entries stayed: approving again works
  // A successful approval removes the entry, so a second one is turned down, while the failed
  // attempt above left it in place.
  EXPECT_EQ(problemOf([&] { first.approve(ask.id, pass, ann); }), DeviceDoor::noLongerWaiting);
  DeviceDoor::Progress approved = asking.check(ask, ann);
  ASSERT_EQ(approved.kind, Kind::approved);
  EXPECT_EQ(approved.pass, pass);
}

// The computer that answered an ask restarts with a new door: it still knows the ask was its
// own and ends it, whether the new computer has revealed itself yet or not; a computer that
// did not answer it still leaves it alone.
TEST_F(DoorFixture, AComputerThatRestartedEndsTheAsksItAnswered) {
  for (bool revealedFirst : {false, true}) {
    SCOPED_TRACE(revealedFirst ? "revealed before the restart" : "answered only");
    testing_support::TempDir dir;
    // Each computer has its own answers file. What the file records is how a restarted door can
    // tell its own asks from those another computer answered.
    const std::string mine = dir.file("app/device-answers.json");
    const std::string theirs = dir.file("other/device-answers.json");
    DeviceDoor asking(client()), other(client(), theirs);
    DeviceDoor::Asking ask = asking.ask("Laptop", ann);
    {
      // The inner scope ends this door right after it has answered, as a restart would. Only the
      // file carries anything over to the door made later on the same path.
      DeviceDoor before(client(), mine);
      ASSERT_EQ(before.asks(ann).size(), 1u);
    }
    if (revealedFirst) {
      ASSERT_EQ(asking.check(ask, ann).kind, Kind::code);
    }
    // This door has a different file with no record of the ask, so it neither lists it nor changes
    // its state on the server.
    EXPECT_TRUE(other.asks(ann).empty());
    EXPECT_EQ(people.askState(ask.id), revealedFirst ? "revealed" : "answered");

    DeviceDoor after(client(), mine);
    EXPECT_TRUE(after.asks(ann).empty());
    EXPECT_EQ(people.askState(ask.id), "denied");
    EXPECT_EQ(asking.check(ask, ann).kind, Kind::denied);
  }
}

TEST_F(DoorFixture, DenyingAndWithdrawing) {
  DeviceDoor asking(client()), approving(client());
  DeviceDoor::Asking ask = asking.ask("Laptop", ann);
  ASSERT_EQ(approving.asks(ann).at(0).name, "Laptop");
  // The order matters here: this check reveals the new computer, and the listing after it picks up
  // the reveal, so the denial falls on an ask whose code is already showing.
  asking.check(ask, ann);
  approving.asks(ann);
  approving.deny(ask.id, ann);
  EXPECT_EQ(asking.check(ask, ann).kind, Kind::denied);

  DeviceDoor::Asking other = asking.ask("Desk", ann);
  asking.cancel(other, ann);
  // A withdrawn ask reads as gone and not as denied, so the asker can tell its own cancel from a
  // refusal on the other computer.
  EXPECT_EQ(asking.check(other, ann).kind, Kind::gone);
  EXPECT_TRUE(approving.asks(ann).empty());

  // The route is given without an id because the ask is made only on the next line. That request
  // is a POST, so it does not use up the failure meant for the GET.
  people.failRoute("GET", "devices/ask/", 503, "busy");
  DeviceDoor::Asking third = asking.ask("Desk", ann);
  EXPECT_THROW(asking.check(third, ann), AccountRefusal);  // a known reason is thrown
  people.setAskLife(std::chrono::milliseconds(0));
  EXPECT_EQ(asking.check(third, ann).kind, Kind::gone);  // ran out
}

// The asking side against answers a broken or hostile server gives.
TEST(DeviceDoorTest, AnswersThatDoNotFitTheAsk) {
  std::string answer;
  int status = 200;
  // The answer and status are captured by reference, so each row below can change what the next
  // check receives.
  PeopleClient client("https://p.example", [&](const HttpRequest& request) {
    // The reveal has to be tested first: it is a POST as well, and the general branch below would
    // answer it with a new id.
    if (request.method == "POST" && request.url.find("/reveal") != std::string::npos)
      return PeopleClient::Answer{{}, 204};
    if (request.method == "POST") return PeopleClient::Answer{bytesOf(R"({"id":"d1"})"), 201};
    return PeopleClient::Answer{bytesOf(answer), status};
  });
  DeviceDoor door(client);
  const SecretString token("t");
  const std::string key = base64URL(Bytes(32, 9));
  struct Case {
    const char* what;
    std::string answer;
    int status;
    Kind kind;
  };
  // The order of the rows matters, as they all run against one ask. The first six carry no usable
  // key. "Approved without box" brings the first good one, which the door answers by revealing
  // itself and then keeps. That is why the last row, with a different key, is denied. A `gone`
  // result does not end the ask here, so later rows still get through.
  const Case cases[] = {
      {"Asked in capitals", R"({"state":"Asked"})", 200, Kind::gone},
      {"unknown state", R"({"state":"lost"})", 200, Kind::gone},
      {"31-byte key", R"({"state":"answered","key":")" + base64URL(Bytes(31, 9)) + "\"}", 200,
       Kind::gone},
      {"no key", R"({"state":"revealed"})", 200, Kind::gone},
      {"unknown word", R"({"error":"what"})", 400, Kind::gone},
      {"unreadable", "<html>", 200, Kind::gone},
      {"approved without box", R"({"state":"approved","key":")" + key + "\"}", 200, Kind::code},
      {"box that does not open",
       R"({"state":"approved","key":")" + key + R"(","box":")" + base64URL(Bytes(60, 1)) + "\"}",
       200, Kind::denied},
      {"another answering key", R"({"state":"revealed","key":")" + base64URL(Bytes(32, 8)) + "\"}",
       200, Kind::denied},
  };
  DeviceDoor::Asking ask = door.ask("x", token);
  for (const Case& c : cases) {
    answer = c.answer;
    status = c.status;
    EXPECT_EQ(door.check(ask, token).kind, c.kind) << c.what;
  }
}

TEST(DeviceDoorTest, RevealedAsksThatFailTheirPledgeAreDenied) {
  std::vector<std::string> denied;
  std::string list;
  PeopleClient client("https://p.example", [&](const HttpRequest& request) {
    // A denial is noted and then falls through to the empty 204 at the end, because it is not a
    // GET.
    if (request.url.find("/deny") != std::string::npos) denied.push_back(request.url);
    if (request.method == "GET") return PeopleClient::Answer{bytesOf(list), 200};
    return PeopleClient::Answer{{}, 204};
  });
  DeviceDoor door(client);
  const SecretString token("t");
  DeviceApproval::Asker asker;
  // The pledge comes from a real asker, so the reveal further down can fail only because of its
  // shortened nonce.
  list =
      R"({"asks":[{"id":"d1","pledge":")" + base64URL(asker.pledge()) + R"(","state":"asked"}]})";
  ASSERT_EQ(door.asks(token).size(), 1u);
  // Revealed with a 15-byte nonce: denied and left out.
  Bytes shortNonce(asker.nonce().begin(), asker.nonce().end() - 1);
  list = R"({"asks":[{"id":"d1","pledge":")" + base64URL(asker.pledge()) +
         R"(","state":"revealed","key":")" + base64URL(asker.publicKey()) + R"(","nonce":")" +
         base64URL(shortNonce) + "\"}]}";
  EXPECT_TRUE(door.asks(token).empty());
  // The failed reveal must reach the server as exactly one denial; leaving the ask out of the list
  // is not enough.
  EXPECT_EQ(denied.size(), 1u);
  // A failed list changes nothing; an empty one forgets every ask.
  list = R"({"asks":[{"id":"d1","pledge":")" + base64URL(asker.pledge()) +
         R"(","state":"answered"}]})";
  EXPECT_EQ(door.asks(token).size(), 1u);
  list = "nonsense";
  // An unreadable list gives an empty result and throws nothing. The door keeps what it knows, so
  // the same ask is listed again when a good answer follows.
  EXPECT_TRUE(door.asks(token).empty());
  list = R"({"asks":[{"id":"d1","pledge":")" + base64URL(asker.pledge()) +
         R"(","state":"answered"}]})";
  EXPECT_EQ(door.asks(token).size(), 1u);
  list = R"({"asks":[]})";
  EXPECT_TRUE(door.asks(token).empty());
  list = R"({"asks":[{"id":"d1","pledge":")" + base64URL(asker.pledge()) +
         R"(","state":"answered"}]})";
  // The same answered ask was listed before the empty list and is not listed now. The door has
  // forgotten it, and so treats it as an ask that another computer answered.
  EXPECT_TRUE(door.asks(token).empty());
}

}  // namespace
}  // namespace drive
