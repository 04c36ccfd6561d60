// The people records and their stored forms, the merge of two computers' books, and
// e-mail addresses.
#include <gtest/gtest.h>

#include "DriveCore/config/DecodingError.h"
#include "DriveCore/people/EmailAddress.h"
#include "DriveCore/people/PeopleRecords.h"
#include "DriveCore/sharing/ShareManifest.h"

namespace drive {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

PeopleDate at(std::int64_t ms) { return PeopleDate(milliseconds(ms)); }
// A fixed instant, passed in wherever a test needs the present, so results do not depend on the
// clock. It is a whole number of milliseconds and so survives rounding unchanged.
const PeopleDate kNow = at(1'800'000'000'000);
const seconds kDay{86'400};

// The key is one byte repeated 32 times, which lets a test tell two copies of the same person
// apart by that number.
Person person(const std::string& email, PeopleDate since, std::uint8_t key = 1) {
  return Person{email, std::nullopt, Bytes(32, key), since};
}
// Secret, salt and name are constant, so two shares with the same id can differ only in sender and
// time received.
IncomingShare share(const std::string& id, const std::string& from, PeopleDate received) {
  return IncomingShare{SharedItem{id, SecretBytes(16, 1), Bytes(16, 2), "n", false}, from,
                       std::nullopt, received};
}
// Expiry and note stay unset; tests that need them set them afterwards.
IncomingRequest request(const std::string& id, const std::string& from, PeopleDate received,
                        std::int64_t sent, std::uint64_t bytes,
                        std::optional<PeopleDate> lastSent) {
  IncomingRequest q;
  q.item = SharedItem{id, SecretBytes(16, 1), Bytes(16, 2), "r", true};
  q.from = from;
  q.received = received;
  q.sent = sent;
  q.sentBytes = bytes;
  q.lastSent = lastSent;
  return q;
}

TEST(PeopleRecordsTest, ShortNamesExpiryAndTombstones) {
  Person p{"ann@example.com", std::nullopt, {}, kNow};
  EXPECT_EQ(p.shortName(), "ann@example.com");
  // The short name is the first word, with leading blanks skipped. A name of blanks only counts as
  // no name, and the address is used again.
  p.name = "  Ann  Lee";
  EXPECT_EQ(p.shortName(), "Ann");
  p.name = "   ";
  EXPECT_EQ(p.shortName(), "ann@example.com");

  IncomingRequest q = request("r", "a", kNow, 0, 0, std::nullopt);
  EXPECT_FALSE(q.isOver(kNow));
  q.expires = kNow - seconds(1);
  EXPECT_TRUE(q.isOver(kNow));
  // The limit itself is still valid: a request is over only once now is later than expires.
  q.expires = kNow;
  EXPECT_FALSE(q.isOver(kNow));

  PeopleBook book;
  book.noteGone("i:x", kNow);
  // A second note with an earlier time must not move the tombstone back, or an entry removed in
  // between could return in a merge.
  book.noteGone("i:x", kNow - kDay);
  EXPECT_EQ(book.gone->at("i:x"), kNow);
}

TEST(PeopleRecordsTest, BooksAndMessagesReadBackAndRefuseWhatIsMissing) {
  PeopleBook book;
  // The odd 123 milliseconds show that the stored form keeps more than whole seconds.
  book.people.push_back(person("ann@example.com", at(1'700'000'000'123)));
  book.asked = std::vector<IncomingRequest>{request("r", "ann@example.com", kNow, 1, 2, kNow)};
  book.unsent = std::map<std::string, std::vector<std::string>>{{"ann@example.com", {"a", "b"}}};
  EXPECT_EQ(decodePeopleBook(encodePeopleBook(book)), book);
  // An optional part that is unset is left out of the text altogether, not written as empty.
  EXPECT_EQ(encodePeopleBook(PeopleBook{}).find("asked"), std::string::npos);

  // Absent optional parts read back as unset, and the unknown member x is ignored rather than
  // refused.
  PeopleBook minimal = decodePeopleBook(
      R"({"people":[],"pending":[],"incoming":[],"locked":[],"codes":{},"alwaysAsk":true,"x":1})");
  EXPECT_FALSE(minimal.asked);
  EXPECT_FALSE(minimal.unsent);
  EXPECT_FALSE(minimal.gone);
  // In order: alwaysAsk missing, a date given as text, a key that cannot be decoded, an array in
  // place of the object, and text that is not JSON. Each must end in DecodingError, so callers
  // have one exception to handle.
  const char* broken[] = {
      R"({"people":[],"pending":[],"incoming":[],"locked":[],"codes":{}})",
      R"({"people":[{"email":"a","key":"AQ==","since":"yesterday"}],"pending":[],)"
      R"("incoming":[],"locked":[],"codes":{},"alwaysAsk":false})",
      R"({"people":[{"email":"a","key":"not base64","since":1}],"pending":[],)"
      R"("incoming":[],"locked":[],"codes":{},"alwaysAsk":false})",
      "[]",
      "not json",
  };
  for (const char* text : broken) EXPECT_THROW(decodePeopleBook(text), DecodingError) << text;

  EXPECT_THROW(decodePersonMessage(R"({"v":1,"kind":"hello"})"), DecodingError);
  PersonMessage share = decodePersonMessage(
      R"({"v":1,"kind":"share","item":{"id":"i","secret":"AQ==","salt":"Ag==","name":"n",)"
      R"("folder":false}})");
  // The note is optional in a message, and its absence also survives the round trip below.
  EXPECT_FALSE(share.note);
  EXPECT_EQ(decodePersonMessage(encodePersonMessage(share)), share);
}

TEST(PeopleRecordsTest, NormalisingRoundsToMillisecondsAndSorts) {
  SharedBook book;
  book.people = {person("b@x.org", at(5) + std::chrono::microseconds(600)),
                 person("a@x.org", at(5) + std::chrono::microseconds(400))};
  book.gone["p:c@x.org"] = at(-5) - std::chrono::microseconds(500);
  SharedBook normal = book.normalised();
  EXPECT_EQ(normal.people[0].email, "a@x.org");
  EXPECT_EQ(normal.people[0].since, at(5));
  EXPECT_EQ(normal.people[1].since, at(6));
  EXPECT_EQ(normal.gone.at("p:c@x.org"), at(-6));  // halves away from zero
  // Normalising twice changes nothing, so a book in normal form can be compared directly with
  // another.
  EXPECT_EQ(normal.normalised(), normal);
  EXPECT_EQ(decodeSharedBook(encodeSharedBook(normal)), normal);
}

TEST(PeopleMergeTest, TombstonesNewestEntriesAndSenders) {
  struct Case {
    const char* what;
    SharedBook local, remote;
    std::vector<std::string> people;  // emails of the merged people
    std::vector<std::string> shares;  // item ids of the merged incoming shares
  };
  // Ten days back, well inside the 180 days for which a tombstone counts.
  const PeopleDate paired = kNow - 10 * kDay;
  auto with = [](std::vector<Person> people, std::vector<IncomingShare> incoming,
                 std::map<std::string, PeopleDate> gone) {
    SharedBook b;
    b.people = std::move(people);
    b.incoming = std::move(incoming);
    b.gone = std::move(gone);
    return b.normalised();
  };
  // Tombstone keys start with p: for a person and i: for an incoming share. A removal wins when
  // its time is equal to or later than the entry's: at the pairing instant the person goes, one
  // millisecond later the person stays. At exactly 180 days a tombstone no longer counts, so the
  // person paired 210 days ago comes back; one second younger, it still removes them. A share also
  // needs its sender among the merged people.
  const Case cases[] = {
      {"removed after pairing",
       with({}, {}, {{"p:a@x.org", paired + kDay}}),
       with({person("a@x.org", paired)}, {}, {}),
       {},
       {}},
      {"tombstone at the pairing instant",
       with({}, {}, {{"p:a@x.org", paired}}),
       with({person("a@x.org", paired)}, {}, {}),
       {},
       {}},
      {"paired again after removal",
       with({}, {}, {{"p:a@x.org", paired}}),
       with({person("a@x.org", paired + milliseconds(1))}, {}, {}),
       {"a@x.org"},
       {}},
      {"tombstone 180 days old dropped",
       with({}, {}, {{"p:a@x.org", kNow - 180 * kDay}}),
       with({person("a@x.org", paired - 200 * kDay)}, {}, {}),
       {"a@x.org"},
       {}},
      {"tombstone a second younger kept",
       with({}, {}, {{"p:a@x.org", kNow - 180 * kDay + seconds(1)}}),
       with({person("a@x.org", paired - 200 * kDay)}, {}, {}),
       {},
       {}},
      {"share of nobody in the book",
       with({}, {}, {}),
       with({}, {share("s1", "a@x.org", paired)}, {}),
       {},
       {}},
      {"share kept with its person",
       with({person("a@x.org", paired)}, {}, {}),
       with({}, {share("s1", "a@x.org", paired)}, {}),
       {"a@x.org"},
       {"s1"}},
      {"removed share",
       with({person("a@x.org", paired)}, {}, {{"i:s1", paired + kDay}}),
       with({}, {share("s1", "a@x.org", paired)}, {}),
       {"a@x.org"},
       {}},
      {"share sent again after removal",
       with({person("a@x.org", paired)}, {}, {{"i:s1", paired + kDay}}),
       with({}, {share("s1", "a@x.org", paired + 2 * kDay)}, {}),
       {"a@x.org"},
       {"s1"}},
      {"empty books", SharedBook{}, SharedBook{}, {}, {}},
  };
  for (const Case& c : cases) {
    SharedBook merged = SharedBook::merge(c.local, c.remote, kNow);
    std::vector<std::string> people, shares;
    for (const Person& p : merged.people) people.push_back(p.email);
    for (const IncomingShare& s : merged.incoming) shares.push_back(s.item.id);
    // The lists are compared in order, so this checks the sorting as well as the content.
    EXPECT_EQ(people, c.people) << c.what;
    EXPECT_EQ(shares, c.shares) << c.what;
    // The merge has to return normal form itself, without the caller normalising again.
    EXPECT_EQ(merged, merged.normalised()) << c.what;
  }
}

TEST(PeopleMergeTest, NewerCopiesWinAndRequestCountersCombine) {
  SharedBook local, remote;
  local.people = {person("a@x.org", kNow - kDay, 1)};
  remote.people = {person("a@x.org", kNow - kDay, 2)};
  local.incoming = {share("s", "a@x.org", kNow - 3 * kDay)};
  remote.incoming = {share("s", "a@x.org", kNow - 2 * kDay)};
  // The local copy was received earlier but has the higher counters and the only sending time, so
  // taking either copy whole would fail the checks below.
  local.asked = {request("r", "a@x.org", kNow - 5 * kDay, 3, 300, kNow - 4 * kDay)};
  remote.asked = {request("r", "a@x.org", kNow - kDay, 1, 50, std::nullopt)};
  remote.asked[0].note = "newer";
  SharedBook merged = SharedBook::merge(local.normalised(), remote.normalised(), kNow);
  EXPECT_EQ(merged.people[0].key, Bytes(32, 1));  // equal since: the local one
  EXPECT_EQ(merged.incoming[0].received, kNow - 2 * kDay);
  ASSERT_EQ(merged.asked.size(), 1u);
  EXPECT_EQ(merged.asked[0].note, "newer");
  // The larger counter is kept, not the sum: 3 and 1 give 3, and 300 and 50 bytes give 300.
  EXPECT_EQ(merged.asked[0].sent, 3);
  EXPECT_EQ(merged.asked[0].sentBytes, 300u);
  EXPECT_EQ(merged.asked[0].lastSent, kNow - 4 * kDay);

  // Merging a book with itself must change nothing. Adding the counters would turn 3 into 6 here
  // and let them grow with every sync.
  SharedBook self = SharedBook::merge(local.normalised(), local.normalised(), kNow);
  EXPECT_EQ(self, local.normalised());
}

TEST(EmailAddressTest, ValidatedAddressesAndKeys) {
  // Outer white space is removed and letters are made lower case. The two lines after this pin how
  // little else is checked: a dot at the very end of the domain is enough, and a tab inside the
  // address passes, though a space does not.
  EXPECT_EQ(validatedAddress("  Ann@Example.COM \n"), "ann@example.com");
  EXPECT_EQ(validatedAddress("a@b."), "a@b.");
  EXPECT_EQ(validatedAddress("a\tb@x.org"), "a\tb@x.org");
  for (const char* bad : {"a@@x.org", "a@b@x.org", "@x.org", "a@xorg", "", "ann lee@x.org"}) {
    try {
      validatedAddress(bad);
      // Reached only if nothing was thrown. The catch takes ShareProblem alone, so any other
      // exception fails the test too.
      ADD_FAILURE() << bad;
    } catch (const ShareProblem& problem) {
      EXPECT_EQ(problem.message(), "That does not look like an email address.");
    }
  }
  struct Pair {
    const char* a;
    const char* b;
    bool same;
  };
  // For Gmail, dots and everything from the plus sign are dropped before the at sign, and
  // googlemail.com counts as gmail.com: a.n.n+news becomes ann. At other domains dots and tags
  // tell addresses apart.
  const Pair pairs[] = {
      {"a.n.n+news@googlemail.com", "ann@gmail.com", true},
      {"ANN@GMAIL.COM ", "ann@gmail.com", true},
      {"a.nn@example.com", "ann@example.com", false},
      {"ann+x@example.com", "ann@example.com", false},
  };
  for (const Pair& p : pairs) EXPECT_EQ(addressKey(p.a) == addressKey(p.b), p.same) << p.a;
  // addressKey does not throw on text that validatedAddress would refuse. Without an at sign it
  // only trims and lowers the case, and a Gmail address that is all tag keeps nothing before the
  // at sign.
  EXPECT_EQ(addressKey(" No At Sign "), "no at sign");
  EXPECT_EQ(addressKey("a@b@gmail.com"), "a@b@gmail.com");
  EXPECT_EQ(addressKey("+tag@gmail.com"), "@gmail.com");
}

}  // namespace
}  // namespace drive
