// What arrives in the inbox and must not change the book: replies that do not fit their
// code, a reply from another address than the one invited (which ends the pairing), messages
// from strangers, messages of another version or with ids that are no share ids, one person's
// message in place of another's; and a message sealed to a key this computer learns only from
// the user's other computer.
#include <gtest/gtest.h>

#include "DriveCore/keys/CryptoLabels.h"
#include "DriveCore/people/PeopleCrypto.h"
#include "DriveCore/sharing/Base64.h"
#include "people/PeopleFixture.h"

namespace drive::people_testing {
namespace {

class InboxFixture : public PeopleFixture {
 protected:
  PeopleClient client{account.site(), AccountClient::transportOver(std::make_shared<HttpClient>())};

  // Bob answers Ann's pairing ask with a card of his making.
  void answerAsBob(const std::string& code, const std::string& cardEmail, bool replyLabel) {
    auto inbox = PeopleClient::decodeInbox(
        client.call("GET", "people/inbox", std::nullopt, SecretString("token-bob")));
    ASSERT_EQ(inbox.asks.size(), 1u);
    Bytes salt = *dataFromBase64URL(inbox.asks[0].salt);
    auto key = pairKey(code, salt);
    ASSERT_TRUE(key);
    std::optional<PairCard> hello =
        openPairCard(*dataFromBase64URL(inbox.asks[0].hello), *key, pairHelloLabel());
    std::string nonce = hello ? hello->nonce : base64URL(Bytes(16, 0));
    PairCard card{1, cardEmail, "Bob", base64URL(PersonIdentity(bobKey).publicKey()), nonce};
    Bytes sealed = sealPairCard(card, *key, replyLabel ? pairReplyLabel() : pairHelloLabel());
    client.accept(inbox.asks[0].id, sealed, SecretString("token-bob"));
  }

