// The new computer's ask model against the fake people server, with another computer of the
// account approving through its own device door; the test thread plays the main thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "Brevanto/people/DeviceAskModel.h"
#include "DriveCore/platform/HttpClient.h"
#include "people/ask/MainQueue.h"
#include "support/FakePeopleServer.h"

namespace brevanto {
namespace {

using drive::DeviceDoor;
using drive::DevicePass;
using drive::SecretString;
using testing_support::FakeAccountServer;
using testing_support::FakePeopleServer;
using Kind = DeviceAskModel::Step::Kind;

// Waits (at most 10 s) for what other threads do without telling the main queue.
bool eventually(const std::function<bool()>& done) {
  // Up to 1000 rounds of 10 ms. The condition is evaluated once more at the end, so it must be
  // harmless to repeat. The main queue is not run here; for anything that arrives through it, use
  // main->runUntil().
  for (int i = 0; i < 1000 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

class DeviceAskModelTest : public ::testing::Test {
 protected:
  DeviceAskModelTest() {
    people.addAccount({"token-ann", "A", "ann@example.com", std::nullopt, std::nullopt});
  }
  // Every client made here goes over the same HttpClient and to the same fake site, so the model
  // and the approving computer see one server.
  drive::PeopleClient client() {
    return drive::PeopleClient(account.site(), drive::AccountClient::transportOver(http));
  }
  std::unique_ptr<DeviceAskModel> model(std::optional<std::string> host = "Ann's laptop") {
    DeviceAskModel::Hooks hooks;
    // Holds a weak pointer to the queue instead of this, since a thread of the model may still
    // post when the fixture is gone. The task is then dropped.
    hooks.post = [queue = std::weak_ptr<MainQueue>(main)](std::function<void()> task) {
      if (auto live = queue.lock()) live->post(std::move(task));
    };
    // Reads the member at each call, so a test can sign the user out by resetting token before it
    // starts the model.
    hooks.token = [this] { return token; };
    hooks.hostName = [host] { return host; };
    hooks.changed = [this] { ++changes; };
    hooks.interval = std::chrono::milliseconds(20);
    return std::make_unique<DeviceAskModel>(client(), hooks);
  }
  // An open callback that keeps the pass and answers with `result`.
  DeviceAskModel::Open opener(std::optional<std::string> result) {
    // Answers at once, inside the callback. nullopt means the pass was accepted; a string is the
    // sentence the model then shows as its failure.
    return [this, result](const DevicePass& pass, DeviceAskModel::Done done) {
      received = pass;
      done(result);
    };
  }
  std::vector<std::string> requests(const std::string& method, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& r : account.requests())
      if (r.method == method && r.path.rfind(prefix, 0) == 0) out.push_back(r.path);
    return out;
  }

  // Declared before people, which keeps a reference to it.
  FakeAccountServer account;
  FakePeopleServer people{account};
  std::shared_ptr<drive::HttpClient> http = std::make_shared<drive::HttpClient>();
  // The model's threads may post after a test ends: they find the queue gone.
  std::shared_ptr<MainQueue> main = std::make_shared<MainQueue>();
  std::optional<SecretString> token = SecretString("token-ann");
  int changes = 0;
  std::optional<DevicePass> received;
  const DevicePass pass{SecretString("RECOVERY"), "Drive"};
};

TEST_F(DeviceAskModelTest, ShowsTheCodeAndHandsThePassToItsOwner) {
  auto m = model();
  m->start(opener(std::nullopt));
  // Another computer can list the ask only once the server has it, so this wait must come before
  // the first call to asks().
  ASSERT_TRUE(main->runUntil([&] { return m->hasOpenAsk(); }));
  EXPECT_EQ(m->step().kind, Kind::waiting);
  DeviceDoor other(client());
  ASSERT_EQ(other.asks(SecretString("token-ann")).size(), 1u);  // answers the ask
  // The code appears only after the other computer has answered. Until then the step stays at
  // waiting.
  ASSERT_TRUE(main->runUntil([&] { return m->step().kind == Kind::code; }));
  const std::string code = m->step().text;
  // Three digits, a space and three digits, as in the sample "123 456" of the last test.
  EXPECT_EQ(code.size(), 7u);
  // Listed a second time, now that the model shows its code, so that both sides can be compared.
  std::vector<drive::DeviceAsk> listed = other.asks(SecretString("token-ann"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "Ann's laptop");
  EXPECT_EQ(listed[0].code, code);  // the two computers show the same code
  other.approve(listed[0].id, pass, SecretString("token-ann"));
  // Waits for the step and the pass together, so the checks below do not depend on which of them
  // comes first.
  ASSERT_TRUE(main->runUntil([&] { return m->step().kind == Kind::opening && received; }));
  EXPECT_EQ(received, pass);
  EXPECT_FALSE(m->hasOpenAsk());
}

TEST_F(DeviceAskModelTest, EndsWithTheRightStep) {
  {
    // This block has to be first: it expects an empty request log, and the later blocks fill the
    // log of the same server.
    token.reset();
    auto m = model();
    m->start(opener(std::nullopt));
    ASSERT_TRUE(main->runUntil([&] { return m->step().kind == Kind::failed; }));
    EXPECT_EQ(m->step().text, DeviceAskModel::notSignedIn);
    EXPECT_TRUE(account.requests().empty());
    token = SecretString("token-ann");
  }
  {
    // Blocks below make asks on this server that must succeed, so they count on the failure not
    // lasting beyond this one.
    people.failRoute("POST", "devices/ask", 429, "slow-down");
    auto m = model();
    m->start(opener(std::nullopt));
    ASSERT_TRUE(main->runUntil([&] { return m->step().kind == Kind::failed; }));
    EXPECT_EQ(m->step().text, "The server refused that.");
  }
  {
    // Built by hand because model() ties the client to the fake site, while this case needs an
    // address where no server is expected to answer.
    DeviceAskModel::Hooks hooks;
    hooks.post = [queue = std::weak_ptr<MainQueue>(main)](std::function<void()> task) {
      if (auto live = queue.lock()) live->post(std::move(task));
    };
    hooks.token = [] { return std::optional<SecretString>("token-ann"); };
    DeviceAskModel unreachable(drive::PeopleClient("http://127.0.0.1:1"), hooks);
    unreachable.start(opener(std::nullopt));
    ASSERT_TRUE(main->runUntil([&] { return unreachable.step().kind == Kind::failed; }));
    EXPECT_EQ(unreachable.step().text, DeviceAskModel::noConnection);
  }
  {
    auto m = model(std::nullopt);
    // The sentence from the open callback must become the text of the failed step, even though the
    // approval itself went through.
    m->start(opener("A drive is already set up"));
    ASSERT_TRUE(main->runUntil([&] { return m->hasOpenAsk(); }));
    DeviceDoor other(client());
    // Called for its effect only: listing answers the ask, without which no code would appear.
    other.asks(SecretString("token-ann"));
    ASSERT_TRUE(main->runUntil([&] { return m->step().kind == Kind::code; }));
    auto listed = other.asks(SecretString("token-ann"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, DeviceAskModel::unnamedComputer);
    other.approve(listed[0].id, pass, SecretString("token-ann"));
    ASSERT_TRUE(main->runUntil([&] { return m->step().kind == Kind::failed; }));
    EXPECT_EQ(m->step().text, "A drive is already set up");
  }
  {
    auto m = model();
    m->start(opener(std::nullopt));
    ASSERT_TRUE(main->runUntil([&] { return m->hasOpenAsk(); }));
    // Shortened only after the ask is open, so that the model meets an ask that ran out and not
    // one that could not be made.
    people.setAskLife(std::chrono::milliseconds(0));
    ASSERT_TRUE(main->runUntil([&] { return m->step().kind == Kind::gone; }));
    EXPECT_FALSE(m->hasOpenAsk());
    people.setAskLife(std::chrono::minutes(10));
  }
}

TEST_F(DeviceAskModelTest, CancelAndStartAgainWithdrawTheOpenAsk) {
  auto m = model();
  m->start(opener(std::nullopt));
  ASSERT_TRUE(main->runUntil([&] { return m->hasOpenAsk(); }));
  const DeviceAskModel::Step before = m->step();
  m->cancel();
  // Cancelling leaves the step as it was; only the ask on the server is withdrawn.
  EXPECT_EQ(m->step(), before);
  // The withdrawal is sent without a word to the main queue, so the request log is watched
  // instead.
  ASSERT_TRUE(eventually([&] { return requests("DELETE", "/api/devices/ask/").size() == 1; }));

  m->start(opener(std::nullopt));
  ASSERT_TRUE(main->runUntil([&] { return m->hasOpenAsk(); }));
  m->start(opener(std::nullopt));  // the running ask is withdrawn, a new one made
  ASSERT_TRUE(main->runUntil([&] { return m->hasOpenAsk(); }));
  // One ask before the cancel and two after it make three. Only the first two are withdrawn, which
  // gives the two DELETE requests below; the third is still open when the test ends.
  EXPECT_EQ(requests("POST", "/api/devices/ask").size(), 3u);
  EXPECT_TRUE(eventually([&] { return requests("DELETE", "/api/devices/ask/").size() == 2; }));
}

// On its own: a running ask polls the server, which would make any request count here racy.
TEST_F(DeviceAskModelTest, ASampleAsksNothing) {
  // Made from a fixed step, with neither client nor hooks, so start() has to return without asking
  // and without touching the step.
  DeviceAskModel sample(DeviceAskModel::Step::of(Kind::code, "123 456"));
  sample.start(opener(std::nullopt));
  EXPECT_EQ(sample.step(), DeviceAskModel::Step::of(Kind::code, "123 456"));
  EXPECT_TRUE(account.requests().empty());
}

}  // namespace
}  // namespace brevanto
