/*
 * Drives the free-up-space section through its adapter, the way QML does, and compares the texts,
 * marks and buttons it shows with exact expected values. Most tests build a Harness, which puts a
 * model with fake ports under the section: appeared() starts a scan, the scan's results wait in a
 * queue, and drain() runs that queue and refreshes the adapter. A test that alters the harness's
 * report must do so before the scan that should see it, since the scan hands over a copy. Choices,
 * limits and the phase live in the shared model, and the view reads them anew for its next face.
 * The last test leaves the fakes behind and runs a real scan over a temporary home through the Qt
 * event loop.
 */
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <QCoreApplication>
#include <QVariantList>
#include <deque>
#include <filesystem>
#include <thread>

#include "Brevanto/space/FreeUpAdapter.h"
#include "Brevanto/space/FreeUpView.h"
#include "Brevanto/space/SpaceCenter.h"
#include "DriveCore/common/ByteCount.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/CancellationToken.h"
#include "support/TempDir.h"

using brevanto::FreeUpAdapter;
using brevanto::FreeUpView;
using brevanto::SpaceModel;
using drive::DiskCategory;
using drive::SpaceAction;
using drive::SpaceGroup;
using drive::SpaceItem;
using nlohmann::json;

namespace {

// Removals answer by path: a missing file, or the item's bytes.
class FakeCleaner : public brevanto::SpaceCleaning {
 public:
  // Paths that fail on removal. A test fills this before confirming a run, so that chosen items
  // come back as failures and the others as freed.
  std::set<std::string> gone;
  std::string drive() const override { return "/home/ann/Drive"; }
  std::uint64_t remove(const SpaceItem& item, const std::string&) override { return act(item); }
  std::uint64_t moveToBin(const SpaceItem& item, const std::string&) override { return act(item); }
  // Reports a finished move at once: the progress callback is not called and the token is not
  // read, so no step between start and end can be observed here. An item at /opt/Big gets the
  // destination /d/opt/Big.
  drive::OffloadRecord offload(const SpaceItem& item, const std::string&,
                               const std::function<void(const drive::OffloadRecord&)>&,
                               const drive::CancellationToken*) override {
    return drive::OffloadRecord{item.path, "/d" + item.path, item.bytes, 1, drive::OffloadRecord::Stage::done, {}};
  }
  void putBack(const drive::OffloadRecord&) override {}
  std::vector<drive::OffloadRecord> journal() const override { return {}; }

 private:
  // Shared by deletion and the Bin, so both fail alike. No file is touched: the result is the size
  // the item claims, which makes freed totals follow from the numbers in the report alone.
  std::uint64_t act(const SpaceItem& item) {
    // ENOENT stands for an item that vanished between the scan and the run. It has to be a
    // DriveError thrown from here, since a return value of 0 would count as a success that freed
    // nothing.
    if (gone.count(item.path)) throw drive::DriveError(ENOENT);
    return item.bytes;
  }
};

// The name is what follows the last slash, so /opt/Big is called Big. A path without a slash keeps
// its whole text, because npos + 1 wraps round to 0.
SpaceItem item(const std::string& path, std::uint64_t bytes) {
  return SpaceItem{path, path.substr(path.find_last_of('/') + 1), bytes};
}

// The figures are tied together: 300 + 100 + 200 bytes in the rows equal 1000 total less 400 free.
// The downloads groups hold 10 + 20 + 1000 = 1030 bytes, and the 5000 of the offload group bring
// what can be freed to 6030. Many expected texts below come from these sums, so a changed size
// here must be carried through to them.
drive::DiskReport smallReport() {
  drive::DiskReport report;
  report.total = 1000;
  report.free = 400;
  report.categories = {{DiskCategory::downloads, 300, "Old downloads", {}},
                       {DiskCategory::photos, 100, "Pictures", {}},
                       {DiskCategory::macOS, 200, "The system itself. Nothing to do here.", {}}};
  // Tests reach these groups by index: 0 is the Bin group, 1 the package caches and 2 the apps to
  // offload. New groups are appended so that these positions hold.
  report.groups = {
      SpaceGroup{"oldDownloads", SpaceAction::bin, "Old Downloads", "2 old files",
                 {item("/home/ann/Downloads/a.zip", 10), item("/home/ann/Downloads/b.zip", 20)}, "downloads"},
      SpaceGroup{"packageCaches", SpaceAction::rebuild, "Package Caches", "1 cache",
                 {item("/home/ann/.npm/_cacache", 1000)}, "downloads"},
      SpaceGroup{"offloadApps", SpaceAction::offload, "Apps You Do Not Use", "", {item("/opt/Big", 5000)}, "apps"},
  };
  report.fullAccess = true;
  return report;
}

// The model on a drainable main queue, a fake cleaner and a fixed clock; the section over it.
struct Harness {
  // Steps the model posts for its main thread. They stay here until drain(), which lets a test
  // look at the section in the middle of a scan or a run.
  std::deque<std::function<void()>> queue;
  // Delayed callbacks are kept but not fired by the harness, so nothing that waits for a delay
  // happens during a test.
  std::vector<std::function<void()>> timers;
  // Read when a scan runs, not when the harness is built: a test may edit it after construction
  // and before appeared() or scanAgain().
  drive::DiskReport report = smallReport();
  // A fixed moment, so that texts about age do not depend on the day the tests run. Dates in a
  // report are set relative to it.
  drive::SpaceDate now = std::chrono::system_clock::from_time_t(1'800'000'000);
  bool mounted = true;
  std::shared_ptr<FakeCleaner> cleaner = std::make_shared<FakeCleaner>();
  std::unique_ptr<SpaceModel> model;
  // Declared after the model on purpose: members are destroyed in reverse order, so the adapter
  // and the view built on the model go before the model does.
  std::unique_ptr<FreeUpAdapter> adapter;

  // The page and the twins flag choose where the section opens; without them it starts on the
  // overview. The ports and links capture this harness by address, so it must stay where it was
  // built.
  explicit Harness(std::optional<DiskCategory> page = std::nullopt, bool twins = false) {
    SpaceModel::Ports ports;
    ports.post = [this](std::function<void()> step) { queue.push_back(std::move(step)); };
    // Background work runs at once on the calling thread, so the tests need no locks or waiting.
    // What that work posts still goes through the queue and shows up after drain().
    ports.background = [](std::function<void()> work) { work(); };
    // The delay and the cancellation token are ignored; the callback is just stored.
    ports.after = [this](double, std::shared_ptr<drive::CancellationToken>, std::function<void()> then) {
      timers.push_back(std::move(then));
    };
    ports.now = [this] { return now; };
    ports.scanDisk = [this](const drive::ProgressText& progress) {
      progress("Looking for what can go");
      auto copy = report;
      // Set 90 seconds before the clock, for a report that is slightly old. The overview is
      // expected to call that "just now".
      copy.scannedAt = now - std::chrono::seconds(90);
      return copy;
    };
    ports.makeCleaner = [this](const std::string&) { return cleaner; };
    ports.mountPoint = [] { return std::string("/home/ann/Drive"); };
    ports.mounted = [this] { return mounted; };
    ports.hasDrive = [] { return true; };
    ports.isCommandRun = [] { return false; };
    ports.hasFullAccess = [] { return true; };
    model = std::make_unique<SpaceModel>(std::move(ports));
    FreeUpView::Links links;
    links.appName = "Brevanto";
    links.home = "/home/ann";
    links.now = [this] { return now; };
    links.mounted = [this] { return mounted; };
    links.volumeName = [] { return std::string("Home"); };
    adapter = std::make_unique<FreeUpAdapter>(std::make_unique<FreeUpView>(*model, std::move(links), page, twins));
  }
  // Runs steps until none are left, including those that other steps add on the way. The refresh
  // at the end is what brings the adapter's own view up to date with the model.
  void drain() {
    while (!queue.empty()) {
      auto step = std::move(queue.front());
      // The step is moved out and removed before it is called, because it may post further steps
      // to the same queue.
      queue.pop_front();
      step();
    }
    adapter->refresh();
  }
  FreeUpView& view() { return adapter->section(); }
  // Asks the view directly and so skips the adapter's copy. Checks through face() see a change to
  // the harness, such as an unmounted drive, without a drain; checks through qml() read what the
  // adapter last took over.
  json face() { return view().face(); }
  // What QML reads, through the adapter.
  QVariantMap qml(const QString& part) { return adapter->view().value(part).toMap(); }
};

std::string text(const QVariant& value) { return value.toString().toStdString(); }

}  // namespace

// Sets ICU's default locale for one test and puts the previous one back.
struct NumberLocale {
  // Taken by the member initialiser before the constructor's body replaces the default, so it
  // holds the previous locale. The default is shared by the whole process, and without the
  // destructor a changed one would leak into later tests.
  icu::Locale before = icu::Locale::getDefault();
  explicit NumberLocale(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(name), status);
  }
  ~NumberLocale() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(before, status);
  }
};

