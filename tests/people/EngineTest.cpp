// The people engine between people over the fake people server: pairing by code, direct and
// coded shares, file requests, stopping and forgetting, and what a broken or hostile peer
// cannot do to the book.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "DriveCore/account/AccountRefusal.h"
#include "DriveCore/keys/CryptoLabels.h"
#include "DriveCore/people/ShareCode.h"
#include "DriveCore/sharing/Base64.h"
#include "people/PeopleFixture.h"

namespace drive::people_testing {
namespace {

// Plays both ends of sharing between people, with engines that reach each other through the fake
// server. Nothing arrives by itself: one side acts, and the other learns of it when its poll()
// runs. A first share therefore needs a fixed order: Ann shares, Bob polls and enters the code,
// Ann polls to finish the pairing and send the links, and Bob polls to receive them. Tests that
// start later in the story use pair(), which leaves Ann and Bob known to each other. problemOf()
// returns the sentence of a ShareProblem and lets other exceptions through.
std::string problemOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ShareProblem& problem) {
    return problem.message();
  }
  return "(no problem)";
}

// A file that cannot be opened reads as empty text, so comparing before and after also notices a
// file that has newly appeared with content.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(PeopleFixture, PairingByCodeDeliversTheWaitingLinks) {
  auto a = ann();
  auto b = bob();
  // The spaces, the line break and the capitals are dropped from the address; the plain spelling
  // below finds the same pending entry.
  ShareOutcome first = a->engine.share(7, "  BOB@example.com\n");
  ASSERT_TRUE(first.code);
  // A second item for the same person waits under the same code; the same item again makes
  // nothing new.
  EXPECT_EQ(a->engine.share(8, "bob@example.com"), first);
  EXPECT_EQ(a->engine.share(7, "bob@example.com"), first);
  ASSERT_EQ(a->engine.pending().size(), 1u);
  EXPECT_EQ(a->engine.pending()[0].links.size(), 2u);
  // Three calls, two records: the repeated share of item 7 made none.
  EXPECT_EQ(a->shares->all().size(), 2u);
  EXPECT_EQ(people.pairings().size(), 1u);

  b->engine.poll();
  ASSERT_EQ(b->engine.waiting().size(), 1u);
  EXPECT_EQ(b->engine.waiting()[0].from, "ann@example.com");
  // The code goes in as it is shown to a person. Other tests pass it unformatted, and enter()
  // takes both.
  b->engine.enter(ShareCode::format(*first.code), b->engine.waiting()[0].id);
  EXPECT_TRUE(b->engine.waiting().empty());
  // Bob knows Ann and her key as soon as the code fits, before her engine has seen his reply.
  ASSERT_EQ(b->engine.people().size(), 1u);
  EXPECT_EQ(b->engine.people()[0].email, "ann@example.com");
  EXPECT_EQ(b->engine.people()[0].key, a->engine.identity().publicKey());

  // Finds Bob's reply, takes him into the book, ends the pairing on the server and sends the links
  // that waited.
  a->engine.poll();
  ASSERT_EQ(a->engine.people().size(), 1u);
  EXPECT_EQ(a->engine.people()[0].key, b->engine.identity().publicKey());
  EXPECT_TRUE(a->engine.pending().empty());
  EXPECT_TRUE(people.pairings().empty());
  // unsent is optional: no map and an empty map both mean that no link is left to send.
  EXPECT_TRUE(
      a->engine.book().unsent.value_or(std::map<std::string, std::vector<std::string>>{}).empty());

  b->engine.poll();
  ASSERT_EQ(b->engine.incoming().size(), 2u);
  ASSERT_EQ(b->received.size(), 2u);
  std::vector<ShareRecord> records = a->shares->all();
  // The links arrive in the order in which Ann made them, with the secrets that open them.
  EXPECT_EQ(b->engine.incoming()[0].item.id, records[0].id);
  EXPECT_EQ(b->engine.incoming()[0].item.secret, records[0].secret);
  EXPECT_EQ(b->engine.incoming()[0].from, "ann@example.com");
  EXPECT_EQ(b->engine.incoming()[0].fromName, "Ann Lee");
  EXPECT_TRUE(people.messagesFor("bob@example.com").empty());  // acknowledged

  // Now known: a further share goes straight to Bob.
  EXPECT_TRUE(a->engine.share(9, "bob@example.com").sent());
  b->engine.poll();
  EXPECT_EQ(b->engine.incoming().size(), 3u);
}

