// The one feedback draft against the fake account server: what is sent, the limit in
// user-perceived characters, the failures, and words typed while a send is under way.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/settings/FeedbackDraft.h"
#include "Brevanto/settings/VersionTexts.h"
#include "DriveCore/platform/HttpClient.h"
#include "nlohmann/json.hpp"
#include "signin/MemoryPreferences.h"
#include "support/FakeAccountServer.h"
#include "support/TempDir.h"
#include "support/TestSecretStore.h"

namespace {

using brevanto::settings::FeedbackDraft;
using Stage = FeedbackDraft::Stage;

// Requests run on threads of their own; their completions wait here for the test's main loop.
class FeedbackFixture : public ::testing::Test {
 protected:
  // The member initialisers below have already run when this body starts, so the server and the
  // HTTP client exist before the center is built on them.
  FeedbackFixture() { makeCenter(server->site()); }
  ~FeedbackFixture() override {
    // A std::thread destroyed while still joinable ends the process, and these threads touch the
    // mutex and the completion list, so they are joined before the members go. Completions that no
    // test ran are dropped with the list.
    for (auto& t : threads) t.join();
  }

  void makeCenter(const std::string& site) {
    brevanto::AccountCenter::Neighbours around;
    // Splits a request in two: the work runs at once on its own thread, while its completion is
    // merely queued. The draft therefore learns the outcome when the test calls finishOne(), and a
    // test can act in between.
    around.background = [this](std::function<void()> work, std::function<void()> done) {
      threads.emplace_back([this, work = std::move(work), done = std::move(done)] {
        work();
        // Taken after the work, so that a slow or held request does not block the others or
        // finishOne().
        std::lock_guard<std::mutex> lock(mutex);
        completions.push_back(done);
        arrived.notify_all();
      });
    };
    center = std::make_unique<brevanto::AccountCenter>(
        secrets, preferences,
        drive::AccountClient(site, drive::AccountClient::deviceHash("HW"), "laptop",
                             drive::AccountClient::transportOver(http)),
        std::move(around), brevanto::settings::appVersionText(),
        brevanto::settings::systemVersionText());
    draft.setCenter(FeedbackDraft::centerOf(*center));
    draft.setSupportAddress("help@example.com");
  }
  // Goes through the real exchange: asks for a code, reads back the one the fake server noted for
  // that address, and hands the verified result to the center. It runs directly on the test's
  // thread.
  void signIn() {
    const std::string address = "ann@example.com";
    center->client().sendCode(address);
    center->signedIn(center->client().verify(
                         address, drive::SecretString(std::string(server->codeSentTo(address)))),
                     brevanto::AccountCenter::Way::email);
  }
  // Runs the next completion on this thread, as the main loop would.
  void finishOne() {
    // Taken out under the lock but called after it is released, so request threads can queue their
    // completions while this one runs.
    std::function<void()> done;
    {
      std::unique_lock<std::mutex> lock(mutex);
      // The predicate covers a completion that arrived before the wait began as well as spurious
      // wake-ups. The time limit turns a lost completion into a failure instead of a hang. A
      // failed ASSERT leaves just this helper; the calling test goes on.
      ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(20), [&] { return !completions.empty(); }));
      done = completions.front();
      completions.erase(completions.begin());
    }
    done();
  }
  // Precondition: the server has received at least one feedback, since back() on an empty list is
  // undefined.
  nlohmann::json lastSent() const { return nlohmann::json::parse(server->feedback().back()); }

  // Held by pointer so that a test can take the server away half-way with reset().
  std::unique_ptr<testing_support::FakeAccountServer> server =
      std::make_unique<testing_support::FakeAccountServer>();
  std::shared_ptr<drive::HttpClient> http = std::make_shared<drive::HttpClient>();
  testing_support::TestSecretStore secrets;
  brevanto::MemoryPreferences preferences;
  std::unique_ptr<brevanto::AccountCenter> center;
  FeedbackDraft draft;
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::function<void()>> completions;
};

