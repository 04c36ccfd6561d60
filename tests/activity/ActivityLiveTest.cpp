// The timeline over the app's real controllers: the free-up model's journal (with its Put Back
// and message), the sharing and people controllers' shares and the drop store's drops become
// the events their builders promise, and a controller not made yet gives none.
#include "Brevanto/activity/ActivityLive.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>

#include "Brevanto/activity/ActivityAdapter.h"
#include "Brevanto/people/PeopleCenter.h"
#include "Brevanto/sharing/ShareCenter.h"
#include "Brevanto/space/SpaceModel.h"
#include "Brevanto/tray/DropStore.h"
#include "tray/ManualRunLoop.h"

namespace brevanto {
namespace {

using namespace std::chrono;
// Builds timelines from a real free-up model, sharing and people controllers and a drop store,
// then checks the events that come out. The fixture owns the controllers and hands the page
// getters for them, so a test changes records first and builds or refreshes a page afterwards. An
// in-memory cleaner takes the drive's place, and the model's background and posted steps run
// inline, so no test here waits on a thread. Records are dated backwards from the fixed time
// below, which pages from page() also take as the present.
const ActivityDate kNow = ActivityDate(seconds(1797681600));  // Saturday 19 December 2026, 12:00

// Its journal is simply the records vector, which a test fills before the model reads it. Of the
// overridden actions only putBack() changes anything; the removing and offloading ones return zero
// or an empty record.
class JournalCleaner : public SpaceCleaning {
 public:
  std::vector<drive::OffloadRecord> records;
  // Each record handed to putBack(), in call order, including one whose put back then throws.
  std::vector<drive::OffloadRecord> returned;
  std::string drive() const override { return "/home/ann/Brevanto"; }
  std::uint64_t remove(const drive::SpaceItem&, const std::string&) override { return 0; }
  std::uint64_t moveToBin(const drive::SpaceItem&, const std::string&) override { return 0; }
  drive::OffloadRecord offload(const drive::SpaceItem&, const std::string&,
                               const std::function<void(const drive::OffloadRecord&)>&,
                               const drive::CancellationToken*) override {
    return {};
  }
  void putBack(const drive::OffloadRecord& record) override {
    // Noted before the throw, so a failed attempt is counted as well.
    returned.push_back(record);
    // Leaving before the erase keeps Raw in the journal, which is why the timeline still lists it
    // after a refresh. The text of this error is what the page later gives as its message.
    if (record.original.ends_with("Raw")) throw drive::SpaceCleanError("Raw is no longer in the drive");
    // Erases by equality, so a record that differs from the journal's would leave the journal as
    // it was.
    std::erase(records, record);
  }
  std::vector<drive::OffloadRecord> journal() const override { return records; }
};

// The id doubles as the name, so "Plans" gives both the event id "out-Plans" and the quoted name
// in its title. Creation lies three hours back, which keeps it apart from the later dates that
// tests set for arrivals and openings.
drive::ShareRecord share(std::string id, drive::ShareKind kind, std::optional<std::string> person) {
  drive::ShareRecord r;
  r.id = id;
  r.name = id;
  r.kind = kind;
  r.person = std::move(person);
  r.created = kNow - hours(3);
  return r;
}

// Member order matters here: members are destroyed in reverse, so the drop store goes before the
// loop it was built on.
class ActivityLiveTest : public ::testing::Test {
 protected:
  ActivityLiveTest() {
    SpaceModel::Ports ports;
    ports.mountPoint = [] { return std::string("/home/ann/Brevanto"); };
    // Hands out the same shared cleaner at every call, so a test can edit its records and read
    // what came back while the model is using it.
    ports.makeCleaner = [this](const std::string&) { return cleaner; };
    // Both ports run their work before returning, so the results are there as soon as a model call
    // ends.
    ports.background = [](std::function<void()> work) { work(); };
    ports.post = [](std::function<void()> step) { step(); };
    space = std::make_unique<SpaceModel>(std::move(ports));
    tray::DropStoreLinks storeLinks;
    storeLinks.persist = false;
    storeLinks.mountPoint = [] { return std::filesystem::path("/home/ann/Brevanto"); };
    drops = std::make_unique<tray::DropStore>(loop, storeLinks);
  }

  // Gives getters, not objects: each one reads the fixture's member when it is called. With all
  // false, only the free-up model's getter is set and the others keep their defaults, which is the
  // case of controllers not made yet.
  ActivityControllers controllers(bool all = true) {
    ActivityControllers made;
    made.space = [this] { return space.get(); };
    if (!all) return made;
    made.shares = [this] { return shares.get(); };
    made.people = [this] { return people.get(); };
    made.drops = [this] { return drops.get(); };
    made.passwordLinks = [this] { return passwordLinks; };
    return made;
  }