// Walks one harness through scanning, ready, running and finished, and checks the overview at each
// stop. The order matters: the checks before a drain describe work in progress, the ones after it
// describe the result.
TEST(FreeUpOverview, FollowsThePhasesThroughARunWithOneFailure) {
  Harness h;
  // Idle, coming on screen: the window starts the scan; no report yet.
  h.adapter->appeared();
  // The scan has been started but its report still waits in the queue. The button is therefore
  // shown but disabled, and the amounts and category rows are absent instead of showing zeros.
  EXPECT_EQ(text(h.qml("header").value("button").toMap().value("text")), "Scan Again");
  EXPECT_FALSE(h.qml("header").value("button").toMap().value("enabled").toBool());
  EXPECT_EQ(text(h.qml("overview").value("status").toMap().value("text")), "Measuring your folders\u2026");
  EXPECT_FALSE(h.qml("overview").contains("right"));
  EXPECT_EQ(text(h.qml("overview").value("bar").toMap().value("label")), "Measuring");
  EXPECT_FALSE(h.qml("overview").contains("categories"));

  h.drain();
  QVariantMap o = h.qml("overview");
  EXPECT_EQ(text(o.value("totals")), "600 bytes of 1 KB used \u00B7 400 bytes free");
  EXPECT_EQ(text(o.value("right").toMap().value("label")), "You can free");
  // This total counts the offload group: 1030 + 5000 = 6030.
  EXPECT_EQ(text(o.value("right").toMap().value("amount")), drive::byteCountText(6030));
  // Measured 90 s ago reads "just now".
  EXPECT_EQ(text(o.value("status").toMap().value("text")),
            "Measured on this computer just now. Shared copies are counted once.");
  // The review covers 1030 bytes, not 6030, since apps to offload are not part of what it deletes
  // or bins.
  EXPECT_EQ(text(o.value("review").toMap().value("text")), "Review " + drive::byteCountText(1030) + "\u2026");
  // The label for the bar names the system's 200 bytes "Other" and ends with the free space, so
  // its four figures add up to the 1000 bytes of the disk.
  EXPECT_EQ(text(o.value("bar").toMap().value("label")),
            "Downloads 300 bytes, Photos 100 bytes, Other 200 bytes, 400 bytes free");
  const QVariantList rows = o.value("categories").toList();
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(text(rows[0].toMap().value("pill")), "Free " + drive::byteCountText(1030));
  EXPECT_EQ(text(rows[0].toMap().value("accessibility")),
            "Downloads, 300 bytes, " + drive::byteCountText(1030) + " can be freed");
  // No group is filed under photos, so the row has an empty pill and its spoken text leaves out
  // the part about freeing.
  EXPECT_EQ(text(rows[1].toMap().value("pill")), "");
  EXPECT_EQ(text(rows[1].toMap().value("accessibility")), "Photos, 100 bytes");
  EXPECT_FALSE(rows[2].toMap().value("opens").toBool());

  // Nothing ticked, then one item of 10 bytes.
  h.adapter->chooseGroup("oldDownloads", false);
  // With both groups unticked the review has nothing to act on, although the offload group still
  // exists. Ticking a.zip and the caches again gives 10 + 1000 = 1010 bytes.
  h.adapter->chooseGroup("packageCaches", false);
  EXPECT_EQ(text(h.qml("overview").value("review").toMap().value("text")), "Nothing Ticked");
  EXPECT_FALSE(h.qml("overview").value("review").toMap().value("enabled").toBool());
  h.adapter->chooseItem("/home/ann/Downloads/a.zip", true);
  h.adapter->chooseGroup("packageCaches", true);
  EXPECT_EQ(text(h.qml("overview").value("review").toMap().value("text")),
            "Review " + drive::byteCountText(1010) + "\u2026");

  // The review opens the sheet over everything; the run binned one item, lost another.
  h.cleaner->gone.insert("/home/ann/.npm/_cacache");
  // The cache was put into the cleaner's failing paths just before, so of the two chosen items
  // a.zip succeeds and the cache fails.
  h.adapter->review();
  EXPECT_TRUE(h.adapter->view().value("confirming").toBool());
  h.adapter->confirmFree();
  EXPECT_FALSE(h.adapter->view().value("confirming").toBool());
  // confirmFree() has started the run, but its results are still queued. That is why the section
  // offers Stop and speaks of what is freed so far until the drain below.
  EXPECT_EQ(text(h.qml("header").value("button").toMap().value("text")), "Stop");
  EXPECT_EQ(text(h.qml("overview").value("right").toMap().value("label")), "Freed so far");
  h.adapter->open("downloads");  // Stop stays on a category page
  EXPECT_EQ(text(h.qml("header").value("button").toMap().value("text")), "Stop");
  h.drain();
  EXPECT_FALSE(h.qml("header").contains("button"));  // finished, on a category page
  h.adapter->back();
  o = h.qml("overview");
  EXPECT_EQ(text(h.qml("header").value("button").toMap().value("text")), "Scan Again");
  EXPECT_EQ(text(o.value("right").toMap().value("label")), "Freed");
  EXPECT_EQ(text(o.value("status").toMap().value("text")),
            "1 item was left as they were. Open its category to see why.");
  EXPECT_FALSE(o.contains("review"));
}

