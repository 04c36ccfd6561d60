// The home page's shares card, its activity card and the sidebar's badges over the app's real
// controllers (sample sharing, people, suggestion and rules centres; a free-up model over a
// fake cleaner): what each controller holds reaches the figures, and a missing one leaves its
// card or badge out.
#include <gtest/gtest.h>

#include <unicode/locid.h>

#include "Brevanto/home/HomeLive.h"
#include "Brevanto/ideas/SuggestCenter.h"
#include "Brevanto/people/PeopleCenter.h"
#include "Brevanto/rules/RulesCenter.h"
#include "Brevanto/sharing/ShareCenter.h"
#include "Brevanto/space/SpaceModel.h"

namespace brevanto::home {
namespace {

using namespace std::chrono;
// Times in these tests are offsets from this fixed moment, so day words and closing notices do not
// depend on the machine's clock.
const Date kNow = Date(seconds(1797681600));  // Saturday 19 December 2026, 12:00 UTC

drive::ShareRecord record(std::string name, drive::ShareKind kind,
                          std::optional<std::string> person = std::nullopt,
                          std::optional<Date> expires = std::nullopt) {
  drive::ShareRecord r;
  // The id copies the name before the next line moves it away; in the other order the id would be
  // read from a moved-from string. Records with equal names therefore also get equal ids.
  r.id = name;
  r.name = std::move(name);
  r.kind = kind;
  r.person = std::move(person);
  r.expires = expires;
  r.created = kNow - hours(5);
  return r;
}

std::shared_ptr<sharing::ShareCenter> sampleShares() { return sharing::ShareCenter::sample(kNow); }

// The journal the model reads when it makes its cleaner.
class JournalCleaner : public SpaceCleaning {
 public:
  // The journal is all a test chooses here. The calls that would remove, move or restore something
  // do nothing, so a model over this cleaner leaves the disk alone.
  explicit JournalCleaner(std::vector<drive::OffloadRecord> journal) : journal_(std::move(journal)) {}
  std::string drive() const override { return "/home/ann/Brevanto"; }
  std::uint64_t remove(const drive::SpaceItem&, const std::string&) override { return 0; }
  std::uint64_t moveToBin(const drive::SpaceItem&, const std::string&) override { return 0; }
  drive::OffloadRecord offload(const drive::SpaceItem&, const std::string&,
                               const std::function<void(const drive::OffloadRecord&)>&,
                               const drive::CancellationToken*) override {
    return {};
  }
  void putBack(const drive::OffloadRecord&) override {}
  std::vector<drive::OffloadRecord> journal() const override { return journal_; }

 private:
  std::vector<drive::OffloadRecord> journal_;
};

// Builds a model over a fixed journal. The lambda holds its own copy of the records and hands a
// copy to each cleaner it makes, so the caller's vector may go away after the call.
std::unique_ptr<SpaceModel> modelWithJournal(std::vector<drive::OffloadRecord> journal) {
  SpaceModel::Ports ports;
  ports.mountPoint = [] { return std::string("/home/ann/Brevanto"); };
  ports.makeCleaner = [journal](const std::string&) { return std::make_shared<JournalCleaner>(journal); };
  auto model = std::make_unique<SpaceModel>(std::move(ports));
  // Called for its effect, with the result dropped: it has the model make its cleaner and so read
  // the journal. The tests take their facts straight after, and the moves have to be in the model
  // by then.
  model->currentCleaner();
  return model;
}

class HomeLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UErrorCode status = U_ZERO_ERROR;
    // The expected texts are English, down to day names and number formats, so ICU's default
    // locale is set before each test. It holds for the whole process, not just for this fixture.
    icu::Locale::setDefault(icu::Locale("en_GB"), status);
  }
  HomeModel model{"UTC"};
};

