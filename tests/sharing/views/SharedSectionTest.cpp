/*
 * Drives SharedSectionModel the way the view would: fill the sample controllers, read the parts
 * and rows it builds, then pass an action label to act() and look at what changed. The model reads
 * its sources afresh, so a test may alter records, people or facts after construction and see the
 * result in the next call to parts(). Destructive actions on live shares go through a pending
 * question that confirmStop() or cancelStop() settles. Clipboard, file panel and sending are
 * replaced by recorders, so effects show up in plain vectors. Two static text functions are
 * checked without a model.
 */
#include <gtest/gtest.h>

#include "Brevanto/sharing/ShareCenter.h"
#include "Brevanto/sharing/SharedSectionModel.h"

namespace brevanto::sharing {
namespace {

using drive::ShareKind;
using drive::ShareRecord;
using std::chrono::hours;
using Kind = SharedRow::Kind;

// A whole number of days since 1970, so the offsets in the tests are easy to add up from here.
const drive::ShareDate kNow = drive::ShareDate(hours(24 * 20600));

// The id also forms the name ("lock" becomes "lock item"), which is what titles and questions
// show. The secret is fixed so that the copied link can be compared as a whole string.
ShareRecord record(const std::string& id, ShareKind kind, std::optional<std::string> person = {}) {
  ShareRecord r;
  r.id = id;
  r.kind = kind;
  r.name = id + " item";
  r.person = std::move(person);
  r.created = kNow - hours(1);
  r.secret = drive::SecretBytes(16, 1);
  return r;
}

// Holds the sources that the model reads and the list its copy seam writes to. The model is built
// last, in the constructor body, when the members it uses already exist. Tests change center_,
// people_ and facts_ directly and needn't rebuild the model.
class SharedSectionTest : public ::testing::Test {
 protected:
  SharedSectionTest() {
    facts_.hasDrive = true;
    facts_.mounted = true;
    facts_.mountPoint = "/home/ann/Brevanto";
    SharedSectionModel::Seams seams;
    // Captures this rather than a copy of the facts, so a later change to facts_ reaches the
    // model.
    seams.facts = [this] { return facts_; };
    seams.copy = [this](const std::string& text) { copied_.push_back(text); };
    model_ = std::make_unique<SharedSectionModel>(center_, people_, std::move(seams));
  }

  // Returns null when the part isn't present, which some tests check for. The parts live in one
  // static vector that each call replaces, so a pointer or reference obtained here is valid only
  // until the next call. Copy a row or a list of rows to keep it longer.
  const SharedPart* part(const std::string& key) const {
    static std::vector<SharedPart> parts;
    parts = model_->parts();
    for (const auto& p : parts)
      if (p.key == key) return &p;
    return nullptr;
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> list;
    for (const auto& p : model_->parts()) list.push_back(p.key);
    return list;
  }

  std::shared_ptr<ShareCenter> center_ = ShareCenter::sample(kNow);
  SamplePeopleRows people_{kNow, true};
  SharedSectionModel::Facts facts_;
  std::unique_ptr<SharedSectionModel> model_;
  std::vector<std::string> copied_;
};

TEST_F(SharedSectionTest, RowsOfOwnSharesShowTheirStateAndActions) {
  // One record for each state of an own share: ended, live with a password, and a request.
  // setSample replaces the center's records, so later counts start at exactly 3.
  ShareRecord expired = record("old", ShareKind::link);
  expired.expires = kNow - hours(20);
  ShareRecord locked = record("lock", ShareKind::link);
  locked.password = drive::SecretString("long enough");
  ShareRecord request = record("req", ShareKind::request);
  center_->setSample({expired, locked, request});

  const auto& links = part("links")->rows;
  ASSERT_EQ(links.size(), 2u);
  // An expired link offers nothing to copy or open, in the row or in the menu, and its button
  // reads "Remove" instead of "Stop".
  EXPECT_EQ(links[0].badge, "linkExpired");
  EXPECT_EQ(links[0].expiry, "Expired");
  EXPECT_TRUE(links[0].expiryUrgent);
  EXPECT_EQ(links[0].copy, "");
  EXPECT_EQ(links[0].end, "Remove");
  EXPECT_EQ(links[0].menu, (std::vector<std::string>{"Show in File Manager", "-", "Remove"}));
  EXPECT_TRUE(links[1].hasPassword);
  EXPECT_TRUE(links[1].separator);
  EXPECT_EQ(links[1].end, "Stop");
  EXPECT_EQ(links[1].menu,
            (std::vector<std::string>{"Copy Link", "Copy Password", "Open Link",
                                      "Show in File Manager", "-", "Stop Sharing\u2026"}));
  // This call replaces the vector behind links, so links must not be read from here on.
  const auto& requests = part("requests")->rows;
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].end, "Close");
  EXPECT_EQ(requests[0].menu,
            (std::vector<std::string>{"Copy Link", "Open Link", "Show Folder in File Manager", "-",
                                      "Close Request\u2026"}));
  EXPECT_EQ(requests[0].expiry, "No closing date");