// With nothing unticked, the run takes the three items of the downloads groups. The Bin line
// counts 10 + 20 = 30 bytes and leaves out the 1000 of the caches, because those are deleted and
// give their space back at once.
TEST(FreeUpOverview, StatusLineNamesTheBinWhenNothingFailedAndCountsSeveralFailures) {
  Harness h;
  h.adapter->appeared();
  h.drain();
  h.adapter->review();
  h.adapter->confirmFree();
  h.drain();
  EXPECT_EQ(text(h.qml("overview").value("status").toMap().value("text")),
            "30 bytes went to the Bin. That space comes back when you empty it.");

  Harness many;
  many.adapter->appeared();
  many.drain();
  // All three items of the run fail here, so the failure line takes the place of the one about the
  // Bin. A fresh harness is used because the first one has already finished its run.
  many.cleaner->gone = {"/home/ann/Downloads/a.zip", "/home/ann/Downloads/b.zip", "/home/ann/.npm/_cacache"};
  many.adapter->review();
  many.adapter->confirmFree();
  many.drain();
  EXPECT_EQ(text(many.qml("overview").value("status").toMap().value("text")),
            "3 items were left as they were. Open its category to see why.");
}

// The way back depends on where the duplicates were opened: a category reached first is kept, so
// two steps back are needed to get to the overview.
TEST(FreeUpNavigation, BackGoesFromDuplicatesToTheirCategoryThenToTheOverview) {
  Harness h;
  h.adapter->appeared();
  h.drain();
  h.adapter->open("photos");
  h.adapter->openTwins();
  QVariantMap header = h.qml("header");
  EXPECT_EQ(text(h.adapter->view().value("page")), "twins");
  EXPECT_EQ(text(header.value("back")), "Photos");
  EXPECT_EQ(text(header.value("title")), "Duplicate Files");
  h.adapter->back();
  EXPECT_EQ(text(h.adapter->view().value("page")), "category");
  EXPECT_EQ(text(h.qml("header").value("back")), "Free Up Space");
  h.adapter->back();
  EXPECT_EQ(text(h.adapter->view().value("page")), "overview");
  // The system's row opens nothing.
  h.adapter->open("macOS");
  EXPECT_EQ(text(h.adapter->view().value("page")), "overview");

  // Twins without a category (only a caller outside the view's actions makes it): the twins
  // page under the overview's header.
  Harness odd(std::nullopt, true);
  EXPECT_EQ(text(odd.adapter->view().value("page")), "twins");
  EXPECT_EQ(text(odd.qml("header").value("title")), "Free Up Space");
}

