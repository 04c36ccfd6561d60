// The sign-in pages' model against the fake account server on loopback.
#include <gtest/gtest.h>

#include <memory>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/account/SignInModel.h"
#include "signin/AccountFixture.h"

namespace brevanto {
namespace {

using Step = SignInModel::Step;
// Takes the sign-in model from the address through the mailed code to the name page and the ready
// step. Work posted by the model waits in `tasks` until runTasks(), so a test can check what a
// call changes at once and what only the server's answer changes. The pause hook records its
// length instead of sleeping and can run a test's own code in the middle of it. Most tests begin
// with toCodePage(), which leaves the model waiting for a code.
const char kAddress[] = "ann@example.com";

class SignInModelTest : public testing_signin::AccountFixture {
 protected:
  SignInModelTest() {
    SignInModel::Hooks hooks;
    hooks.post = post();
    hooks.pause = [this](std::chrono::nanoseconds length) {
      pauses.push_back(length);
      // Most tests leave this unset, and calling an empty std::function would throw.
      if (duringPause) duringPause();
    };
    hooks.fullUserName = [] { return std::string("Ann Lee"); };
    model = std::make_unique<SignInModel>(*center, hooks);
  }
  void toCodePage() {
    model->email = std::string("  ") + kAddress + "\t";
    model->sendCode(false);
    EXPECT_TRUE(model->working());  // the request waits in the queue
    runTasks();
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(model->step(), Step::code);
  }

