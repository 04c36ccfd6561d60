// The approving computer's device centre against the fake people server, with a new
// computer of the same account asking through its own door; the test thread plays the main
// thread.
#include <gtest/gtest.h>

#include <thread>

#include "Brevanto/people/DeviceCenter.h"
#include "DriveCore/platform/HttpClient.h"
#include "people/ask/MainQueue.h"
#include "support/FakePeopleServer.h"

namespace brevanto {
namespace {

using drive::DeviceDoor;
using drive::DevicePass;
using drive::SecretString;

// Steps a DeviceCenter by hand: the tasks it posts land in a queue the test thread runs, and the
// delays it asks for are recorded instead of waited for. A test asks through a DeviceDoor on the
// same account, calls look() so the centre finds the ask, then types a code and reads the centre's
// public fields. A look counts as over once a new delay is recorded, so each step ends at a known
// point.
class DeviceCenterTest : public ::testing::Test {
 protected:
  DeviceCenterTest() {
    people.addAccount({"token-ann", "A", "ann@example.com", std::nullopt, std::nullopt});
  }
  drive::PeopleClient client() {
    return drive::PeopleClient(account.site(), drive::AccountClient::transportOver(http));
  }
  std::unique_ptr<DeviceCenter> center() {
    DeviceCenter::Hooks hooks;
    // Holds the queue weakly, so a task posted after the queue has gone is dropped.
    hooks.post = [queue = std::weak_ptr<MainQueue>(main)](std::function<void()> task) {
      if (auto live = queue.lock()) live->post(std::move(task));
    };
    hooks.schedule = [this](double seconds) { scheduled.push_back(seconds); };
    // Read at each call, so a test can sign the centre out by resetting the token.
    hooks.accountToken = [this] { return token; };
    hooks.pass = [] { return DevicePass(SecretString("RECOVERY"), "Drive"); };
    hooks.showPanel = [this] { ++panels; };
    hooks.notify = [this](const std::string& id, const std::string& title, const std::string&) {
      notices.push_back(id + " " + title);
    };
    return std::make_unique<DeviceCenter>(client(), hooks);
  }
  // One look, run to its end.
  void look(DeviceCenter& c) {
    // Counted before lookNow(), because without a token the delay is recorded inside that call and
    // a later count would already include it.
    std::size_t before = scheduled.size();
    c.lookNow();
    ASSERT_TRUE(main->runUntil([&] { return scheduled.size() > before; }));
  }

  testing_support::FakeAccountServer account;
  testing_support::FakePeopleServer people{account};
  std::shared_ptr<drive::HttpClient> http = std::make_shared<drive::HttpClient>();
  std::shared_ptr<MainQueue> main = std::make_shared<MainQueue>();
  std::optional<SecretString> token = SecretString("token-ann");
  std::vector<double> scheduled;
  std::vector<std::string> notices;
  int panels = 0;
  const SecretString ann{"token-ann"};
};

TEST_F(DeviceCenterTest, TypingKeepsSixAsciiDigitsAndCodesCompareAsDigits) {
  auto c = DeviceCenter::sample();
  struct Case {
    const char* text;
    const char* kept;
  };
  // Filtering comes before the cut to six, or "ab123456cd" would keep only four digits. U+0663 is
  // a digit but not an ASCII one, so it is dropped and five remain.
  const Case cases[] = {{"123 456", "123456"}, {"123-456", "123456"},    {"ab123456cd", "123456"},
                        {"1234567", "123456"}, {"12\u0663456", "12456"}, {"", ""}};
  for (const Case& k : cases) {
    c->update(k.text);
    EXPECT_EQ(c->typed, k.kept) << k.text;
  }
  EXPECT_TRUE(DeviceCenter::codesMatch("123456", "123 456"));
  EXPECT_FALSE(DeviceCenter::codesMatch("123457", "123 456"));
  // Equal digits are not enough: five or seven of them do not match even against themselves.
  EXPECT_FALSE(DeviceCenter::codesMatch("12345", "12 345"));
  EXPECT_FALSE(DeviceCenter::codesMatch("1234567", "1234567"));
}

TEST_F(DeviceCenterTest, ANewDeviceIsAllowedWithTheRightCode) {
  auto c = center();
  c->start();
  EXPECT_EQ(scheduled, std::vector<double>{DeviceCenter::soon});
  DeviceDoor newComputer(client());
  DeviceDoor::Asking ask = newComputer.ask("Laptop", ann);
  look(*c);
  ASSERT_TRUE(c->asking);
  EXPECT_FALSE(c->asking->code);
  EXPECT_EQ(panels, 1);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "device-" + ask.id + " \u201CLaptop\u201D wants to open your drive");
  EXPECT_EQ(scheduled.back(), DeviceCenter::soon);