  // An expired link goes at once; a live one asks first.
  model_->act(Kind::share, "lock", "Stop");
  ASSERT_TRUE(model_->question());
  EXPECT_EQ(model_->question()->title, "Stop sharing \u201Clock item\u201D?");
  EXPECT_EQ(model_->question()->button, "Stop Sharing");
  // Asking removes nothing by itself, so all 3 records are still there after cancelling.
  model_->cancelStop();
  EXPECT_EQ(center_->records().size(), 3u);
  model_->act(Kind::share, "old", "Remove");
  model_->act(Kind::share, "lock", "Remove");  // not expired: no stop without the question
  EXPECT_EQ(center_->records().size(), 2u);
  model_->act(Kind::share, "req", "Close Request\u2026");
  EXPECT_EQ(model_->question()->message,
            "The link stops taking files at once. What you have already received stays in your "
            "drive.");
  // The count goes from 2 to 1 only on confirmation. What is left is "lock", which the copy
  // actions below still need.
  model_->confirmStop();
  EXPECT_EQ(center_->records().size(), 1u);

  model_->act(Kind::share, "lock", "Copy Password");
  model_->act(Kind::share, "lock", "Copy Link");
  EXPECT_EQ(copied_, (std::vector<std::string>{"long enough", "https://brevanto.example/s/lock#"
                                                              "AQEBAQEBAQEBAQEBAQEBAQ"}));
}

TEST_F(SharedSectionTest, RowsOfSharesWithPeopleFollowTheirCode) {
  // Three situations are set up by address: mia has a code still to be typed, leo has declined,
  // and sam is unknown to the people list. The rows must work out their text from these lists, as
  // the records hold only the address.
  people_.people_ = {drive::Person::sample("mia@example.com", "Mia Costa", kNow)};
  people_.codes_ = {{"mia@example.com", "k7qf2mxa9trd"}};
  people_.declined_ = {"leo@example.com"};
  ShareRecord waiting = record("wait", ShareKind::link, "mia@example.com");
  ShareRecord declined = record("decl", ShareKind::link, "leo@example.com");
  ShareRecord asked = record("ask", ShareKind::request, "sam@example.com");
  ShareRecord with = record("with", ShareKind::link, "sam@example.com");
  center_->setSample({waiting, declined, asked, with});

  const auto& byMe = part("byMe")->rows;
  ASSERT_EQ(byMe.size(), 3u);  // the request to a person is listed under File Requests
  EXPECT_EQ(byMe[0].subtitle, "With Mia Costa. They have not typed the code yet");
  // The stored code is shown in capitals and in groups of four: k7qf2mxa9trd becomes
  // K7QF-2MXA-9TRD.
  EXPECT_EQ(byMe[0].code, "K7QF-2MXA-9TRD");
  EXPECT_EQ(byMe[0].copy, "Copy Code");
  EXPECT_EQ(byMe[0].badgeName, "Mia Costa");
  // A declined share loses its code and gets "Remove". With no name known for leo, the address
  // stands in for it, as it does for sam below.
  EXPECT_EQ(byMe[1].subtitle, "leo@example.com declined it");
  EXPECT_TRUE(byMe[1].subtitleCaution);
  EXPECT_EQ(byMe[1].code, "");
  EXPECT_EQ(byMe[1].end, "Remove");
  EXPECT_EQ(byMe[2].subtitle, "With sam@example.com");
  EXPECT_EQ(byMe[2].badgeName, "sam@example.com");
  const auto& requests = part("requests")->rows;
  ASSERT_EQ(requests.size(), 1u);
  // The request sits among the file requests but keeps the person kind, so actions on it must be
  // sent with Kind::person.
  EXPECT_EQ(requests[0].kind, Kind::person);
  EXPECT_EQ(requests[0].subtitle, "Asked sam@example.com. Nothing received yet");
  EXPECT_EQ(requests[0].end, "Close");

  // The clipboard gets the grouped form seen in the row, not the stored one.
  model_->act(Kind::person, "wait", "Copy Code");
  EXPECT_EQ(copied_, std::vector<std::string>{"K7QF-2MXA-9TRD"});
  // A sample people controller withdraws nothing, and the sharing controller is never asked.
  model_->act(Kind::person, "with", "Stop");
  model_->confirmStop();
  model_->act(Kind::person, "decl", "Remove");
  EXPECT_EQ(center_->records().size(), 4u);
}