TEST_F(PeopleFixture, TypedCodesAreCheckedInOrder) {
  auto a = ann();
  auto b = bob();
  ShareOutcome outcome = a->engine.share(7, "bob@example.com");
  b->engine.poll();
  std::string id = b->engine.waiting().at(0).id;
  std::string wrong = "ABCD-EFGH-JK23";
  // The real code is random and could be the one chosen here; the other spelling then keeps this a
  // wrong code.
  if (ShareCode::normalise(wrong) == ShareCode::normalise(*outcome.code)) wrong = "ABCD-EFGH-JK24";
  // Eleven characters, so the form is refused before the code is tried against the ask.
  EXPECT_EQ(problemOf([&] { b->engine.enter("ABCD-EFGH-JK2", id); }),
            "A share code has 12 letters and digits. It has no 0, 1, I, L, O or U.");
  // Well formed but wrong, so this one gets as far as the comparison.
  EXPECT_EQ(problemOf([&] { b->engine.enter(wrong, id); }),
            "That is not the code. Check it with Ann Lee and try again.");
  EXPECT_EQ(problemOf([&] { b->engine.enter(*outcome.code, "nope"); }),
            "That is no longer waiting.");
  // Failed tries do not use up the ask; Bob can still enter the right code or decline.
  EXPECT_EQ(b->engine.waiting().size(), 1u);
  EXPECT_TRUE(b->engine.people().empty());
  b->engine.decline(id);
  EXPECT_TRUE(b->engine.waiting().empty());
  a->engine.poll();
  ASSERT_EQ(a->engine.pending().size(), 1u);
  // The declined entry stays in Ann's list so that she can see the answer, until a new share takes
  // its place.
  EXPECT_TRUE(a->engine.pending()[0].declined);
  EXPECT_TRUE(people.pairings().empty());  // withdrawn after the decline
  // A new share with the declined address starts a new pairing in its place.
  ShareOutcome again = a->engine.share(8, "bob@example.com");
  ASSERT_EQ(a->engine.pending().size(), 1u);
  EXPECT_FALSE(a->engine.pending()[0].declined);
  EXPECT_NE(again, outcome);

  auto signedOut = bob();
  signedOut->engine.setToken([] { return std::optional<SecretString>(); });
  // Both the code and the id are bad here, and still the sentence is about signing in: that check
  // comes first.
  EXPECT_EQ(problemOf([&] { signedOut->engine.enter("x", "nope"); }),
            "Sign in to share with people.");
  EXPECT_EQ(problemOf([&] { a->engine.share(7, "ann@example.com"); }), "That is your own address.");
  EXPECT_EQ(problemOf([&] { a->engine.share(7, "bob at example"); }),
            "That does not look like an email address.");
  EXPECT_EQ(problemOf([&] { a->engine.share(2, "cat@example.com"); }),
            "The whole drive cannot be shared. Share a folder in it.");
}

TEST_F(PeopleFixture, CodedSharesOpenWithTheirCode) {
  auto a = ann();
  auto b = bob();
  pair(*a, *b);
  // With this on, a share to somebody already paired carries a code too, and waits under locked on
  // the other side instead of going to incoming.
  a->engine.setAlwaysAsk(true);
  ShareOutcome coded = a->engine.share(11, "bob@example.com");
  ASSERT_TRUE(coded.code);
  std::string link = a->shares->all().back().id;
  EXPECT_EQ(a->engine.code(link), coded.code);
  b->engine.poll();
  ASSERT_EQ(b->engine.locked().size(), 1u);
  // Pairing may already have delivered something, so the test counts from here.
  const std::size_t before = b->received.size();
  // No share code has a 0 in it, so this one cannot match by chance.
  EXPECT_EQ(problemOf([&] { b->engine.unlock(link, "ABCD-EFGH-JK20"); }),
            "That is not the code. Check it with Ann Lee and try again.");
  b->engine.unlock(link, *coded.code);
  EXPECT_TRUE(b->engine.locked().empty());
  EXPECT_EQ(b->engine.incoming().back().item.id, link);
  EXPECT_EQ(b->received.size(), before + 1);
  // The entry's removal is remembered under a prefix for its kind: l: for a locked share, i: for
  // an incoming one and p: for a person.
  EXPECT_TRUE(b->engine.book().gone->count("l:" + link));
  EXPECT_EQ(problemOf([&] { b->engine.unlock(link, *coded.code); }), "That is no longer waiting.");
}