  // The first look found an ask without a code. The centre sees one after the asking computer has
  // checked, so a second look follows.
  std::string code = newComputer.check(ask, ann).code;
  look(*c);
  ASSERT_TRUE(c->asking->code);
  EXPECT_EQ(*c->asking->code, code);
  EXPECT_EQ(panels, 1);  // already told

  // The test cannot know the code beforehand, so the wrong one is picked against it: 000000, or
  // 111111 when the code is 000 000.
  std::string wrong = code == "000 000" ? "111111" : "000000";
  c->update(wrong);
  EXPECT_TRUE(c->canAllow());
  c->allow();
  EXPECT_EQ(c->problem, "That is not the code on \u201CLaptop\u201D. 2 tries left.");
  EXPECT_FALSE(c->canAllow());
  c->update(wrong + "x");  // nothing kept changed: still wrong
  EXPECT_TRUE(c->wrong);
  c->update(code);
  EXPECT_FALSE(c->wrong);
  EXPECT_FALSE(c->problem);
  // The right code only starts the approval; working stays true until the answer has come back
  // through the queue.
  c->allow();
  EXPECT_TRUE(c->working);
  ASSERT_TRUE(main->runUntil([&] { return !c->working; }));
  EXPECT_EQ(c->allowed, "Laptop");
  EXPECT_FALSE(c->asking);
  DeviceDoor::Progress progress = newComputer.check(ask, ann);
  ASSERT_EQ(progress.kind, DeviceDoor::Progress::Kind::approved);
  EXPECT_EQ(progress.pass->volumeName, "Drive");
}

TEST_F(DeviceCenterTest, ThreeWrongCodesRefuseAndAVanishedAskRanOut) {
  auto c = center();
  DeviceDoor newComputer(client());
  DeviceDoor::Asking ask = newComputer.ask("Laptop", ann);
  look(*c);
  std::string code = newComputer.check(ask, ann).code;
  look(*c);
  std::string wrong = code == "000 000" ? "111111" : "000000";
  // After a miss canAllow() is off until the kept digits change, so the three tries alternate
  // between two codes that both differ from the real one.
  std::string wrong2 = code == "000 001" ? "111112" : "000001";
  c->update(wrong);
  c->allow();
  c->update(wrong2);
  c->allow();
  EXPECT_EQ(c->problem, "That is not the code on \u201CLaptop\u201D. 1 try left.");
  c->update(wrong);
  c->allow();
  ASSERT_TRUE(c->ended);
  EXPECT_EQ(*c->ended, (DeviceCenter::Ended{DeviceCenter::Ended::Kind::refused, "Laptop"}));
  // The centre shows the refusal at once, while the server may learn it later. Its state is polled
  // for up to 5 s (500 times 10 ms) without running the queue.
  for (int i = 0; i < 500 && people.askState(ask.id) != "denied"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(people.askState(ask.id), "denied");
  EXPECT_EQ(newComputer.check(ask, ann).kind, DeviceDoor::Progress::Kind::denied);

  c->dismiss();
  DeviceDoor::Asking second = newComputer.ask("Desk", ann);
  look(*c);
  ASSERT_TRUE(c->asking);
  EXPECT_EQ(c->asking->name, "Desk");
  // The three misses belonged to the first ask; the next one starts from zero.
  EXPECT_EQ(c->misses, 0);
  newComputer.cancel(second, ann);
  look(*c);
  EXPECT_FALSE(c->asking);
  EXPECT_EQ(c->ended, (DeviceCenter::Ended{DeviceCenter::Ended::Kind::ranOut, {}}));
  EXPECT_EQ(scheduled.back(), DeviceCenter::later);
}

TEST_F(DeviceCenterTest, NoTokenNoRequestAndSamplesSendNothing) {
  token.reset();
  auto c = center();
  c->lookNow();
  // No queue run is needed: without a token the delay is recorded during the call.
  EXPECT_EQ(scheduled, std::vector<double>{DeviceCenter::later});
  EXPECT_TRUE(account.requests().empty());

  auto s = DeviceCenter::sample();
  s->asking = drive::DeviceAsk{"d1", "Laptop", "123 456"};
  s->update("123456");
  // A sample finishes inside the call, so the result can be read straight away.
  s->allow();
  EXPECT_EQ(s->allowed, "Laptop");
  s->lookNow();
  EXPECT_TRUE(account.requests().empty());
}

}  // namespace
}  // namespace brevanto