  std::unique_ptr<SignInModel> model;
  std::vector<std::chrono::nanoseconds> pauses;
  std::function<void()> duringPause;
};

TEST_F(SignInModelTest, SendsTheCodeToTheTrimmedAddress) {
  // A blank address is ignored without a request. The malformed one below does get a problem line,
  // but only once the queue has run.
  model->email = " \t ";
  model->sendCode(false);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(model->step(), Step::signIn);

  model->email = "not an address";
  model->sendCode(false);
  runTasks();
  EXPECT_EQ(model->problem(), "That address does not look right.");
  EXPECT_FALSE(model->working());

  toCodePage();
  EXPECT_EQ(model->email, std::string("  ") + kAddress + "\t");  // the field keeps what was typed
  EXPECT_EQ(model->problem(), std::nullopt);
  EXPECT_EQ(model->notice(), std::nullopt);  // a first send shows no notice
  EXPECT_EQ(server.codeSentTo(kAddress), "123456");

  model->enterCode("12");
  // True asks for another code from the code page: the digits typed so far are cleared and a
  // notice appears, unlike after a first send.
  model->sendCode(true);
  runTasks();
  EXPECT_EQ(model->notice(), "A new code is on its way.");
  EXPECT_EQ(model->code(), "");
}

TEST_F(SignInModelTest, CleansTypedAndPastedCodes) {
  toCodePage();
  struct Case {
    const char* typed;
    const char* code;
    bool clearsLines;
    bool startsCheck;
  };
  // Text that is already clean replaces the code, clears the problem line and, at six digits,
  // starts the check. Text that had to be cleaned only sets the code: "1234567" is cut to 123456,
  // yet the line stays and no check is queued.
  const Case cases[] = {
      {"12a3", "123", false, false},
      {"123", "123", true, false},
      {"1234567", "123456", false, false},
      {"123 456", "123456", false, false},
      {"\uFF11\uFF12\uFF13", "\uFF11\uFF12\uFF13", true, false},  // full-width digits stay
      {"\u0661\u0662\u0663\u0664\u0665\u0666", "\u0661\u0662\u0663\u0664\u0665\u0666", true,
       true},  // Arabic-Indic digits count
      {"654321", "654321", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    model->changeEmail();
    model->sendCode(false);
    model->enterCode("000000");  // a wrong code leaves a problem line to clear
    runTasks();
    // Without a problem line to begin with, the clearsLines check below would prove nothing.
    ASSERT_TRUE(model->problem());
    model->enterCode(c.typed);
    EXPECT_EQ(model->code(), c.code);
    EXPECT_EQ(!model->problem().has_value(), c.clearsLines);
    EXPECT_EQ(tasks.size(), c.startsCheck ? 1u : 0u);
    // Drops a queued check without running it, so that the next case counts only its own work.
    tasks.clear();
  }
}

TEST_F(SignInModelTest, RefusedCodesAreCountedAndShown) {
  toCodePage();
  model->enterCode("000000");
  runTasks();
  EXPECT_EQ(model->code(), "");
  EXPECT_EQ(model->misses(), 1);
  EXPECT_EQ(model->problem(), "That code is not right.");
  EXPECT_EQ(model->step(), Step::code);

  // The right code is refused as well once it has expired, and it counts as a miss like a wrong
  // one.
  server.expireCode(kAddress);
  model->enterCode("123456");
  runTasks();
  EXPECT_EQ(model->misses(), 2);
  EXPECT_EQ(model->problem(), "That code has expired. Send a new one.");

  model->changeEmail();
  EXPECT_EQ(model->step(), Step::signIn);
  EXPECT_EQ(model->email, std::string("  ") + kAddress + "\t");
  // Changing the address does not reset the count.
  EXPECT_EQ(model->misses(), 2);
  EXPECT_FALSE(center->hasToken());
}

// The check of a typed code runs after the view's call that typed it: the view is told when
// the boxes turn green (before the pause) and when the check is over, right or wrong.
TEST_F(SignInModelTest, ACheckRunLaterTellsTheViewAtThePauseAndAtTheEnd) {
  std::vector<std::string> told;
  SignInModel::Hooks hooks;
  hooks.post = post();
  hooks.pause = [&](std::chrono::nanoseconds) { told.push_back("pause"); };
  // Writes down the state the view would find at the moment it is told, so the order of the
  // changes can be compared as text.
  hooks.changed = [&] {
    told.push_back(std::string(model->accepted() ? "accepted" : "not accepted") +
                   (model->working() ? ", working" : "") +
                   (model->step() == Step::name ? ", name page" : ""));
  };
  model = std::make_unique<SignInModel>(*center, hooks);
  toCodePage();
  EXPECT_EQ(told, std::vector<std::string>{"not accepted"});  // the code was sent
  told.clear();
  model->enterCode("000000");
  // Typing alone reports nothing, as the check is still in the queue.
  EXPECT_TRUE(told.empty());
  runTasks();
  EXPECT_EQ(told, std::vector<std::string>{"not accepted"});
  told.clear();
  model->enterCode("123456");
  runTasks();
  EXPECT_EQ(told, (std::vector<std::string>{"accepted, working", "pause", "accepted, name page"}));
}

TEST_F(SignInModelTest, AGoodCodeSignsInAndPausesBeforeTheNamePage) {
  toCodePage();
  // Runs inside runTasks(), in the middle of the check: the session already exists, but the page
  // has not moved on yet.
  duringPause = [this] {
    EXPECT_TRUE(model->accepted());
    EXPECT_TRUE(model->working());
    EXPECT_TRUE(center->isSignedIn());
    model->enterCode("123456");  // a complete code during the pause starts no check
    model->sendCode(true);       // nor does anything else
  };
  model->enterCode("123456");
  runTasks();
  EXPECT_TRUE(tasks.empty());
  // Exactly one pause of 1.2 seconds, so the code entered during it did not start a second check.
  EXPECT_EQ(pauses, std::vector<std::chrono::nanoseconds>{std::chrono::nanoseconds(1'200'000'000)});
  EXPECT_EQ(model->step(), Step::name);  // the new account needs a name
  EXPECT_EQ(model->name, "Ann Lee");
  EXPECT_EQ(preferences.values.at("AccountWay"), "email");

  // A blank name is not saved, and the page stays.
  model->name = " \t";
  model->saveName();
  EXPECT_EQ(model->step(), Step::name);
  model->name = "  Ann  ";
  model->saveName();
  EXPECT_EQ(model->step(), Step::name);  // until the server has the name
  runTasks();
  EXPECT_EQ(model->step(), Step::ready);
  EXPECT_EQ(center->account()->name, "Ann");
  // The server gets the trimmed name, while the field keeps what was typed.
  EXPECT_EQ(model->name, "  Ann  ");
  EXPECT_EQ(model->signedInLine(), "Signed in as Ann");
}

TEST_F(SignInModelTest, ANameAlreadyTypedIsKept) {
  toCodePage();
  model->name = "Annie";
  model->enterCode("123456");
  runTasks();
  // The system's "Ann Lee" is only a suggestion and does not replace a name that is already there.
  EXPECT_EQ(model->name, "Annie");
}

TEST_F(SignInModelTest, ASessionThatCannotBeSavedIsShown) {
  toCodePage();
  secrets.failOn("save", "account-session", -25299);
  model->enterCode("123456");
  runTasks();
  EXPECT_FALSE(model->accepted());
  // The code was right and only storing the session failed, so the digits stay and no miss is
  // counted.
  EXPECT_EQ(model->code(), "123456");
  EXPECT_EQ(model->misses(), 0);
  ASSERT_TRUE(model->problem());
  EXPECT_FALSE(model->working());
}

TEST_F(SignInModelTest, NoConnectionReadsAsSuch) {
  // Port 1 on loopback: nothing listens there.
  AccountCenter offline(secrets, preferences,
                        drive::AccountClient("http://127.0.0.1:1", "device", "laptop",
                                             drive::AccountClient::transportOver(http)));
  SignInModel model(offline);
  model.email = kAddress;
  // This model has no post hook, so the request runs inside the call and its result can be checked
  // without runTasks().
  model.sendCode(false);
  EXPECT_EQ(model.problem(), "No connection. Check the internet and try again.");
  EXPECT_EQ(model.step(), Step::signIn);
}

TEST_F(SignInModelTest, PreviewsReachNoServer) {
  model->preview = true;
  model->email = kAddress;
  model->sendCode(false);
  model->name = "Ann";
  model->saveName();
  // Reached without runTasks(): a preview moves through the steps directly.
  EXPECT_EQ(model->step(), Step::ready);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SignInModelTest, TheSignedInLine) {
  drive::Account account;
  account.id = "a";
  account.email = kAddress;
  // No name is set in this account. The email line then shows the address instead, while the
  // Google line ends after "as ".
  center->signedIn(drive::SignedIn{"session-token", account, true}, AccountCenter::Way::google);
  EXPECT_EQ(model->signedInLine(), "Signed in with Google as ");
  center->signedIn(drive::SignedIn{"session-token", account, true}, AccountCenter::Way::email);
  EXPECT_EQ(model->signedInLine(), std::string("Signed in as ") + kAddress);
}

}  // namespace
}  // namespace brevanto