  // Starts from the links made for the controllers and then replaces the clock, home and mount
  // point, so that dates and paths don't depend on the machine running the test.
  ActivityPage page(ActivityControllers made) {
    ActivityPage::Links links = controllerLinks(std::move(made));
    links.now = [] { return kNow; };
    links.home = "/home/ann";
    links.mountPoint = [] { return std::string("/home/ann/Brevanto"); };
    return ActivityPage(std::move(links));
  }

  // Returns a pointer into the page's own list, or null when no event has that id. It must not be
  // kept past the page or a rebuild of its events.
  static const ActivityEvent* find(const ActivityPage& page, const std::string& id) {
    const auto& events = page.events();
    const auto at = std::find_if(events.begin(), events.end(),
                                 [&](const ActivityEvent& e) { return e.id == id; });
    return at == events.end() ? nullptr : &*at;
  }

  std::shared_ptr<JournalCleaner> cleaner = std::make_shared<JournalCleaner>();
  std::unique_ptr<SpaceModel> space;
  std::shared_ptr<sharing::ShareCenter> shares = sharing::ShareCenter::sample(kNow);
  std::unique_ptr<PeopleCenter> people = PeopleCenter::sample(true);
  tray_test::ManualRunLoop loop;
  std::unique_ptr<tray::DropStore> drops;
  bool passwordLinks = true;
};

TEST_F(ActivityLiveTest, EachControllerGivesItsEvents) {
  drive::OffloadRecord moved("/home/ann/Documents/Old", "/d/Old", 5'000'000, 3,
                             drive::OffloadRecord::Stage::done, kNow - hours(2));
  moved.finished = kNow - hours(1);
  cleaner->records = {moved};
  drive::ShareRecord request = share("Inbox", drive::ShareKind::request, std::nullopt);
  request.received = 2;
  request.receivedBytes = 3'000;
  // The event is expected at this time, not at the share's creation three hours back.
  request.lastReceived = kNow - minutes(20);
  drive::ShareRecord opened = share("Flyer", drive::ShareKind::link, std::nullopt);
  opened.opens = 3;
  opened.lastOpened = kNow - minutes(5);
  // The address has a capital M while the person below has none; the title must still say Mia
  // Koller, so the match has to ignore case.
  shares->setSample({share("Plans", drive::ShareKind::link, "Mia@example.com"),
                     share("Budget", drive::ShareKind::link, "ola@example.org"), request, opened});
  people->people = {drive::Person::sample("mia@example.com", "Mia Koller", kNow)};
  // Ola is only pending, with the code not yet typed, so the Budget share gets a different detail
  // from the Plans share, whose person is already in the people list.
  people->pending = {drive::PendingCode::sample("ola@example.org", "C0DE", "elsewhere", kNow, false)};
  people->incoming = {drive::IncomingShare::sample("i1", "Trip", true, "mia@example.com", "Mia", kNow - minutes(40))};
  tray::DropRecord freed;
  freed.id = "6F1C2B1E-0C7A-4F55-9E3B-1D2A3C4B5E6F";
  freed.place = "Photos";
  freed.label = "3 items";
  freed.bytes = 2'000'000;
  // The store keeps dates as seconds in a double. Six hours before kNow is 1797681600 - 21600 =
  // 1797660000, a whole number a double holds exactly, so the date can be compared for equality
  // below.
  freed.date = duration<double>((kNow - hours(6)).time_since_epoch()).count();
  freed.state = tray::DropRecord::State::freed;
  drops->add(freed);
  // Differs from the told drop only in its id and the demo flag, so its absence from the count
  // comes down to the flag.
  tray::DropRecord demo = freed;
  demo.id = "DEMO";
  demo.demo = true;
  drops->add(demo);

  // Called for its effect on the model, as the result is dropped. This test never calls appear(),
  // which is what gets the journal read in the next one.
  space->currentCleaner();
  const ActivityPage all = page(controllers());
  // The journal's move, the two person shares, the request, the opened link, the received
  // share and the drop; the demonstration drop is not told.
  EXPECT_EQ(all.events().size(), 7u);
  // Stops the test on a null result, which the next line would dereference.
  ASSERT_TRUE(find(all, "out-Plans"));
  EXPECT_EQ(find(all, "out-Plans")->title, "You shared \u201CPlans\u201D with Mia Koller");
  EXPECT_EQ(find(all, "out-Plans")->detail, "It is in their Shared with Me.");
  ASSERT_TRUE(find(all, "out-Budget"));
  EXPECT_EQ(find(all, "out-Budget")->detail, "They have not typed the share code yet.");
  ASSERT_TRUE(find(all, "request-Inbox"));
  EXPECT_EQ(find(all, "request-Inbox")->title, "2 files arrived in \u201CInbox\u201D");
  EXPECT_EQ(find(all, "request-Inbox")->date, kNow - minutes(20));
  ASSERT_TRUE(find(all, "opened-Flyer"));
  EXPECT_EQ(find(all, "opened-Flyer")->detail, "Through its link. Opened 3 times so far.");
  ASSERT_TRUE(find(all, "in-i1"));
  EXPECT_EQ(find(all, "in-i1")->title, "Mia shared \u201CTrip\u201D with you");
  EXPECT_TRUE(find(all, "in-i1")->finder->ends_with("/Trip"));
  const ActivityEvent* drop = find(all, "drop-" + freed.id);
  ASSERT_TRUE(drop);
  EXPECT_EQ(drop->title, "You added 3 items to Photos");
  EXPECT_EQ(drop->date, kNow - hours(6));
  // The store's "freed" (its fourth state) is the timeline's freed, not its "kept".
  EXPECT_NE(drop->detail.find("the originals are off"), std::string::npos) << drop->detail;
  // The opening is 5 minutes old, the request's arrival 20, the received share 40, and the rest
  // are an hour old or more.
  EXPECT_EQ(all.events().front().id, "opened-Flyer") << "newest first";

  // The getter reads this flag when called, so a newly built page sees the change. The Flyer
  // record is still there with its three openings; only its event goes.
  passwordLinks = false;
  EXPECT_FALSE(find(page(controllers()), "opened-Flyer"));
  // Only the free-up model: its move alone.
  EXPECT_EQ(page(controllers(false)).events().size(), 1u);
}

TEST_F(ActivityLiveTest, PutBackHandsTheModelItsOwnRecordAndShowsItsMessage) {
  drive::OffloadRecord one("/home/ann/Movies/Cut", "/d/Cut", 1'000, 1, drive::OffloadRecord::Stage::done,
                           kNow - hours(3));
  one.finished = kNow - hours(2);
  one.linked = true;
  // Shares the folder and both times with the first record, and the two come out as one event with
  // two moves.
  drive::OffloadRecord raw = one;
  raw.original = "/home/ann/Movies/Raw";
  raw.destination = "/d/Raw";
  cleaner->records = {one, raw};
  ActivityPage timeline = page(controllers(false));
  // Shown: the model reads the cleaner's journal.
  timeline.appear();
  ASSERT_EQ(timeline.events().size(), 1u);
  // A copy, because the page's list is rebuilt while the event is still being used.
  const ActivityEvent event = timeline.events().front();
  ASSERT_EQ(event.moves.size(), 2u);
  EXPECT_TRUE(timeline.putBackEvent(event)) << "two items ask first";
  timeline.confirm(true);
  // Both were tried: the first succeeds, and Raw is noted before it throws.
  ASSERT_EQ(cleaner->returned.size(), 2u);
  // The model's own records, with the copy's place and link the page never saw.
  EXPECT_EQ(cleaner->returned, (std::vector<drive::OffloadRecord>{one, raw}));
  timeline.refresh();
  EXPECT_EQ(timeline.message(), "Raw is no longer in the drive");
  ASSERT_EQ(timeline.events().size(), 1u);
  // The move left is Raw, whose failed put back kept it in the journal.
  EXPECT_EQ(timeline.events().front().moves.size(), 1u);
}

// Coming on screen re-reads the share records, which tells the app, which rebuilds this
// timeline: that rebuild must not start inside the page's own.
TEST_F(ActivityLiveTest, ShowingThePageNeverNestsTwoRebuilds) {
  ActivityPage::Links links = controllerLinks(controllers());
  // Null until the adapter exists, since the adapter needs a page whose links already hold the
  // callback. The callback captures this variable by reference, so it sees the later assignment.
  ActivityAdapter* told = nullptr;
  links.shown = [&told] {
    if (told) told->refresh();
  };
  ActivityAdapter adapter(std::make_unique<ActivityPage>(std::move(links)));
  told = &adapter;
  std::vector<std::string> order;
  // Connected after construction, so only the resets caused by appear() are recorded. A nested
  // rebuild would give begin, begin, end, end in place of two finished pairs.
  QObject::connect(&adapter, &QAbstractItemModel::modelAboutToBeReset, [&] { order.push_back("begin"); });
  QObject::connect(&adapter, &QAbstractItemModel::modelReset, [&] { order.push_back("end"); });
  adapter.appear();
  EXPECT_EQ(order, (std::vector<std::string>{"begin", "end", "begin", "end"}));
}

}  // namespace
}  // namespace brevanto