  // A message from Ann's key to Bob's account, sealed as Ann's engine would.
  void sendAsAnn(const PersonMessage& message) {
    Bytes box =
        PersonIdentity(annKey).seal(bytesOf(encodePersonMessage(message)),
                                    PersonIdentity(bobKey).publicKey(), labels::kMessagePurpose);
    client.send(box, "bob@example.com", SecretString("token-ann"));
  }
};

TEST_F(InboxFixture, RepliesThatDoNotFitTheirCodeAreSentBack) {
  auto a = ann();
  ShareOutcome outcome = a->engine.share(7, "bob@example.com");
  struct Case {
    const char* what;
    std::string code;
    std::string email;
    bool replyLabel;
  };
  const Case cases[] = {
      {"another code", "ABCD-EFGH-JK23", "bob@example.com", true},
      {"the hello label", *outcome.code, "bob@example.com", false},
  };
  for (const Case& c : cases) {
    answerAsBob(c.code, c.email, c.replyLabel);
    a->engine.poll();
    EXPECT_TRUE(a->engine.people().empty()) << c.what;
    ASSERT_EQ(a->engine.pending().size(), 1u) << c.what;
    // Sent back: Bob sees the ask again.
    EXPECT_EQ(people.pairings().size(), 1u) << c.what;
  }
  // The address key decides, not the spelling.
  answerAsBob(*outcome.code, "BOB@example.com", true);
  a->engine.poll();
  ASSERT_EQ(a->engine.people().size(), 1u);
  EXPECT_EQ(a->engine.people()[0].email, "bob@example.com");
}

// Ann invites Bob's second address; Bob's computer answers with the address of his account.
TEST_F(InboxFixture, AReplyFromAnotherAddressEndsThePairingOnBothSides) {
  auto a = ann();
  auto b = bob();
  ShareOutcome outcome = a->engine.share(7, "Robert@example.org");
  b->engine.poll();
  b->engine.enter(*outcome.code, b->engine.waiting().at(0).id);
  a->engine.poll();
  const std::string sentence =
      "That request says it is from bob@example.com, but it came from robert@example.org. It "
      "was not accepted.";
  EXPECT_EQ(a->refused, std::vector<std::string>{sentence});
  EXPECT_TRUE(a->engine.people().empty());
  ASSERT_EQ(a->engine.pending().size(), 1u);
  EXPECT_TRUE(a->engine.pending()[0].declined);
  EXPECT_EQ(a->engine.pending()[0].answeredBy, "bob@example.com");
  EXPECT_TRUE(people.pairings().empty());  // nothing is sent back for another try
  b->engine.poll();
  EXPECT_TRUE(b->engine.waiting().empty());
  EXPECT_EQ(b->refused, std::vector<std::string>{sentence});
  // Told once on each side; the ended code survives a restart.
  a->engine.poll();
  b->engine.poll();
  EXPECT_EQ(a->refused.size() + b->refused.size(), 2u);
  const PendingCode reloaded = PeopleEngine(a->file(), annKey, client, a->shares).pending().at(0);
  EXPECT_TRUE(reloaded.declined);
  EXPECT_EQ(reloaded.answeredBy, "bob@example.com");
  // Sharing with the address again starts a new pairing.
  EXPECT_NE(a->engine.share(8, "robert@example.org").code, outcome.code);
}

TEST_F(InboxFixture, StrangersWaitAWeekAndBrokenMessagesChangeNothing) {
  auto b = bob();
  const double now = millisecondsOf(std::chrono::system_clock::now());
  const double day = 86'400'000;
  people.deliver("cat@example.com", "bob@example.com", "AAAA", now - 6 * day);
  people.deliver("cat@example.com", "bob@example.com", "AAAA", now - 8 * day);
  b->engine.poll();
  ASSERT_EQ(people.messagesFor("bob@example.com").size(), 1u);
  EXPECT_EQ(people.messagesFor("bob@example.com")[0].created, now - 6 * day);
  // Each poll syncs the book early for the stranger, though no sync is due.
  auto* store = dynamic_cast<testing_support::MemoryStore*>(&b->shares->store());
  store->resetCounts();
  b->engine.poll();
  EXPECT_EQ(store->count(testing_support::MemoryStore::Op::getTagged), 1u);

  auto a = ann();
  pair(*a, *b);
  const PeopleBook before = b->engine.book();
  const int changes = b->changes;
  PersonMessage v2;
  v2.v = 2;
  v2.item = SharedItem{"abcdefghij", SecretBytes(16, 1), Bytes(16, 2), "x", false};
  sendAsAnn(v2);
  PersonMessage badID;
  badID.item = SharedItem{"../../etc", SecretBytes(16, 1), Bytes(16, 2), "x", false};
  sendAsAnn(badID);
  PersonMessage codedWithoutSalt;
  codedWithoutSalt.kind = PersonMessage::Kind::coded;
  codedWithoutSalt.id = "abcdefghij";
  codedWithoutSalt.box = Bytes(40, 1);
  sendAsAnn(codedWithoutSalt);
  client.send(Bytes(70, 3), "bob@example.com", SecretString("token-ann"));  // does not open
  b->engine.poll();
  EXPECT_TRUE(people.messagesFor("bob@example.com").size() <= 1u);  // the stranger's may stay
  EXPECT_EQ(b->engine.book().incoming, before.incoming);
  EXPECT_EQ(b->engine.book().locked, before.locked);
  EXPECT_EQ(b->changes, changes);
}

TEST_F(InboxFixture, NobodyReplacesOrRemovesAnothersShare) {
  auto a = ann();
  auto b = bob();
  auto c = cat();
  pair(*a, *b);
  ShareOutcome catCode = c->engine.share(5, "bob@example.com");
  b->engine.poll();
  b->engine.enter(*catCode.code, b->engine.waiting().at(0).id);
  c->engine.poll();
  b->engine.poll();
  ASSERT_EQ(b->engine.incoming().size(), 2u);
  const IncomingShare annShare = b->engine.incoming()[0];
  ASSERT_EQ(annShare.from, "ann@example.com");

  // Cat sends a share and an unshare under the id of Ann's share.
  PersonIdentity catIdentity(catKey);
  auto sendAsCat = [&](const PersonMessage& m) {
    client.send(catIdentity.seal(bytesOf(encodePersonMessage(m)),
                                 PersonIdentity(bobKey).publicKey(), labels::kMessagePurpose),
                "bob@example.com", SecretString("token-cat"));
  };
  PersonMessage share;
  share.item = SharedItem{annShare.item.id, SecretBytes(16, 9), Bytes(16, 9), "Mine now", true};
  sendAsCat(share);
  PersonMessage unshare;
  unshare.kind = PersonMessage::Kind::unshare;
  unshare.id = annShare.item.id;
  sendAsCat(unshare);
  b->engine.poll();
  ASSERT_EQ(b->engine.incoming().size(), 2u);
  EXPECT_EQ(b->engine.incoming()[0], annShare);
  EXPECT_FALSE(b->engine.book().gone && b->engine.book().gone->count("i:" + annShare.item.id));
}

TEST_F(InboxFixture, AMessageUnderAKeyLearnedElsewhereIsNotLost) {
  // Bob has two computers over one store; Ann pairs with the first, then sets her drive up
  // anew (a new key) and pairs with the second. Her next share arrives at the first.
  auto bobStore = std::make_shared<testing_support::MemoryStore>();
  auto b1 = make(bobKey, "token-bob", "bob@example.com", "Bob", bobStore);
  auto b2 = make(bobKey, "token-bob", "bob@example.com", "Bob", bobStore);
  auto a = ann();
  pair(*a, *b1);
  b1->engine.poll();  // syncs the book: Ann under her first key
  const MasterKey newKey = MasterKey::generate();
  auto aNew = make(newKey, "token-ann", "ann@example.com", "Ann Lee", nullptr);
  ShareOutcome code = aNew->engine.share(40, "bob@example.com");
  b2->engine.poll();
  b2->engine.enter(*code.code, b2->engine.waiting().at(0).id);
  b2->engine.syncBook();
  aNew->engine.poll();  // completes the pairing and sends the link
  const std::size_t before = b1->engine.incoming().size();
  b1->engine.poll();
  EXPECT_EQ(b1->engine.incoming().size(), before + 1);
  EXPECT_EQ(b1->engine.person("ann@example.com")->key, aNew->engine.identity().publicKey());
}

}  // namespace
}  // namespace drive::people_testing