TEST_F(FeedbackFixture, SendsTheFourFieldsTrimmedWithRealVersions) {
  signIn();
  draft.setKind(FeedbackDraft::Kind::problem);
  draft.setText("\n\n  The upload stops at 99 %.\n ");
  ASSERT_TRUE(draft.canSend());
  draft.send();
  // The stage changes inside send() itself, before a completion has run, which is why the second
  // press below finds the draft already busy.
  EXPECT_EQ(draft.phase().stage, Stage::sending);
  EXPECT_FALSE(draft.canSend());
  draft.send();  // a second press while one is out does nothing
  finishOne();
  // Stops the test here if nothing arrived, because lastSent() reads the last element.
  ASSERT_EQ(server->feedback().size(), 1u);
  const auto sent = lastSent();
  EXPECT_EQ(sent["kind"], "problem");
  EXPECT_EQ(sent["text"], "The upload stops at 99 %.");
  const std::string app = sent["app"];
  EXPECT_EQ(app.find('?'), std::string::npos) << app;
  EXPECT_EQ(sent["system"], brevanto::settings::systemVersionText());
  // systemVersionText() falls back to "?", and the comparison above would hold for that too.
  EXPECT_NE(sent["system"], "?");
  EXPECT_EQ(draft.phase().stage, Stage::sent);
  // Nothing was typed meanwhile, so success empties the text and puts the kind back to idea.
  EXPECT_EQ(draft.text(), "");
  EXPECT_EQ(draft.kind(), FeedbackDraft::Kind::idea);
}

TEST_F(FeedbackFixture, TheLimitCountsWhatAPersonSeesAsCharacters) {
  // "e" with a combining acute, a family emoji of seven code points, a flag: one character each.
  for (const std::string& unit : {std::string("e\u0301"), std::string("\U0001F468\u200D\U0001F469\u200D\U0001F467"),
                                  std::string("\U0001F1E9\U0001F1EA"), std::string("a")}) {
    // The units differ widely in size: a flag is two code points and eight bytes of UTF-8, so 5000
    // flags are 10000 code points and 40000 bytes, yet count as 5000. A limit on bytes or code
    // points would refuse them.
    std::string text;
    for (int i = 0; i < 5000; ++i) text += unit;
    EXPECT_EQ(FeedbackDraft::graphemes(text), 5000u);
    draft.setText(text);
    EXPECT_TRUE(draft.canSend());
    draft.setText(text + unit);
    EXPECT_FALSE(draft.canSend());
  }
  // Over the limit though trimming would bring it under: still not.
  draft.setText(std::string(4999, 'a') + "  ");
  // 4999 letters and two spaces count as 5001, although 4999 would be sent: the limit looks at the
  // text as typed.
  EXPECT_FALSE(draft.canSend());
  // The last case holds a no-break space and an em space, so blankness has to cover Unicode spaces
  // and not just ASCII ones.
  for (const char* blank : {"", "   ", "\n\t \n", "\u00a0\u2003"}) {
    draft.setText(blank);
    EXPECT_FALSE(draft.canSend()) << blank;
  }
}

TEST_F(FeedbackFixture, SignedOutSendsNothingAndNamesTheSupportAddress) {
  draft.setText("Hello");
  draft.send();
  EXPECT_EQ(draft.phase(), (FeedbackDraft::Phase{Stage::failed,
                                                 "Sign in to send feedback, or write to help@example.com."}));
  EXPECT_EQ(draft.text(), "Hello");
  EXPECT_TRUE(server->feedback().empty());
  // The refusal happens inside send() without starting a request, so calling finishOne() here
  // would wait in vain.
  EXPECT_TRUE(threads.empty());
  signIn();
  // A failed draft can be sent again as it stands; the text kept above goes out without being
  // typed anew.
  draft.send();
  finishOne();
  EXPECT_EQ(draft.phase().stage, Stage::sent);
  EXPECT_EQ(server->feedback().size(), 1u);
}