TEST_F(SharedSectionTest, PartsAppearInOrderWithTheirPaddingAndSeparators) {
  center_->setSample({});
  // With this flag off and no link records, the "links" part is left out, while the other three
  // stay even when empty.
  facts_.passwordLinksOn = false;
  EXPECT_EQ(keys(), (std::vector<std::string>{"withMe", "byMe", "requests"}));
  EXPECT_EQ(part("withMe")->top, 10);
  EXPECT_EQ(part("byMe")->empty,
            "Nothing yet. In the file manager, right-click a file or folder in Brevanto and "
            "choose Share with\u2026");
  // One existing link is enough to bring the part back, although the flag is still false.
  center_->setSample({record("one", ShareKind::link)});
  EXPECT_TRUE(part("links"));

  // The first locked share has no sender name, so its title falls back to the address.
  people_.locked_ = {drive::LockedShare::sample("l1", "sam@example.com", std::nullopt, kNow),
                     drive::LockedShare::sample("l2", "sam@example.com", "Sam", kNow)};
  people_.waiting_ = {drive::IncomingAsk::sample("a1", "noor@example.com", "Noor", kNow)};
  EXPECT_EQ(keys().front(), "waiting");
  // The padding above "withMe" depends on its place: 10 when it comes first, 26 now that "waiting"
  // stands above it.
  EXPECT_EQ(part("withMe")->top, 26);
  // Takes a copy, because the list is read again after the sources change and each part() call
  // discards the previous vector.
  auto rows = part("waiting")->rows;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].kind, Kind::ask);
  EXPECT_FALSE(rows[0].separator);
  EXPECT_EQ(rows[0].end, "Decline");
  EXPECT_TRUE(rows[1].separator);  // the first locked share, under an ask
  EXPECT_EQ(rows[1].end, "");
  EXPECT_EQ(rows[1].title, "sam@example.com shared something that needs its code");

  // Replaces the ask with a received request. The request comes first, followed by the two locked
  // shares, so there are still three rows.
  people_.waiting_.clear();
  people_.asked_ = {drive::IncomingRequest::sample("r1", "Lease", std::nullopt, "leo@example.com",
                                                   std::nullopt, std::nullopt, 0, 0, kNow)};
  rows = part("waiting")->rows;
  EXPECT_FALSE(rows[0].separator);
  EXPECT_TRUE(rows[1].separator);  // one divides the requests from the code rows
  EXPECT_TRUE(rows[2].separator);
}