TEST_F(HomeLiveTest, SharesCardCountsTheRecordsAndNamesKnownPeople) {
  auto shares = sampleShares();
  // Five records give "5 items": three links to an address, one link without a person, and one
  // request. The summary counts these three groups apart, as 3 people, 1 link and 1 file request.
  shares->setSample({record("Plans", drive::ShareKind::link, "Mia.Koller@example.com"),
                     record("Photos", drive::ShareKind::link, "mia.koller@example.com"),
                     record("Budget", drive::ShareKind::link, "ola@example.org"),
                     record("Open", drive::ShareKind::link),
                     record("Inbox", drive::ShareKind::request, std::string("bo@example.org"),
                            kNow + hours(20))});
  auto people = PeopleCenter::sample(true);
  people->people = {drive::Person::sample("mia.koller@example.com", "Mia Koller", kNow)};
  people->incoming = {drive::IncomingShare::sample("i1", "Trip", true, "ola@example.org", std::nullopt, kNow),
                      drive::IncomingShare::sample("i2", "Lease", false, "ola@example.org", std::nullopt, kNow)};

  HomeFacts facts;
  facts.hasDrive = true;
  // The facts are taken again after each change to the controllers below. Figures are worked out
  // from the facts passed in, so each step pairs a fresh set with a new call.
  facts.shares = shareFacts(*shares, people.get());
  SharesCard card = *model.figures(facts, kNow).shares;
  EXPECT_EQ(card.figure, "5 items");
  // Two addresses that differ in case are two people, each named from the people book.
  EXPECT_EQ(card.names, (std::vector<std::string>{"Mia Koller", "Mia Koller", "ola@example.org"}));
  EXPECT_EQ(card.summary, "with 3 people, 1 link, 1 file request. 2 things are shared with you.");
  // A request's sender is nobody it is shared with; its closing is the notice.
  EXPECT_EQ(card.notice, "\u201CInbox\u201D closes soon");

  // The people controller's asks and codes outrank the closing share.
  people->pending = {drive::PendingCode::sample("mia.koller@example.com", "C0DE", "Plans", kNow, false)};
  facts.shares = shareFacts(*shares, people.get());
  EXPECT_EQ(model.figures(facts, kNow).shares->notice, "Mia Koller has not typed the share code yet");
  people->waiting = {drive::IncomingAsk::sample("a1", "sam@example.com", "Sam Patel", kNow)};
  facts.shares = shareFacts(*shares, people.get());
  EXPECT_EQ(model.figures(facts, kNow).shares->notice, "Sam Patel wants to share with you");

  // Without a people controller: addresses, nothing received.
  facts.shares = shareFacts(*shares, nullptr);
  card = *model.figures(facts, kNow).shares;
  // With no book to ask, the address is shown as the record spells it, capitals included, and the
  // sentence about received things drops out of the summary.
  EXPECT_EQ(card.names.front(), "Mia.Koller@example.com");
  EXPECT_EQ(card.summary, "with 3 people, 1 link, 1 file request.");
}

TEST_F(HomeLiveTest, MovesOfTheFreeUpModelReachTheActivityCardAndTheBadge) {
  drive::OffloadRecord done("/home/ann/Old Projects", "/d/Old Projects", 12'100'000'000, 40,
                            drive::OffloadRecord::Stage::done, kNow - hours(30));
  // Finished 26 hours before Saturday noon is Friday 10:00, which gives "yesterday" in the card.
  done.finished = kNow - hours(26);
  const drive::OffloadRecord uploading("/home/ann/Camera", "/d/Camera", 6'500'000'000, 9,
                                       drive::OffloadRecord::Stage::uploading, kNow);
  auto space = modelWithJournal({done, uploading});

  HomeFacts facts;
  facts.hasDrive = true;
  facts.space = spaceFacts(*space);
  const auto lines = *model.figures(facts, kNow).activity;
  ASSERT_EQ(lines.size(), 2u);
  // The journal lists the finished move first, but the card puts the newer one on top: the upload
  // started at kNow, the other ended 26 hours earlier.
  EXPECT_EQ(lines[0].title, "Camera");
  EXPECT_EQ(lines[0].detail, "Uploading");
  EXPECT_EQ(lines[1].detail, "Moved to the cloud yesterday");
  EXPECT_EQ(lines[1].size, "12.1 GB");

  mainwindow::MainWindowFacts window;
  // The controllers go in by position: shares, space, suggestions, rules. Only the space model is
  // given here.
  mainwindow::fillCounts(window, {nullptr, space.get(), nullptr, nullptr});
  // The badge counts both moves, the finished one as well as the one still uploading.
  EXPECT_EQ(mainwindow::MainWindowModel::badge(mainwindow::Section::activity, window), "2");
}

TEST_F(HomeLiveTest, BadgesComeFromEachControllerAndAreLeftOutWithoutIt) {
  using mainwindow::MainWindowModel;
  using mainwindow::Section;
  auto shares = sampleShares();
  shares->setSample({record("A", drive::ShareKind::link), record("B", drive::ShareKind::request)});
  auto space = modelWithJournal({});
  const auto ideas = search::SuggestCenter::sample();
  const auto rules = search::RulesCenter::sample();

  mainwindow::MainWindowFacts none;
  // Empty braces leave all four pointers null, which must be accepted and must leave each of these
  // sections without a badge.
  mainwindow::fillCounts(none, {});
  for (Section s : {Section::shared, Section::activity, Section::suggestions, Section::rules})
    EXPECT_FALSE(MainWindowModel::badge(s, none)) << mainwindow::info(s).raw;

  mainwindow::MainWindowFacts all;
  mainwindow::fillCounts(all, {shares.get(), space.get(), ideas.get(), rules.get()});
  // A link and a request were set, and both count towards the badge.
  EXPECT_EQ(MainWindowModel::badge(Section::shared, all), "2");
  // No moves yet: a count of 0 shows no badge.
  EXPECT_FALSE(MainWindowModel::badge(Section::activity, all));
  // A count of 0 shows no badge, so the comparison below makes sense only once the sample is known
  // to hold a suggestion.
  ASSERT_GT(ideas->count(), 0u);
  EXPECT_EQ(MainWindowModel::badge(Section::suggestions, all), std::to_string(ideas->count()));
  EXPECT_EQ(MainWindowModel::badge(Section::rules, all), std::to_string(rules->waiting().size()));
  // The sample rules list their section even with "aiRules" off.
  EXPECT_EQ(MainWindowModel::visible(all).back(), Section::rules);
}

}  // namespace
}  // namespace brevanto::home