TEST_F(FeedbackFixture, FailuresKeepTheTextAndSayWhy) {
  signIn();
  draft.setKind(FeedbackDraft::Kind::other);
  draft.setText("Kept");
  // Queued after signing in, because signing in talks to the same server. The reply carries both a
  // code and a message, and it is the message that reaches the draft's phase.
  server->queue({403, {{"Content-Type", "application/json"}},
                 R"({"error":"other","message":"Feedback is closed today."})"});
  draft.send();
  finishOne();
  EXPECT_EQ(draft.phase(), (FeedbackDraft::Phase{Stage::failed, "Feedback is closed today."}));
  EXPECT_EQ(draft.text(), "Kept");
  EXPECT_EQ(draft.kind(), FeedbackDraft::Kind::other);
  EXPECT_TRUE(draft.canSend());

  // The server gone: the no-connection text.
  const std::string site = server->site();
  // The center keeps the client it was given in makeCenter(), so the next send goes to an address
  // where the server no longer answers.
  server.reset();
  draft.send();
  finishOne();
  EXPECT_EQ(draft.phase(), (FeedbackDraft::Phase{Stage::failed, FeedbackDraft::noConnection}));
  EXPECT_EQ(draft.text(), "Kept");
}

TEST_F(FeedbackFixture, WordsTypedDuringASendStay) {
  signIn();
  draft.setKind(FeedbackDraft::Kind::problem);
  draft.setText("First part.");
  server->hold();
  draft.send();
  // Waits until the request has reached the server, so the words added next cannot be part of it.
  ASSERT_TRUE(server->waitForHeld(1));
  draft.setText(draft.text() + " And one more thing.");
  server->release();
  finishOne();
  EXPECT_EQ(lastSent()["text"], "First part.");
  EXPECT_EQ(draft.phase().stage, Stage::sent);
  // What was sent is still the beginning of the text, so that part is cut off: "First part. And
  // one more thing." loses "First part." and keeps the space after it. As words remain, the kind
  // stays too.
  EXPECT_EQ(draft.text(), " And one more thing.");
  EXPECT_EQ(draft.kind(), FeedbackDraft::Kind::problem);

  // Changed inside what was sent: nothing can tell the sent words apart, so all of it stays.
  draft.startAnother();
  draft.setText("Second.");
  server->hold();
  draft.send();
  ASSERT_TRUE(server->waitForHeld(1));
  // Differs from "Second." at the fourth letter, so the sent text is no longer the beginning of
  // the draft and nothing is cut.
  draft.setText("Secund.");
  server->release();
  finishOne();
  EXPECT_EQ(draft.text(), "Secund.");
}

TEST(FeedbackNote, NamesTheVersionsAndTheAddress) {
  // With no value as the first argument the note says "your address".
  EXPECT_EQ(brevanto::settings::feedbackNote(std::nullopt, "help@example.com", "Brevanto",
                                             "1.0.0 (12)", "Debian GNU/Linux 12"),
            "Sent to help@example.com with Brevanto 1.0.0 (12), Debian GNU/Linux 12 and your "
            "address, so we can reply. Nothing from your drive.");
  testing_support::TempDir dir;
  // Without PRETTY_NAME the text is NAME and VERSION_ID joined by a space; with it, PRETTY_NAME
  // wins over NAME. Quotes of either kind are removed, and a file without these keys gives "?".
  for (const auto& [text, expected] : std::vector<std::pair<std::string, std::string>>{
           {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "Debian GNU/Linux 12"},
           {"# comment\nPRETTY_NAME='Arch Linux'\nNAME=Arch\n", "Arch Linux"},
           {"", "?"}}) {
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // it is read; opening it again for the next case empties the file first.
    std::ofstream(dir.file("os-release")) << text;
    EXPECT_EQ(brevanto::settings::systemVersionText(dir.file("os-release")), expected);
  }
  EXPECT_EQ(brevanto::settings::systemVersionText(dir.file("missing")), "?");
}

}  // namespace