// The confirm sheet is worded from the model's limits, a set of groups and a set of items,
// combined with the ticks. The test narrows them step by step and then checks that cancelling
// takes both away.
TEST(FreeUpConfirm, CountsOnlyTheLimitsAndCancelClearsThem) {
  Harness h;
  h.adapter->appeared();
  h.drain();
  // An app of an offload group, even ticked, is never counted.
  h.adapter->chooseItem("/opt/Big", true);
  h.adapter->open("downloads");
  h.adapter->freeCategory();
  json sheet = h.face()["confirm"];
  EXPECT_EQ(sheet["question"], "Free up " + drive::byteCountText(1030) + "?");
  ASSERT_EQ(sheet["lines"].size(), 2u);
  // One line for each way of freeing: the 1000 bytes of caches are deleted, the 10 + 20 bytes of
  // old downloads go to the Bin. Together they make the 1030 in the question.
  EXPECT_EQ(sheet["lines"][0]["text"], drive::byteCountText(1000) + " is deleted for good");
  EXPECT_EQ(sheet["lines"][1]["text"], "30 bytes is moved to the Bin");
  // The group limit names the two groups filed under downloads, so the ticked app stays outside
  // the run.
  EXPECT_EQ(*h.model->only, (std::set<std::string>{"oldDownloads", "packageCaches"}));

  h.view().confirm(std::set<std::string>{"oldDownloads"}, std::set<std::string>{"/home/ann/Downloads/b.zip"});
  sheet = h.face()["confirm"];
  EXPECT_EQ(sheet["question"], "Free up 20 bytes?");
  // An empty item set means that no item may go, which gives 0 bytes and no lines. It differs from
  // an unset limit, which leaves the items unrestricted.
  h.view().confirm(std::set<std::string>{"oldDownloads"}, std::set<std::string>{});
  EXPECT_EQ(h.face()["confirm"]["question"], "Free up " + drive::byteCountText(0) + "?");
  EXPECT_TRUE(h.face()["confirm"]["lines"].empty());
  h.adapter->cancelConfirm();
  // Both limits must be unset and not just emptied, or the next review would start with nothing to
  // free.
  EXPECT_FALSE(h.model->only);
  EXPECT_FALSE(h.model->onlyItems);
  EXPECT_FALSE(h.adapter->view().value("confirming").toBool());
}

TEST(FreeUpCategoryPage, ListsThirtyItemsUntilShowAllAndOffersFreeOnlyWhenReadyOrFinished) {
  // "Show All 1,234" groups its digits by ICU's default locale, so the test fixes that locale
  // instead of relying on the machine's.
  NumberLocale english("en_US");
  Harness h(DiskCategory::downloads);
  SpaceGroup big{"oldDownloads", SpaceAction::bin, "Old Downloads", "many", {}, "downloads"};
  for (int i = 0; i < 1234; ++i) big.items.push_back(item("/home/ann/Downloads/f" + std::to_string(i), 1));
  // Replaces the first group in place, before the scan copies the report, so its position on the
  // page stays 0.
  h.report.groups[0] = big;
  SpaceGroup thirty{"installers", SpaceAction::rebuild, "Installers", "", {}, "downloads"};
  for (int i = 0; i < 30; ++i) thirty.items.push_back(item("/home/ann/Downloads/i" + std::to_string(i), 1));
  h.report.groups.push_back(thirty);
  h.report.groups.push_back(SpaceGroup{"theBin", SpaceAction::rebuild, "The Bin", "", {}, "downloads"});

  // While scanning there is no Free button and the boxes are off.
  h.adapter->appeared();
  EXPECT_FALSE(h.face()["category"].contains("free"));
  h.drain();
  json page = h.face()["category"];
  // The report holds five groups, but the one with apps is filed elsewhere. The page's indexes
  // therefore shift: 2 is the installers and 3 the Bin, while in the report they are 3 and 4.
  ASSERT_EQ(page["groups"].size(), 4u);
  EXPECT_EQ(page["groups"][0]["items"].size(), 30u);
  EXPECT_EQ(page["groups"][0]["showAll"], "Show All 1,234");
  // Exactly 30 items is the edge: they all fit, so no button to show more appears. The 1234 of the
  // first group are cut to 30.
  EXPECT_EQ(page["groups"][2]["items"].size(), 30u);
  EXPECT_FALSE(page["groups"][2].contains("showAll"));
  EXPECT_EQ(page["groups"][3]["mark"], "off");  // a group without items
  EXPECT_EQ(page["groups"][3]["outcome"], "Deleted for good.");
  // Both groups use the rebuild action, yet the texts differ: caches are made again by their apps,
  // while what the Bin held is gone for good.
  EXPECT_EQ(page["groups"][1]["outcome"], "Deleted for good. Apps and tools make them again.");
  EXPECT_EQ(page["groups"][0]["outcome"],
            "Moved to the Bin, where you can get them back. The space returns when you empty it.");
  // The title uses the category's own 300 bytes and not the sum of its groups, which is larger
  // here because of the 1000-byte cache.
  EXPECT_EQ(page["headerTitle"], "300 bytes in Downloads");
  EXPECT_TRUE(page["free"]["enabled"]);

  // One item of 1234 unticked is enough to turn the group's box from on to mixed.
  h.adapter->chooseItem("/home/ann/Downloads/f3", false);
  EXPECT_EQ(h.face()["category"]["groups"][0]["mark"], "mixed");
  h.adapter->showAll("oldDownloads");
  EXPECT_EQ(h.face()["category"]["groups"][0]["items"].size(), 1234u);
  EXPECT_FALSE(h.face()["category"]["groups"][0].contains("showAll"));

  // The Bin group has no items, so unticking these three leaves nothing chosen on the page. One
  // installer of 1 byte is then enough to bring the button back.
  for (const char* id : {"oldDownloads", "packageCaches", "installers"}) h.adapter->chooseGroup(id, false);
  EXPECT_EQ(h.face()["category"]["free"]["text"], "Nothing Ticked");
  EXPECT_FALSE(h.face()["category"]["free"]["enabled"]);
  h.adapter->chooseItem("/home/ann/Downloads/i0", true);
  EXPECT_EQ(h.face()["category"]["free"]["text"], "Free 1 byte\u2026");

  // Finished: Free is offered, the boxes are not.
  h.view().freeCategory(DiskCategory::downloads);
  h.view().confirmFree();
  h.drain();
  page = h.face()["category"];
  EXPECT_TRUE(page.contains("free"));
  EXPECT_FALSE(page["groups"][1]["enabled"]);
  EXPECT_FALSE(page["groups"][2]["items"][0]["enabled"]);
  EXPECT_EQ(page["groups"][2]["items"][0]["state"], "done");
}