TEST_F(PeopleFixture, FileRequestsReachThePersonAndCountWhatWasSent) {
  auto a = ann();
  auto b = bob();
  pair(*a, *b);
  PeopleDate until = std::chrono::system_clock::now() + std::chrono::hours(48);
  EXPECT_TRUE(a->engine.ask("bob@example.com", "Tax papers", std::string(600, 'n'), until).sent());
  b->engine.poll();
  ASSERT_EQ(b->engine.asked().size(), 1u);
  IncomingRequest request = b->engine.asked()[0];
  EXPECT_EQ(request.item.name, "Tax papers");
  EXPECT_EQ(request.note->size(), 500u);  // cut on arrival, whatever the sender sent
  EXPECT_EQ(b->askedFor.size(), 1u);
  // The first and third calls count, the second does not: 3 + 3 gives 6 files and 1000 + 1000
  // gives 2000 bytes. The 5 bytes that came with no files are left out.
  b->engine.sent(3, 1000, request.item.id);
  b->engine.sent(0, 5, request.item.id);
  b->engine.sent(3, 1000, request.item.id);
  EXPECT_EQ(b->engine.asked()[0].sent, 6);
  EXPECT_EQ(b->engine.asked()[0].sentBytes, 2000u);
  EXPECT_EQ(problemOf([&] { a->engine.ask("bob@example.com", "Tax papers", {}, {}); }),
            "There is already a request called Tax papers.");
}

TEST_F(PeopleFixture, StoppingTellsThePersonAndForgettingClearsEverything) {
  auto a = ann();
  auto b = bob();
  pair(*a, *b);
  // pair() has left Ann with one link, which is the one stopped here.
  std::string link = a->shares->all().at(0).id;
  // Ann's record goes at once; Bob keeps his entry until his next poll brings the message.
  a->engine.stop(link);
  EXPECT_TRUE(a->shares->all().empty());
  b->engine.poll();
  EXPECT_TRUE(b->engine.incoming().empty());
  EXPECT_TRUE(b->engine.book().gone->count("i:" + link));

  a->engine.share(12, "bob@example.com");
  b->engine.poll();
  ASSERT_EQ(b->engine.incoming().size(), 1u);
  b->engine.forget("BOB@example.com");  // nobody of that address: only a tombstone
  b->engine.forget("Ann@Example.com");
  EXPECT_TRUE(b->engine.people().empty());
  EXPECT_TRUE(b->engine.incoming().empty());
  // The tombstone uses the lower-case address, whatever spelling was typed.
  EXPECT_TRUE(b->engine.book().gone->count("p:ann@example.com"));
  EXPECT_EQ(people.forgotten("bob@example.com").back(), "ann@example.com");

  // Forgetting works for the sharing side as well: the links made for Bob go together with him.
  a->engine.forget("bob@example.com");
  EXPECT_TRUE(a->shares->all().empty());
  EXPECT_TRUE(a->engine.people().empty());
}

TEST_F(PeopleFixture, FailuresLeaveNoRecordAndNoBookChange) {
  auto a = ann();
  std::string before = readFile(a->file());
  // The server turns the pairing down, so the share must take back whatever it had made for it,
  // and people.json must read as before.
  people.failRoute("POST", "people/pair", 503, "busy");
  EXPECT_THROW(a->engine.share(7, "bob@example.com"), AccountRefusal);
  EXPECT_TRUE(a->shares->all().empty());
  EXPECT_TRUE(a->engine.pending().empty());
  EXPECT_EQ(readFile(a->file()), before);
  // Now the failure lies in putting the link online, and again no record may stay.
  a->shares->failPublish = true;
  EXPECT_THROW(a->engine.share(7, "bob@example.com"), std::runtime_error);
  EXPECT_TRUE(a->shares->all().empty());
}

TEST_F(PeopleFixture, PeopleJsonIsPrivateSortedAndABrokenOneIsSetAside) {
  auto a = ann();
  a->engine.setAlwaysAsk(false);
  struct stat info {};
  ASSERT_EQ(::stat(a->file().c_str(), &info), 0);
  // The mask drops the file type bits. What remains must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The keys are in alphabetical order, and the optional parts gone and unsent are left out while
  // they are unset.
  EXPECT_EQ(readFile(a->file()),
            R"({"alwaysAsk":false,"codes":{},"incoming":[],"locked":[],"pending":[],"people":[]})");
  EXPECT_EQ(a->changes, 1);

  testing_support::TempDir folder;
  { std::ofstream(folder.file("people.json")) << R"({"people":[],"pending":[]})"; }
  FakeShares shares(std::make_shared<testing_support::MemoryStore>());
  // The shares live on the stack, so the pointer gets a deleter that does nothing. They are
  // declared before the engine and therefore outlive it.
  PeopleEngine engine(folder.file("people.json"), annKey, PeopleClient(account.site()),
                      std::shared_ptr<PeopleShares>(&shares, [](PeopleShares*) {}));
  EXPECT_TRUE(engine.people().empty());
  // The old text is valid JSON but lacks parts such as codes and incoming, so the engine started
  // with an empty book. Saving that book must not cost the user the old file.
  engine.save();
  int aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    // The end of the name varies, so the start alone is compared: rfind with position 0 matches
    // only there.
    if (entry.path().filename().string().rfind("people.json.damaged-", 0) == 0) {
      ++aside;
      EXPECT_EQ(readFile(entry.path()), R"({"people":[],"pending":[]})");
    }
  }
  EXPECT_EQ(aside, 1);
}