TEST(SharedSectionTexts, ReceivedRequestsSayWhereTheyStand) {
  const auto request = [](std::optional<std::string> note, std::optional<drive::PeopleDate> ends,
                          std::int64_t sent) {
    drive::IncomingRequest r = drive::IncomingRequest::sample(
        "r", "Lease", std::move(note), "leo@example.com", std::nullopt, std::nullopt, sent,
        2'500'000, kNow - hours(48));
    // Set directly rather than through sample(), so that a case can end hours or minutes away from
    // kNow.
    r.expires = ends;
    return r;
  };
  using std::chrono::minutes;
  struct Case {
    drive::IncomingRequest request;
    std::string expected;
  };
  // Time left is rounded up to whole 24-hour days: 20 hours gives "tomorrow", 30 hours gives 2
  // days and 49 hours gives 3. A note gets a full stop unless it ends in its own mark, as "Ready?"
  // does. The size appears only once something was sent, though every case carries 2,500,000
  // bytes.
  const std::vector<Case> cases = {
      {request(std::nullopt, std::nullopt, 0), "Send from here, or drop files on this row."},
      {request("Both pages", kNow + hours(20), 3),
       "Both pages. 3 files sent, 2.5 MB. Open until tomorrow."},
      {request("Ready?", kNow + hours(30), 0), "Ready? Open for 2 more days."},
      {request(std::nullopt, kNow + hours(49), 1), "1 file sent, 2.5 MB. Open for 3 more days."},
      {request(std::nullopt, kNow - minutes(1), 0), "It has closed."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SharedSectionModel::askedStatus(c.request, kNow), c.expected);

  // The numbers are files in total, files done, bytes in total and bytes done, followed by an
  // error text and a finished flag. The file shown is the one under way, so 0 done reads "1 of 5",
  // but it never passes the total: 5 done still reads "5 of 5". Only the flag turns that into
  // "Sent", and an error text replaces everything else.
  const std::vector<std::pair<SendingState, std::string>> sends = {
      {{0, 0, 0, 0, std::nullopt, false}, "Getting ready\u2026"},
      {{5, 0, 5000, 0, std::nullopt, false}, "Sending 1 of 5, 0 KB of 5 KB"},
      {{5, 5, 5000, 5000, std::nullopt, false}, "Sending 5 of 5, 5 KB of 5 KB"},
      {{5, 5, 5000, 5000, std::nullopt, true},
       "Sent 5 files, 5 KB. Sealed for Leo before it left this computer."},
      {{5, 2, 5000, 10, "Stopped after 2 of 5.", true}, "Stopped after 2 of 5."},
  };
  for (const auto& [state, expected] : sends)
    EXPECT_EQ(SharedSectionModel::sendingText(state, "Leo"), expected);
  // With 0 bytes in total there is nothing to divide by, so the finished flag decides: 0.0 while
  // running, 1.0 when done.
  EXPECT_EQ(SharedSectionModel::sendingFraction({3, 0, 0, 0, std::nullopt, false}), 0.0);
  EXPECT_EQ(SharedSectionModel::sendingFraction({3, 3, 0, 0, std::nullopt, true}), 1.0);
}

TEST_F(SharedSectionTest, ReceivedRequestRowsFollowTheirSend) {
  people_.asked_ = {drive::IncomingRequest::sample("r1", "Lease", std::nullopt, "leo@example.com",
                                                   "Leo", 3, 1, 10, kNow)};
  // Copies the row, since each later part() call replaces the vector it came from. One file has
  // been sent already, which is why the button says "Send More" here.
  auto row = part("waiting")->rows.at(0);
  EXPECT_EQ(row.title, "Leo asked for \u201CLease\u201D");
  EXPECT_EQ(row.main, "Send More\u2026");
  EXPECT_EQ(row.end, "Dismiss");
  EXPECT_TRUE(row.acceptsDrops);
  // While a send runs, the main button stops it, the row refuses further drops and "Dismiss" moves
  // to the menu alone.
  people_.sendings_ = {{"r1", SendingState{4, 1, 400, 100, std::nullopt, false}}};
  row = part("waiting")->rows.at(0);
  EXPECT_EQ(row.main, "Stop");
  EXPECT_EQ(row.end, "");
  EXPECT_FALSE(row.acceptsDrops);
  EXPECT_EQ(row.menu, std::vector<std::string>{"Dismiss"});
  // One file of 4 and 100 bytes of 400 both come to a quarter.
  EXPECT_DOUBLE_EQ(*row.progress, 0.25);
  // Same counts, but finished with an error: the subtitle turns to caution and the progress is
  // gone rather than frozen at 0.25.
  people_.sendings_ = {{"r1", SendingState{4, 1, 400, 100, "This request is closed.", true}}};
  row = part("waiting")->rows.at(0);
  EXPECT_TRUE(row.subtitleCaution);
  EXPECT_FALSE(row.progress);
  model_->act(Kind::asked, "r1", "Dismiss");
  // That was the only row, so the whole part disappears and part() returns null.
  EXPECT_FALSE(part("waiting"));
}

// Records what is sent instead of sending it.
class PickingPeople : public SamplePeopleRows {
 public:
  using SamplePeopleRows::SamplePeopleRows;
  void send(const std::vector<std::filesystem::path>& files,
            const drive::IncomingRequest& request) override {
    sent.emplace_back(request.item.id, files);
  }
  // One entry per call, in order: the id of the request and the paths passed for it.
  std::vector<std::pair<std::string, std::vector<std::filesystem::path>>> sent;
};

TEST(SharedSectionPicking, SendFilesOffersFilesAndFoldersAndSendsWhatWasPicked) {
  PickingPeople people(kNow, true);
  // r1 has no end date, while the -1 makes r2 a request that has already closed.
  people.asked_ = {drive::IncomingRequest::sample("r1", "Lease", std::nullopt, "leo@example.com",
                                                  "Leo", std::nullopt, 0, 0, kNow),
                   drive::IncomingRequest::sample("r2", "Old", std::nullopt, "leo@example.com",
                                                  "Leo", -1, 0, 0, kNow)};
  std::vector<OpenPanelAsk> asks;
  std::vector<std::filesystem::path> picked = {"/home/ann/Tax 2026", "/home/ann/receipt.pdf"};
  SharedSectionModel::Seams seams;
  seams.facts = [] { return SharedSectionModel::Facts{}; };
  // Both vectors are captured by reference, so clearing picked later changes what the panel
  // returns. An empty list stands for a cancelled panel.
  seams.choose = [&](const OpenPanelAsk& ask) {
    asks.push_back(ask);
    return picked;
  };
  SharedSectionModel model(ShareCenter::sample(kNow), people, std::move(seams));

  // The row's button and its menu item both open the panel.
  for (const std::string action : {"Send Files\u2026", "Send More\u2026"}) {
    // Emptied for each label, so that a size of 1 means this action sent exactly once.
    people.sent.clear();
    model.act(Kind::asked, "r1", action);
    ASSERT_EQ(people.sent.size(), 1u) << action;
    EXPECT_EQ(people.sent[0].first, "r1");
    EXPECT_EQ(people.sent[0].second, picked);
  }
  ASSERT_EQ(asks.size(), 2u);
  // Files, folders and multiple choice are all allowed at once, which a mixed pick such as a
  // folder plus a PDF needs.
  EXPECT_TRUE(asks[0].files);
  EXPECT_TRUE(asks[0].folders);
  EXPECT_TRUE(asks[0].several);
  EXPECT_EQ(asks[0].prompt, "Send");
  EXPECT_EQ(asks[0].message, "Choose what to send to Leo for \u201CLease\u201D.");

  // Cancelled: nothing goes. Closed: no panel at all.
  people.sent.clear();
  picked.clear();
  model.act(Kind::asked, "r1", "Send Files\u2026");
  EXPECT_TRUE(people.sent.empty());
  model.act(Kind::asked, "r2", "Send Files\u2026");
  // Two panels from the loop and one from the cancelled try make 3; the closed request adds none.
  EXPECT_EQ(asks.size(), 3u);
}

}  // namespace
}  // namespace brevanto::sharing