// A part of system data can be freed from this page when the group it names is filed under system
// data too. The caches meet that; the logs name a group of the downloads page and so are not
// listed as freeable.
TEST(FreeUpCategoryPage, SystemDataPairsPartsWithItsOwnGroupsOnly) {
  Harness h(DiskCategory::systemData);
  h.report.categories.push_back({DiskCategory::systemData, 0, "", {}});
  // The 7 bytes match the caches part below, and they are the whole amount the page's button
  // offers.
  h.report.groups.push_back({"appCaches", SpaceAction::rebuild, "Caches", "Apps make these again",
                             {item("/home/ann/.cache/app", 7)}, "systemData"});
  h.report.systemParts = {{"caches", "Caches of your apps", "", 7, "appCaches"},
                          {"logs", "Logs", "", 3, "oldDownloads"},  // a group filed elsewhere
                          {"purgeable", "Purgeable", "Kept until needed", 5, std::nullopt},
                          {"swap", "Swap", "Memory", 6, std::nullopt}};
  h.adapter->appeared();
  h.drain();
  const json page = h.face()["category"];
  EXPECT_FALSE(page.contains("free"));  // never in System Data's header
  ASSERT_EQ(page["system"]["freeable"].size(), 1u);
  EXPECT_EQ(page["system"]["freeable"][0]["title"], "Caches of your apps");
  EXPECT_EQ(page["system"]["free"]["text"], "Free 7 bytes\u2026");
  ASSERT_EQ(page["system"]["looked"].size(), 2u);
  // The two parts without a group get a state in place of a box: purgeable space goes without
  // help, and for swap there is nothing to do.
  EXPECT_EQ(page["system"]["looked"][0]["state"], "Goes by itself");
  EXPECT_EQ(page["system"]["looked"][1]["state"], "Nothing to do");
}

// The singular case: one copy of 10 bytes reads "1 file". The copy lies outside the home, so its
// short path keeps the leading slash instead of being cut to the part below the home.
TEST(FreeUpTwins, OneSavedCopyIsOneFileAndPathsOutsideTheHomeStayWhole) {
  Harness h(DiskCategory::documents, true);
  SpaceGroup twins{"duplicates", SpaceAction::bin, "Duplicate Files", "", {}, "documents"};
  SpaceItem copy = item("/srv/share/a.txt", 10);
  copy.twinOf = "/home/ann/Documents/a.txt";
  twins.items.push_back(copy);
  h.report.groups.push_back(twins);
  h.adapter->appeared();
  h.drain();
  const json page = h.face()["twins"];
  EXPECT_EQ(page["title"], "10 bytes in 1 file saved more than once");
  ASSERT_EQ(page["sets"].size(), 1u);
  EXPECT_EQ(page["sets"][0]["copies"][0]["short"], " / srv / share / a.txt");
}

// Copies that share a twinOf form one set, and sets are ordered by the bytes they would free. The
// second half scans a longer list to check how it is shown in portions of 40.
TEST(FreeUpTwins, FormsSetsLargestFirstAndShowsFortyMorePerClick) {
  Harness h(DiskCategory::documents, true);
  SpaceGroup twins{"duplicates", SpaceAction::bin, "Duplicate Files", "", {}, "documents"};
  for (int i = 0; i < 3; ++i) {
    SpaceItem copy = item("/home/ann/Desktop/a" + std::to_string(i) + ".txt", 10);
    copy.twinOf = "/home/ann/Documents/a.txt";
    twins.items.push_back(copy);
  }
  // Added last but shown first, since its 100 bytes outweigh the 3 x 10 of the other set. Without
  // a twinOf its own path serves as the kept file.
  twins.items.push_back(item("/home/ann/Downloads/b.bin", 100));  // no twinOf: a set of its own
  h.report.groups.push_back(twins);
  h.adapter->appeared();
  h.drain();
  json page = h.face()["twins"];
  ASSERT_EQ(page["sets"].size(), 2u);
  EXPECT_EQ(page["sets"][0]["kept"], "/home/ann/Downloads/b.bin");
  // Three copies and the kept file make 4, while the set's size counts the 30 bytes of the copies
  // alone, as the kept file stays.
  EXPECT_EQ(page["sets"][1]["count"], "4 copies, identical to the last byte");
  EXPECT_EQ(page["sets"][1]["size"], "30 bytes");
  EXPECT_EQ(page["sets"][1]["keptShort"], "Documents / a.txt");
  // The files counted here are the items that can go: 3 + 1 = 4, with 30 + 100 = 130 bytes. The
  // kept a.txt is not among them.
  EXPECT_EQ(page["title"], "130 bytes in 4 files saved more than once");
  EXPECT_EQ(page["button"]["text"], "Move 130 bytes to the Bin\u2026");
  h.adapter->chooseGroup("duplicates", false);
  EXPECT_EQ(h.face()["twins"]["button"]["text"], "Nothing Ticked");
  EXPECT_EQ(h.face()["twins"]["sets"][0]["copies"][0]["stateText"], "Stays");
  h.adapter->chooseItem("/home/ann/Desktop/a1.txt", true);
  EXPECT_EQ(h.face()["twins"]["sets"][1]["copies"][1]["stateText"], "Moves to the Bin");

  // The harness's report is edited and has to be scanned again before the page can show it. The 95
  // new items have no twinOf, so they make 95 sets.
  h.report.groups.back().items.clear();
  for (int i = 0; i < 95; ++i) h.report.groups.back().items.push_back(item("/x/" + std::to_string(i), 1));
  h.view().scanAgain();
  h.drain();
  EXPECT_EQ(h.face()["twins"]["sets"].size(), 40u);
  // After the first 40 sets 55 are left, and the button offers a full 40. The click brings the
  // list to 80, the button then offers the last 15, and at 95 it disappears.
  EXPECT_EQ(h.face()["twins"]["more"], "Show 40 More");
  h.adapter->showMoreTwins();
  EXPECT_EQ(h.face()["twins"]["more"], "Show 15 More");
  h.adapter->showMoreTwins();
  EXPECT_EQ(h.face()["twins"]["sets"].size(), 95u);
  EXPECT_FALSE(h.face()["twins"].contains("more"));
}