TEST_F(PeopleFixture, LinksThatCouldNotBeSentWaitForTheNextPoll) {
  auto a = ann();
  auto b = bob();
  ShareOutcome code = a->engine.share(7, "bob@example.com");
  a->engine.share(8, "bob@example.com");
  b->engine.poll();
  b->engine.enter(*code.code, b->engine.waiting().at(0).id);
  // Fails one request and no more. Of the two links Ann's poll sends, the first is turned down and
  // the second gets through.
  people.failRoute("POST", "people/send", 503, "busy");
  a->engine.poll();
  ASSERT_TRUE(a->engine.book().unsent);
  const std::vector<std::string> waiting = a->engine.book().unsent->at("bob@example.com");
  ASSERT_EQ(waiting.size(), 1u);
  // What waits is the id of the first link, kept under Bob's address.
  EXPECT_EQ(waiting[0], a->shares->all().at(0).id);
  b->engine.poll();
  EXPECT_EQ(b->engine.incoming().size(), 1u);
  // Bob is in the book by now, so this poll just sends what was left over.
  a->engine.poll();
  EXPECT_TRUE(a->engine.book().unsent->empty());
  b->engine.poll();
  EXPECT_EQ(b->engine.incoming().size(), 2u);
}

TEST_F(PeopleFixture, ARequestToSomebodyNewWaitsForTheCodeAndKeepsItsNoteAndEnd) {
  auto a = ann();
  auto b = bob();
  // The odd 123 milliseconds would be lost if the end were rounded to seconds on its way to Bob.
  const PeopleDate until = PeopleDate(std::chrono::milliseconds(1'900'000'000'123));
  ShareOutcome outcome = a->engine.ask("bob@example.com", "Photos", std::string("Holiday"), until);
  ASSERT_TRUE(outcome.code);
  // A link for the same person waits under the same code.
  EXPECT_EQ(a->engine.share(7, "bob@example.com"), outcome);
  b->engine.poll();
  b->engine.enter(*outcome.code, b->engine.waiting().at(0).id);
  a->engine.poll();
  b->engine.poll();
  ASSERT_EQ(b->engine.asked().size(), 1u);
  EXPECT_EQ(b->engine.asked()[0].note, "Holiday");
  EXPECT_EQ(b->engine.asked()[0].expires, until);
  EXPECT_EQ(b->engine.asked()[0].from, "ann@example.com");
  EXPECT_EQ(b->engine.incoming().size(), 1u);
}

TEST_F(PeopleFixture, StoppingWhileSignedOutChangesOnlyThisComputer) {
  auto a = ann();
  a->engine.share(7, "bob@example.com");
  a->engine.share(8, "bob@example.com");
  std::vector<ShareRecord> records = a->shares->all();
  a->engine.setToken([] { return std::optional<SecretString>(); });
  // Forgets the requests made by the two shares, so that the check below counts those of stop()
  // alone.
  account.clearRequests();
  a->engine.stop(records[0].id);
  ASSERT_EQ(a->engine.pending().size(), 1u);
  // The code stays while a link still waits under it; stopping the last link removes the entry.
  EXPECT_EQ(a->engine.pending()[0].links, std::vector<std::string>{records[1].id});
  a->engine.stop(records[1].id);
  EXPECT_TRUE(a->engine.pending().empty());
  EXPECT_TRUE(account.requests().empty());
  EXPECT_EQ(people.pairings().size(), 1u);  // nobody withdrew it
  // A record made without a person is not the people engine's to stop.
  a->engine.stop("unknown");
  EXPECT_TRUE(a->shares->all().empty());
}

TEST_F(PeopleFixture, JobsRunOneAtATimeInTheirOrder) {
  auto a = ann();
  account.hold();
  std::thread polling([&] { a->engine.poll(); });
  // Makes sure that the poll is already inside its request before the second thread starts, which
  // fixes the order of the two jobs.
  ASSERT_TRUE(account.waitForHeld(1));
  std::atomic<bool> shared{false};
  std::thread sharing([&] {
    a->engine.share(7, "bob@example.com");
    shared = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(shared);
  // The requests must be let go before the joins, or both threads would wait for ever.
  account.release();
  polling.join();
  sharing.join();
  EXPECT_TRUE(shared);
  std::vector<std::string> paths;
  for (const auto& request : account.requests()) paths.push_back(request.path);
  ASSERT_GE(paths.size(), 2u);
  EXPECT_EQ(paths[0], "/api/people/inbox");
  // The share's request is the last one. How many the poll makes before it is left open, so the
  // test looks at the two ends.
  EXPECT_EQ(paths.back(), "/api/people/pair");
}

}  // namespace
}  // namespace drive::people_testing
