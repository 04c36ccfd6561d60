// The set-up's ask step end to end: a new computer of the account finds a drive in the
// account's storage, asks the account's other computers through the fake people server, one
// of them approves with the drive's recovery code, and the set-up opens the drive (catalog
// restored, configuration kept) and mounts it; the test thread plays the main thread.
#include <gtest/gtest.h>

#include "Brevanto/people/DeviceAskModel.h"
#include "Brevanto/people/DeviceCenter.h"
#include "Brevanto/setup/SetupAsking.h"
#include "DriveCore/config/DriveSecrets.h"
#include "people/ask/MainQueue.h"
#include "setup/SetupFixture.h"
#include "support/FakePeopleServer.h"

namespace brevanto {
namespace {

using Kind = DeviceAskModel::Step::Kind;

class SetupAskTest : public ::testing::Test, public testing_setup::SetupWorld {
 protected:
  // Signs in and lets the fake people server know the session's token.
  void signInBoth() {
    signIn();
    token = *center->session().read().token;
    people.addAccount({std::string(token.view()), center->account()->id, "ann@example.com",
                       std::nullopt, std::nullopt});
  }
  std::unique_ptr<DeviceAskModel> askModel() {
    DeviceAskModel::Hooks hooks;
    hooks.post = [queue = std::weak_ptr<MainQueue>(main)](std::function<void()> task) {
      if (auto live = queue.lock()) live->post(std::move(task));
    };
    hooks.token = [this] { return center->session().read().token; };
    hooks.hostName = [] { return std::optional<std::string>("Study"); };
    hooks.interval = std::chrono::milliseconds(20);
    return std::make_unique<DeviceAskModel>(drive::PeopleClient(site), hooks);
  }
  // The other computer: answers, waits for the code to be shown here, approves with `pass`.
  void approve(DeviceAskModel& ask, const drive::DevicePass& pass) {
    drive::DeviceDoor other{drive::PeopleClient(site)};
    ASSERT_EQ(other.asks(token).size(), 1u);
    ASSERT_TRUE(main->runUntil([&] { return ask.step().kind == Kind::code; }));
    auto listed = other.asks(token);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "Study");
    ASSERT_TRUE(DeviceCenter::codesMatch(ask.step().text, *listed[0].code));
    other.approve(listed[0].id, pass, token);
  }

  testing_support::FakePeopleServer people{server};
  std::shared_ptr<MainQueue> main = std::make_shared<MainQueue>();
  drive::SecretString token;
};

TEST_F(SetupAskTest, AnApprovedComputerOpensAndMountsTheDrive) {
  signInBoth();
  server.putObject("catalog/head", "x");
  drivesKey = drive::MasterKey::generate();
  auto ask = askModel();
  auto holder = std::make_shared<std::weak_ptr<SetupModel>>();
  SetupModel::Links l = links();
  askOtherComputers(l, *ask, holder);
  auto model = makeModel(std::move(l));
  *holder = model;
  model->started = true;
  model->createDrive();  // the storage holds a drive: asking starts at once
  ASSERT_EQ(model->step(), "ask");
  ASSERT_TRUE(main->runUntil([&] { return ask->hasOpenAsk(); }));

  approve(*ask, drive::DevicePass(drivesKey->recoveryCode(), "Work"));
  ASSERT_TRUE(main->runUntil([&] { return !closed.empty(); }));
  EXPECT_EQ(ask->step().kind, Kind::opening);
  ASSERT_TRUE(manager->config());
  EXPECT_EQ(manager->config()->volumeName, "Work");
  EXPECT_EQ(restores, 1);
  EXPECT_TRUE(manager->mounted());
  EXPECT_EQ(shown, std::vector<std::filesystem::path>{manager->mountPoint()});
  EXPECT_EQ(closed, std::vector<std::string>{"setup"});
  EXPECT_EQ(drive::DriveSecrets(*secrets, manager->config()->driveID).masterKey(), *drivesKey);
}

TEST_F(SetupAskTest, AWrongKeyFailsInTheAskViewLeavingNothingAndTheCodeWayCancels) {
  signInBoth();
  server.putObject("catalog/head", "x");
  drivesKey = drive::MasterKey::generate();
  auto ask = askModel();
  auto holder = std::make_shared<std::weak_ptr<SetupModel>>();
  SetupModel::Links l = links();
  askOtherComputers(l, *ask, holder);
  auto model = makeModel(std::move(l));
  *holder = model;
  model->started = true;
  model->createDrive();
  ASSERT_TRUE(main->runUntil([&] { return ask->hasOpenAsk(); }));

  // A key that does not open this storage's catalog.
  approve(*ask, drive::DevicePass(drive::MasterKey::generate().recoveryCode(), "Work"));
  ASSERT_TRUE(main->runUntil([&] { return ask->step().kind == Kind::failed; }));
  EXPECT_EQ(ask->step().text, "That recovery code does not match this storage.");
  EXPECT_FALSE(manager->config());
  EXPECT_TRUE(closed.empty());
  EXPECT_FALSE(manager->mounted());

  // "Ask Again", then the recovery code's way: the open ask is withdrawn, "open" shows.
  model->askOtherMac();
  EXPECT_EQ(model->step(), "ask");
  ASSERT_TRUE(main->runUntil([&] { return ask->hasOpenAsk(); }));
  model->useRecoveryCode();
  EXPECT_FALSE(ask->hasOpenAsk());
  EXPECT_EQ(model->step(), "open");
}

}  // namespace
}  // namespace brevanto