// The POSIX locale covers the case without any grouping. The holder lives for one turn of the
// loop, so the previous locale is back before the next one is set.
TEST(FreeUpTexts, ShowAllGroupsDigitsAsTheLocaleDoes) {
  const std::pair<const char*, const char*> cases[] = {
      {"en_US", "1,234,567"}, {"de_DE", "1.234.567"}, {"en_US_POSIX", "1234567"}};
  for (const auto& [locale, text] : cases) {
    NumberLocale held(locale);
    EXPECT_EQ(brevanto::groupedNumber(1'234'567), text) << locale;
  }
}

// The place is the folder that holds the item, the short path includes the item itself. Inside the
// home both drop the home's prefix; outside it they begin with a slash. A neighbour such as
// /home/bob must not be taken for a part of /home/ann, and a relative path has no place.
TEST(FreeUpTexts, PlacesAndShortPaths) {
  struct Case {
    std::string path;
    std::optional<std::string> place;
    std::string shortened;
  };
  const std::vector<Case> cases = {
      {"/home/ann/notes.txt", "~", "notes.txt"},
      {"/home/ann/.cache/pip/x", ".cache / pip", ".cache / pip / x"},
      {"/var/cache/apt/a.deb", " / var / cache / apt", " / var / cache / apt / a.deb"},
      {"/Volumes/Backup/a.txt", " / Volumes / Backup", " / Volumes / Backup / a.txt"},
      {"/Users/me", " / Users", " / Users / me"},
      {"/home/bob/x.txt", " / home / bob", " / home / bob / x.txt"},
      {"relative/file", std::nullopt, "relative / file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(brevanto::itemPlace(c.path, "/home/ann"), c.place) << c.path;
    EXPECT_EQ(brevanto::shortPath(c.path, "/home/ann"), c.shortened) << c.path;
  }
  const auto now = std::chrono::system_clock::from_time_t(1'800'000'000);
  EXPECT_EQ(brevanto::agoText(now - std::chrono::seconds(90), now), "just now");
  // A time an hour ahead of the clock, as after the clock was set back, must not give a negative
  // age.
  EXPECT_EQ(brevanto::agoText(now + std::chrono::hours(1), now), "just now");
  // 40,000,000 x 60 bytes count as one minute, so 1.4 times that is rounded to a minute and 5
  // times that, 12,000,000,000 bytes, gives 5 minutes.
  EXPECT_EQ(brevanto::minutesText(40'000'000ull * 60 * 1.4), "about a minute");
  EXPECT_EQ(brevanto::minutesText(40'000'000ull * 60 * 5), "about 5 minutes");
}

// Eight candidates in two groups, with sizes of 100 to 103 in both, compete for six rows. The ties
// check the order, and the two left over, f0 and m0, check that the limit on items is kept.
TEST(FreeUpSuggestions, ListsTheSixLargestAndHandsOverAllKeepGroupsAndListedPaths) {
  Harness h;
  SpaceGroup folders{"largeFolders", SpaceAction::keep, "Large Folders", "", {}, "documents"};
  SpaceGroup models{"models", SpaceAction::keep, "Model Weights", "", {}, "developer"};
  for (int i = 0; i < 4; ++i) folders.items.push_back(item("/home/ann/f" + std::to_string(i), 100 + i));
  for (int i = 0; i < 4; ++i) models.items.push_back(item("/home/ann/m" + std::to_string(i), 100 + i));
  // 59 and 60 days lie on both sides of the change from "a month" to "2 months". The dates must be
  // set before the group is pushed, since the report receives a copy.
  folders.items[0].lastUsed = h.now - std::chrono::hours(24 * 59);
  folders.items[1].lastUsed = h.now - std::chrono::hours(24 * 60);
  h.report.groups.push_back(folders);
  h.report.groups.push_back(models);
  h.adapter->appeared();
  h.drain();
  json card = h.face()["overview"]["suggestions"];
  ASSERT_EQ(card["rows"].size(), 6u);
  EXPECT_EQ(card["rows"][0]["path"], "/home/ann/f3");  // equal sizes: the earlier group first
  EXPECT_EQ(card["rows"][1]["path"], "/home/ann/m3");
  EXPECT_EQ(card["rows"][4]["detail"], "Large Folders \u00B7 not used for 2 months");
  EXPECT_EQ(card["rows"][5]["path"], "/home/ann/m1");
  // The six listed items add up to 2 x (103 + 102 + 101) = 612 bytes.
  EXPECT_EQ(card["button"]["text"], "Move " + drive::byteCountText(612) + "\u2026");
  // f0 is too small to get a row, so the wording for 59 days is checked by calling the function
  // directly.
  EXPECT_EQ(brevanto::suggestionDetail({folders, folders.items[0]}, h.now), "Large Folders \u00B7 not used for a month");

  // The mount state is asked for whenever the face is built, so the button follows it without
  // another scan.
  h.mounted = false;
  EXPECT_FALSE(h.face()["overview"]["suggestions"]["button"]["enabled"]);
  h.mounted = true;
  h.adapter->freeSuggestions();
  // The group limit alone would also let f0 and m0 go; the six paths of the item limit are what
  // keeps them out.
  EXPECT_EQ(*h.model->only, (std::set<std::string>{"largeFolders", "models"}));
  EXPECT_EQ(h.model->onlyItems->size(), 6u);
  EXPECT_FALSE(h.model->onlyItems->count("/home/ann/f0"));
  // Goes through the rows saved earlier, so the loop does not depend on how the card changes while
  // its items are unticked.
  for (const json& row : card["rows"]) h.adapter->chooseItem(QString::fromStdString(row["path"]), false);
  EXPECT_EQ(h.face()["overview"]["suggestions"]["button"]["text"], "Tick to Move");
}

namespace {

// Stands in for the offloading of apps. Tests set the public fields to choose its state and read
// back which paths were handed over; nothing is moved, and offload() does not set running, so a
// test that wants a run in progress sets it itself.
class FakeApps : public brevanto::AppsSectionPort {
 public:
  std::vector<OffloadedApp> gone;
  bool running = false;
  int refreshes = 0;
  std::vector<std::string> offloadedNow;
  std::vector<OffloadedApp> offloaded() const override { return gone; }
  std::map<std::string, std::string> doing() const override {
    // While running, one app, /opt/A, is reported with its current step, which lets the test check
    // that step in the app's own row.
    return running ? std::map<std::string, std::string>{{"/opt/A", "Packing"}} : std::map<std::string, std::string>{};
  }
  std::map<std::string, std::string> failed() const override { return {}; }
  std::optional<std::string> problem() const override { return std::nullopt; }
  bool returning() const override { return false; }
  bool working() const override { return running; }
  Backup backup() const override { return Backup{true, std::nullopt, std::nullopt}; }
  void refresh() override { ++refreshes; }
  void offload(const std::vector<SpaceItem>& apps) override {
    for (const auto& app : apps) offloadedNow.push_back(app.path);
  }
  void stop() override { running = false; }
  void bringBack(const std::string&) override {}
};

}  // namespace

// Uses a second view over the harness's model, because the harness's own section has no port for
// apps. The ticks, the sheet and a run in progress are then checked on that view.
TEST(FreeUpApps, TicksUnusedAppsOnFirstSightAndOffloadsTheTickedOnes) {
  Harness h(DiskCategory::apps);
  FakeApps apps;
  FreeUpView::Links links;
  links.appName = "Brevanto";
  links.now = [&] { return h.now; };
  links.mounted = [&] { return h.mounted; };
  links.apps = &apps;
  h.report.groups[2].items = {item("/opt/A", 300'000'000), item("/opt/B", 300'000'000), item("/opt/C", 1)};
  h.report.unrecordedApps = {item("/opt/D", 300'000'000), item("/opt/E", 300'000'000)};
  // C is still in the scan's list and is already offloaded. It must appear once, under Offloaded,
  // which leaves A and B as the unused apps.
  apps.gone = {{"/opt/C", "C", 1, h.now}};
  FreeUpView view(*h.model, links, DiskCategory::apps);
  h.model->scan();
  h.drain();
  view.appeared();
  json s = view.face()["category"]["apps"];
  EXPECT_EQ(s["notOpened"].size(), 2u);  // the offloaded app is listed under Offloaded only
  EXPECT_EQ(s["offloaded"].size(), 1u);
  EXPECT_EQ(s["notOpened"][0]["mark"], "on");
  // An app with no record of being opened may well be in use, so it starts unticked. A and B,
  // known to be unused, start ticked.
  EXPECT_EQ(s["noRecord"][0]["mark"], "off");
  EXPECT_EQ(s["noRecord"][0]["line"], "Last opened: not known \u00B7 comes back in about a minute");
  EXPECT_EQ(s["button"]["text"], "Offload 2 Apps\u2026");
  EXPECT_EQ(s["backup"]["detail"], "The first backup starts shortly");
  EXPECT_FALSE(s.contains("allOpened"));
  // The stand-in is where the offload sheet says it is.
  EXPECT_NE(s["explain"].get<std::string>().find(" a stand-in stays in /opt. "), std::string::npos)
      << s["explain"];
  EXPECT_EQ(
      brevanto::outcomeText(SpaceGroup{"apps", SpaceAction::offload, "", "", {}, "apps"}, "Drive"),
      "Moved to Drive. A stand-in stays in /opt and brings the app back when you open it.");

  // With A alone ticked the button gives its name instead of a count.
  view.tickApp("/opt/B", false);
  EXPECT_EQ(view.face()["category"]["apps"]["button"]["text"], "Offload A\u2026");
  h.mounted = false;
  EXPECT_FALSE(view.face()["category"]["apps"]["button"]["enabled"]);
  h.mounted = true;
  view.tickApp("/opt/D", true);
  view.pressOffload();
  EXPECT_TRUE(view.asking());
  // The offload sheet itself, not a bare list of names: what moves, what comes back, the cost.
  const json sheet = view.face()["category"]["apps"]["sheet"];
  EXPECT_EQ(sheet["title"], "Offload 2 apps?");
  EXPECT_EQ(sheet["sentence"].get<std::string>().rfind("A and D move to Brevanto \u203A Apps. ", 0), 0u)
      << sheet["sentence"];
  EXPECT_FALSE(sheet["notes"].empty());
  // A and D have 300,000,000 bytes each, hence 600 MB. D comes from the list without a record, so
  // the sheet draws on both lists.
  EXPECT_EQ(sheet["confirm"], "Offload 600 MB");
  EXPECT_EQ(sheet["cancel"], "Cancel");
  view.cancelOffload();
  EXPECT_FALSE(view.face()["category"]["apps"].contains("sheet"));
  // Cancelling closed the sheet but kept the ticks, so pressing again asks about the same two
  // apps.
  view.pressOffload();
  view.confirmOffload();
  EXPECT_EQ(apps.offloadedNow, (std::vector<std::string>{"/opt/A", "/opt/D"}));

  // A second appearance keeps the ticks; a run shows Stop and the step.
  view.appeared();
  // Ticking on first sight must happen once: otherwise coming back to the page would tick B again
  // and undo the user's choice.
  EXPECT_EQ(view.tickedApps().size(), 2u);
  apps.running = true;
  s = view.face()["category"]["apps"];
  EXPECT_EQ(s["button"]["text"], "Stop");
  EXPECT_EQ(s["notOpened"][0]["line"], "Packing\u2026");
  EXPECT_FALSE(s["notOpened"][0]["enabled"]);
  // The same button stops a run in progress, so this press must not open the sheet again.
  view.pressOffload();
  EXPECT_FALSE(apps.running);
  EXPECT_GE(apps.refreshes, 2);

  // Without the offloading controller the section lists the apps but offers no offload.
  links.apps = nullptr;
  FreeUpView bare(*h.model, links, DiskCategory::apps);
  bare.appeared();
  // A new view ticks the unused apps afresh. Without the port nothing is known to be offloaded, so
  // C counts as well and A, B and C make 3. The button stays disabled even though the drive is
  // mounted.
  EXPECT_EQ(bare.face()["category"]["apps"]["button"]["text"], "Offload 3 Apps\u2026");
  EXPECT_FALSE(bare.face()["category"]["apps"]["button"]["enabled"]);
}

// The sample's figures are written by hand, so the sums that a real scan guarantees are checked
// here: rows against used space, parts against system data, and a part against the group it names.
TEST(FreeUpSample, IsConsistentAndStartsWithTheAppsUnticked) {
  SpaceModel::Ports ports;
  // Steps run at once instead of being queued, so the model is ready as soon as it is returned.
  ports.post = [](std::function<void()> step) { step(); };
  const auto now = std::chrono::system_clock::now();
  auto model = brevanto::sampleSpaceModel(std::move(ports), now);
  const drive::DiskReport& report = *model->report();
  std::uint64_t categories = 0, parts = 0;
  for (const auto& usage : report.categories) categories += usage.bytes;
  for (const auto& part : report.systemParts) parts += part.bytes;
  EXPECT_EQ(categories, report.total - report.free);
  EXPECT_EQ(categories, 282'500'000'000u);
  EXPECT_EQ(parts, report.usage(DiskCategory::systemData)->bytes);
  for (const auto& part : report.systemParts) {
    // Parts without a group have nothing that can be freed and so nothing to compare with.
    if (!part.group) continue;
    for (const auto& group : report.groups)
      if (group.id == *part.group) EXPECT_EQ(group.bytes(), part.bytes) << part.id;
  }
  EXPECT_EQ(report.freeable(), 65'496'000'000u);
  EXPECT_EQ(report.freeable(DiskCategory::systemData), 9'100'000'000u);
  // The three exclusions checked next leave no bytes chosen for offloading.
  EXPECT_EQ(model->chosenBytes(SpaceAction::offload), 0u);
  EXPECT_EQ(model->excluded().size(), 3u);
  EXPECT_TRUE(model->isSample);
  EXPECT_EQ(model->phase().kind, SpaceModel::PhaseKind::ready);
  EXPECT_EQ(report.usage(DiskCategory::documents)->entries[0].bytes, 12'200'000'000u);
}

// The app's centre scans on a thread of its own and hands the report back through the Qt event
// loop; the section and the listeners hear of it on the main thread.
TEST(SpaceCenter, ScansOffTheMainThreadAndTellsItsListeners) {
  // QCoreApplication refers to argc and argv for as long as it lives, so they are variables
  // declared before it.
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  testing_support::TempDir root;
  const std::string home = root.file("home");
  // The folders must exist before the centre starts, as this test reads the disk and has no
  // prepared report.
  std::filesystem::create_directories(home + "/Downloads");
  std::filesystem::create_directories(home + "/.cache/pip");
  brevanto::SpaceCenter::Links links;
  links.home = home;
  links.mountPoint = [&] { return home + "/Brevanto"; };
  links.stateDir = [&] { return home + "/.local/share/com.orvane.drive/drive"; };
  links.mounted = [] { return false; };
  links.hasDrive = [] { return true; };
  links.isCommandRun = [] { return false; };
  const auto main = std::this_thread::get_id();
  int heard = 0;
  // Once a call arrives on another thread this stays false, so a later call on the main thread
  // cannot hide it.
  bool onMain = true;
  {
    // The inner scope ends the centre, and with it the section and the listener, while the
    // application and the captured counters still exist.
    brevanto::SpaceCenter center(links);
    center.listen([&] {
      ++heard;
      onMain = onMain && std::this_thread::get_id() == main;
    });
    FreeUpAdapter* section = center.section();
    section->appeared();  // idle: the section starts the scan
    EXPECT_EQ(center.model().phase().kind, SpaceModel::PhaseKind::scanning);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The events must be processed by hand, since no event loop runs in a test and the report
    // arrives through one. The deadline turns a scan that never ends into a failed check instead
    // of a hang.
    while (center.model().phase().kind != SpaceModel::PhaseKind::ready && std::chrono::steady_clock::now() < deadline)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(center.model().phase().kind, SpaceModel::PhaseKind::ready);
    EXPECT_TRUE(center.model().report().has_value());
    EXPECT_GE(heard, 1);
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(section->view().value("overview").toMap().contains("categories"));
  }
}
