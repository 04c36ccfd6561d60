// An account centre over the fake account server on loopback, and the queue of tasks that the
// models post for the main thread to run after the current event. The centre's requests wait
// in the same queue, each with its completion.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Brevanto/account/AccountCenter.h"
#include "DriveCore/platform/HttpClient.h"
#include "signin/MemoryPreferences.h"
#include "support/FakeAccountServer.h"
#include "support/TestSecretStore.h"

namespace testing_signin {

class AccountFixture : public ::testing::Test {
 protected:
  AccountFixture()
      : center(std::make_unique<brevanto::AccountCenter>(
            secrets, preferences,
            drive::AccountClient(server.site(), drive::AccountClient::deviceHash("HW"), "laptop",
                                 drive::AccountClient::transportOver(http)),
            neighbours())) {}

  brevanto::AccountCenter::Neighbours neighbours() {
    brevanto::AccountCenter::Neighbours around;
    around.background = [this](std::function<void()> work, std::function<void()> done) {
      tasks.push_back([work = std::move(work), done = std::move(done)] {
        work();
        done();
      });
    };
    return around;
  }

  // Signs in by the code the server mailed to `address`.
  void signIn(const std::string& address = "ann@example.com") {
    center->client().sendCode(address);
    center->signedIn(center->client().verify(
                         address, drive::SecretString(std::string(server.codeSentTo(address)))),
                     brevanto::AccountCenter::Way::email);
  }
  std::function<void(std::function<void()>)> post() {
    return [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
  }
  // Runs the queue until it is empty: a task may queue the next.
  void runTasks() {
    while (!tasks.empty()) {
      auto pending = std::move(tasks);
      tasks.clear();
      for (auto& task : pending) task();
    }
  }

  testing_support::FakeAccountServer server;
  std::shared_ptr<drive::HttpClient> http = std::make_shared<drive::HttpClient>();
  testing_support::TestSecretStore secrets;
  brevanto::MemoryPreferences preferences;
  std::unique_ptr<brevanto::AccountCenter> center;
  std::vector<std::function<void()>> tasks;
};

}  // namespace testing_signin
