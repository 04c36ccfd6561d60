/*
 * Tests how sharing starts, steps, makes or refuses links and file requests, and how the sheet
 * models turn the outcome into titles, notes and clipboard copies. The fixture's hooks read the
 * test's own fields: facts_ describes the drive, and opening it makes a real engine over an
 * in-memory store. Work for the main thread queues until drain() runs it, and steps after the
 * first happen only through tick(), so a test can look between two events. The environment is set
 * before make(), and the transport before start() opens the engine. The sheet fixtures add a
 * recorded clipboard, and some tests use a sample centre without an engine.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Brevanto/manager/MountTable.h"
#include "Brevanto/sharing/ShareCenter.h"
#include "Brevanto/sharing/NewRequestModel.h"
#include "Brevanto/sharing/ShareSheetModel.h"
#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/platform/ManualClock.h"
#include "DriveCore/sharing/ShareEngine.h"
#include "support/HeldPort.h"
#include "support/LoopbackPorts.h"
#include "support/MemoryStore.h"
#include "support/OtherUser.h"
#include "support/TempDir.h"

namespace brevanto::sharing {
namespace {

namespace fs = std::filesystem;
using drive::ShareKind;
using drive::ShareRecord;
using testing_support::OtherUser;

// Answers for any path with one flag, so a test can take the mount away without touching
// facts_.mounted, which is what the drive says of itself.
class FakeMounts : public MountTable {
 public:
  bool isDriveMounted(const fs::path&) override { return mounted; }
  bool mounted = true;
};

// A centre over a real catalog and engine in a temporary home, an in-memory store, a fake
// mount table and a main thread the test turns by hand; background work runs at once.
class ShareCenterTest : public ::testing::Test {
 protected:
  // Leaves facts_.config unset, so start() finds no drive until a test assigns localConfig() or
  // accountConfig(). The page file has to exist before start(), or the centre reports the pages as
  // missing.
  ShareCenterTest() {
    fs::create_directories(dir_.file("app/drive"));
    fs::create_directories(dir_.file("home/Brevanto/Photos"));
    fs::create_directories(dir_.file("pages"));
    std::ofstream(dir_.file("pages/index.html")) << "<!doctype html>";
    catalog_ = std::make_unique<drive::Catalog>(dir_.file("app/drive/catalog.sqlite"));
    // The record is kept so that a link to the folder can be checked against the id the catalog
    // gave it.
    photos_ = catalog_->insert(2, "Photos", drive::ItemType::directory, 0755, std::nullopt,
                               drive::ItemState::clean);
    facts_.stateDir = dir_.file("app/drive");
    facts_.mountPoint = dir_.file("home/Brevanto");
    facts_.mounted = true;
    environment_.appFolder = dir_.file("app");
    environment_.pages = dir_.file("pages");
    environment_.site = "https://brevanto.example/";
    environment_.port = 0;
    environment_.clock = clock_;
    environment_.mounts = mounts_;
    environment_.timeZone = "UTC";
  }

  // The hooks capture this, so the centre must not outlive the fixture. They read the fields when
  // called: a test may change facts_, openFails_ or deferBackground_ after make().
  std::shared_ptr<ShareCenter> make() {
    ShareCenter::Hooks hooks;
    hooks.drive = [this] { return facts_; };
    hooks.open = [this](const DriveFacts& facts, const ShareCenter::Environment& environment) {
      // Counted before the throw, so a failed attempt counts as well.
      ++opens_;
      if (openFails_) throw drive::DriveError(EIO, "The keyring is locked.");
      ShareCenter::Opened opened;
      opened.store = store_;
      opened.key = std::make_shared<drive::MasterKey>(master_);
      opened.engine = std::make_shared<drive::ShareEngine>(
          (environment.appFolder / "shares.json").string(),
          (environment.appFolder / "inbox").string(),
          (facts.stateDir / "catalog.sqlite").string(), master_, store_);
      // The engine and the centre share one manual clock, so advancing it moves the dates of both.
      opened.engine->setClock(clock_);
      // An empty transport_ leaves the engine with its own; a test that needs canned answers
      // assigns it before start().
      if (transport_) opened.engine->setTransport(transport_);
      return opened;
    };
    hooks.post = [this](std::function<void()> job) { posted_.push_back(std::move(job)); };
    // Inline by default, so background work is over when the call that started it returns. Its
    // answer may still wait in posted_.
    hooks.background = [this](std::function<void()> work) {
      if (deferBackground_)
        deferred_.push_back(std::move(work));
      else
        work();
    };
    // Keeps the delay and drops the callback: a step never follows by itself, and the test calls
    // tick() instead.
    hooks.arm = [this](double seconds, std::function<void()>) { armed_.push_back(seconds); };
    hooks.collectFromBrowsers = [this](const ShareCenter::BrowserFiles& job) {
      collections_.push_back(job.drive);
      return std::size_t{0};
    };
    hooks.openFolder = [this](const fs::path& folder) { opened_.push_back(folder); };
    return ShareCenter::make(environment_, std::move(hooks));
  }

  void drain() {
    // Each job leaves the queue before it runs, because it may post another; the loop goes on
    // until those have run too. It does not touch deferred_.
    while (!posted_.empty()) {
      auto job = std::move(posted_.front());
      posted_.pop_front();
      job();
    }
  }

  // Makes a link and answers what the centre answered.
  std::pair<std::optional<ShareRecord>, std::string> link(ShareCenter& center,
                                                          const fs::path& path, int days,
                                                          const std::string& password) {
    // The callback writes into these locals, so it has to run before this method returns. The
    // called flag tells an answer that never came from one without a record.
    std::pair<std::optional<ShareRecord>, std::string> answer;
    bool called = false;
    center.createLink(path, days, password,
                      [&](std::optional<ShareRecord> record, std::string problem) {
                        answer = {std::move(record), std::move(problem)};
                        called = true;
                      });
    drain();
    EXPECT_TRUE(called);
    return answer;
  }

  fs::path photos() const { return facts_.mountPoint / "Photos"; }

  // Declared first and so destroyed last: the catalog, whose file lies in this folder, goes before
  // it.
  testing_support::TempDir dir_;
  drive::MasterKey master_ = drive::MasterKey::generate();
  // Shared by the engines a test opens, so what one stored is still there for the next.
  std::shared_ptr<testing_support::MemoryStore> store_ =
      std::make_shared<testing_support::MemoryStore>();
  std::shared_ptr<drive::ManualClock> clock_ = std::make_shared<drive::ManualClock>();
  std::shared_ptr<FakeMounts> mounts_ = std::make_shared<FakeMounts>();
  std::unique_ptr<drive::Catalog> catalog_;
  drive::ItemRecord photos_;
  DriveFacts facts_;
  ShareCenter::Environment environment_;
  drive::ShareEngine::Transport transport_;
  bool openFails_ = false;
  bool deferBackground_ = false;
  // drain() leaves this queue alone; a test that sets deferBackground_ runs the work itself and
  // then calls drain() for the answers.
  std::deque<std::function<void()>> deferred_;
  int opens_ = 0;
  std::deque<std::function<void()>> posted_;
  // The delays asked for, in seconds. An empty list means that no further step was planned.
  std::vector<double> armed_;
  // The mount point of the drive, once for each collection run.
  std::vector<fs::path> collections_;
  std::vector<fs::path> opened_;
};

drive::DriveConfig localConfig() {
  return drive::DriveConfig("7D6F2A1C-1111-4222-8333-944455556666", "Brevanto",
                            drive::DriveConfig::Local{"store"}, 0, 0);
}

// Same drive id and name as localConfig(), with only the backend exchanged, so a difference
// between two tests comes from where the drive is stored.
drive::DriveConfig accountConfig() {
  drive::DriveConfig config = localConfig();
  config.backend = drive::AccountStorageConfig{"https://brevanto.example", "account-1"};
  return config;
}

// Without a config, start() opens nothing and reports no problem. A failed open leaves the centre
// able to try again, and a start that worked makes later calls do nothing: the failure and the
// success give two opens, and the last start() adds none.
TEST_F(ShareCenterTest, StartWaitsForADriveAndRetriesOnlyAfterAFailure) {
  auto center = make();
  center->start();
  EXPECT_EQ(opens_, 0);
  EXPECT_FALSE(center->problem());

  facts_.config = localConfig();
  openFails_ = true;
  center->start();
  EXPECT_EQ(center->problem(), "Sharing could not start: The keyring is locked.");
  EXPECT_FALSE(center->engine());
  EXPECT_TRUE(armed_.empty());

  openFails_ = false;
  center->start();
  ASSERT_TRUE(center->engine());
  EXPECT_FALSE(center->problem());
  EXPECT_TRUE(center->hasServer());
  // A start that worked has already taken the first step, so ticks() is 1 and the next step is
  // asked for in two seconds.
  EXPECT_EQ(armed_, std::vector<double>{2.0});
  EXPECT_EQ(center->ticks(), 1);
  center->start();
  EXPECT_EQ(opens_, 2);
}

// Unlike a failed open, this failure is not tried again: the second start() leaves opens_ at 1. No
// step is taken or armed either.
TEST_F(ShareCenterTest, MissingPagesStopTheServerAndTheSteps) {
  fs::remove(dir_.file("pages/index.html"));
  facts_.config = localConfig();
  auto center = make();
  center->start();
  EXPECT_EQ(center->problem(), "Sharing could not start: the pages are missing from the app.");
  EXPECT_FALSE(center->hasServer());
  EXPECT_TRUE(armed_.empty());
  EXPECT_EQ(center->ticks(), 0);
  center->start();
  EXPECT_EQ(opens_, 1);
}

// The port a link of this centre names, read from its text.
std::uint16_t portIn(const std::string& link) {
  const std::size_t colon = link.find(':', link.find("//"));
  return static_cast<std::uint16_t>(std::stoi(link.substr(colon + 1)));
}

// Another user's app serving the page port before this one starts, on one loopback address or
// both (system calls only: it runs in the other user's child): every page it is asked for says
// "theirs".
int serveTheirs(std::uint16_t port, bool v4, bool v6, const OtherUser::Line& line) {
  // A family that is not wanted keeps -1, which poll() skips, so the loop below needs no case for
  // it.
  int listeners[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    if (!(i == 0 ? v4 : v6)) continue;
    listeners[i] = testing_support::bindLoopback(i == 0 ? AF_INET : AF_INET6, port, true);
    if (listeners[i] < 0 || ::listen(listeners[i], 16) != 0) return 1;
  }
  // Said only once the wanted listeners are up. The test waits for it, so the port is surely taken
  // when its centre starts.
  if (!line.say()) return 2;
  static const char answer[] =
      "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\ntheirs";
  // Poll gives up after 50 ms, so the word to stop is noticed soon even when nobody connects.
  while (!line.told()) {
    pollfd ready[2] = {{listeners[0], POLLIN, 0}, {listeners[1], POLLIN, 0}};
    if (::poll(ready, 2, 50) <= 0) continue;
    for (const pollfd& p : ready) {
      if (!(p.revents & POLLIN)) continue;
      const int peer = ::accept(p.fd, nullptr, nullptr);
      if (peer < 0) continue;
      char head[4096];
      // What was asked does not matter, but it is read first: closing a socket with unread data
      // can reset the connection and lose the answer on its way.
      [[maybe_unused]] const ssize_t got = ::recv(peer, head, sizeof head, 0);
      // The size less one leaves out the string's closing zero, so the body is the six bytes the
      // header promises. MSG_NOSIGNAL keeps a client that has already gone from ending this
      // process with SIGPIPE.
      [[maybe_unused]] const ssize_t sent = ::send(peer, answer, sizeof answer - 1, MSG_NOSIGNAL);
      ::close(peer);
    }
  }
  return 0;
}

// Another user of this computer whose app serves the page server's preferred port (on either
// loopback address, or both) before this one starts: this one serves on a port of its own,
// every link it makes names that port and opens its page on both addresses, and the other
// user's app goes on serving its own.
TEST_F(ShareCenterTest, APortAnotherUsersAppServesIsLeftToItAndOurLinksNameOurOwn) {
  // Holding just one of the two addresses must be enough to make our server give up the port on
  // both. A link names localhost, which may resolve to either address, and would otherwise open
  // the other user's page for some visitors.
  const struct {
    const char* name;
    bool v4, v6;
  } cases[] = {{"both", true, true}, {"IPv4", true, false}, {"IPv6", false, true}};
  for (const auto& c : cases) {
    testing_support::HeldPort chosen;  // a port free now, for the other user to take
    const std::uint16_t preferred = chosen.port();
    // Released before the child starts, since the child has to bind the same port.
    chosen.release();
    OtherUser app(
        [&](const OtherUser::Line& line) { return serveTheirs(preferred, c.v4, c.v6, line); });
    ASSERT_TRUE(app.hear()) << c.name << ": the other user's app could not take " << preferred;
    environment_.port = preferred;
    facts_.config = localConfig();
    auto center = make();
    center->start();
    // The message is built only when the check fails, which is when problem() holds a text, so the
    // dereference is sound.
    EXPECT_FALSE(center->problem()) << c.name << ": " << *center->problem();
    ASSERT_TRUE(center->linksCanOpen()) << c.name;
    const auto [made, problem] = link(*center, photos(), 30, "long enough");
    ASSERT_TRUE(made) << c.name << ": " << problem;
    const std::string url = center->link(*made);
    const std::uint16_t ours = portIn(url);
    std::string label = made->id;
    // The id is lower-cased because the link carries it as a host name. The cast to unsigned char
    // is needed since tolower is undefined for negative values.
    for (char& ch : label) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::string host = label + ".localhost:" + std::to_string(ours);
    EXPECT_EQ(url, made->link("http://" + host)) << c.name;
    EXPECT_NE(ours, preferred) << c.name;
    for (const int family : {AF_INET, AF_INET6})
      EXPECT_EQ(testing_support::fetchPage(ours, family, host), "<!doctype html>")
          << c.name << " " << family;
    // Only the addresses the other app took are asked, as nothing is expected to answer on the
    // other one at that port.
    for (const auto& [held, family] : {std::pair{c.v4, AF_INET}, std::pair{c.v6, AF_INET6}}) {
      if (held) {
        EXPECT_EQ(testing_support::fetchPage(preferred, family, host), "theirs") << c.name;
      }
    }
    EXPECT_EQ(app.finish(), 0) << c.name;
  }
}

// A page server whose listener was lost listens again at the next step: on the port it held,
// so that links given keep working, or, when another program took that meanwhile, on another;
// links follow. Until then no link is copied or opened.
TEST_F(ShareCenterTest, ALostListenerListensAgainAtTheNextStep) {
  facts_.config = localConfig();
  auto center = make();
  center->start();
  ASSERT_TRUE(center->hasServer());
  const std::uint16_t first = portIn(center->linkText());
  // Shuts the listener from outside and waits up to ten seconds (1000 times 10 ms), because the
  // server notices the loss in its own time and not within the call.
  const auto lose = [&](std::uint16_t port) {
    ASSERT_GE(testing_support::shutListenersAt(port), 1);
    for (int i = 0; i < 1000 && center->hasServer(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(center->hasServer());
    EXPECT_FALSE(center->linksCanOpen());
  };
  lose(first);
  center->tick();
  ASSERT_TRUE(center->hasServer());
  EXPECT_FALSE(center->problem());
  EXPECT_EQ(portIn(center->linkText()), first);
  EXPECT_EQ(testing_support::fetchPage(first, AF_INET, "localhost"), "<!doctype html>");

  lose(first);
  // Takes the IPv4 address alone, which already rules out the old port. hear() must come before
  // tick(), or the server could get the port back first.
  OtherUser taker([&](const OtherUser::Line& line) { return serveTheirs(first, true, false, line); });
  ASSERT_TRUE(taker.hear());
  center->tick();
  ASSERT_TRUE(center->hasServer());
  const std::uint16_t second = portIn(center->linkText());
  EXPECT_NE(second, first);
  EXPECT_EQ(testing_support::fetchPage(second, AF_INET, "localhost"), "<!doctype html>");
}

// Both the place and the password are checked, and the password's outer blanks and tabs do not
// count: " \tseven77\t " has seven characters left and is refused.
TEST_F(ShareCenterTest, LinksAreMadeOnlyForItemsInTheMountedDriveWithAPassword) {
  facts_.config = localConfig();
  auto center = make();
  center->start();
  ASSERT_TRUE(center->linksCanOpen());
  const std::string outside = "Only files and folders in Brevanto can be shared.";
  struct Case {
    fs::path path;
    std::string password;
    std::string problem;
  };
  // The paths are compared as folders, not as text: "BrevantoX" begins with the drive's name but
  // lies beside it, and "Photos/../../Elsewhere" begins inside the drive but ends in
  // home/Elsewhere. The drive's own folder cannot be shared either.
  const std::vector<Case> refused = {
      {photos(), " \tseven77\t ", "The password needs at least 8 characters."},
      {facts_.mountPoint, "long enough", outside},
      {facts_.mountPoint / ".", "long enough", outside},
      {dir_.file("home/Other"), "long enough", outside},
      {dir_.file("home/BrevantoX/Photos"), "long enough", outside},
      {facts_.mountPoint / "Photos/../../Elsewhere", "long enough", outside},
  };
  for (const auto& c : refused) {
    const auto [record, problem] = link(*center, c.path, 30, c.password);
    EXPECT_FALSE(record) << c.path;
    EXPECT_EQ(problem, c.problem) << c.path;
  }

  // A line break is no blank: it counts.
  const auto [made, problem] = link(*center, photos() / "", 0, " seven77\n");
  // The password is "seven77" and the line break, eight characters. The path ends in a slash and
  // still finds the same catalog item, and 0 days means a link without an end.
  ASSERT_TRUE(made) << problem;
  EXPECT_EQ(made->item, photos_.id);
  EXPECT_FALSE(made->expires);
  EXPECT_EQ(center->records().size(), 1u);  // through the engine's change handler
  // rfind with position 0 looks at the start only, so a result of 0 means "begins with".
  EXPECT_EQ(center->link(*made).rfind("http://", 0), 0u);
  EXPECT_NE(center->link(*made).find(".localhost:"), std::string::npos);

  // Without this second both links would carry the same time, and newest first could not be told.
  clock_->advance(std::chrono::seconds(1));
  const auto [month, unused] = link(*center, photos(), 30, "long enough");
  ASSERT_TRUE(month);
  EXPECT_EQ(*month->expires, *daysAfter(center->now(), 30, center->textClock()));
  EXPECT_EQ(center->records().front().id, month->id);  // newest first

  // The drive's facts are asked for again with each link, so an unmounted drive refuses a path
  // that was accepted a moment ago, with the same words as a path outside it.
  facts_.mounted = false;
  EXPECT_EQ(link(*center, photos(), 30, "long enough").second, outside);
}

// The flag alone decides: the config here is a local one, and the link is refused all the same.
TEST_F(ShareCenterTest, LinksOfAnOwnBucketAreRefused) {
  facts_.config = localConfig();
  facts_.accountStorageOwn = true;
  auto center = make();
  center->start();
  EXPECT_EQ(link(*center, photos(), 30, "long enough").second,
            "Links come with Brevanto Storage. Your drive is in your own bucket, which "
            "brevanto.example can't read.");
}

TEST_F(ShareCenterTest, ALinkTheWebSiteDoesNotServeIsStoppedAgain) {
  facts_.config = accountConfig();
  // A plain 404 for each request, so the link is made in the engine but the web site never
  // confirms it.
  transport_ = [](const drive::HttpRequest&) {
    drive::HttpResponse response;
    response.status = 404;
    return response;
  };
  auto center = make();
  center->start();
  EXPECT_FALSE(center->hasServer());
  EXPECT_EQ(center->linkText(), "https://brevanto.example");
  EXPECT_TRUE(center->linksOpenAnywhere());
  const auto [record, problem] = link(*center, photos(), 7, "long enough");
  EXPECT_FALSE(record);
  EXPECT_EQ(problem, "The link could not be put online. Try again in a moment.");
  // A link that did not get online must leave nothing behind, neither in the engine nor in the
  // list the centre shows.
  EXPECT_TRUE(center->engine()->all().empty());
  EXPECT_TRUE(center->records().empty());
}

// Two sources have to agree before files are put into the folder. The mount table is asked at the
// moment of use, so its change shows without a step; the drive's own facts are changed here and
// then taken up by tick().
TEST_F(ShareCenterTest, RequestsAreFiledOnlyWhileTheMountTableShowsTheDrive) {
  facts_.config = localConfig();
  auto center = make();
  center->start();
  EXPECT_EQ(center->engine()->requestsFolder(), (facts_.mountPoint / "Requests").string());
  // The step saw the drive mounted; it went since.
  mounts_->mounted = false;
  EXPECT_FALSE(center->engine()->requestsFolder());
  mounts_->mounted = true;
  facts_.mounted = false;
  center->tick();
  EXPECT_FALSE(center->engine()->requestsFolder());
}

// The rows show how ticks share out the work. The first value is set at 3 and 18, even without an
// engine or a mounted drive; the second at 4, but only when mounted. The last is absent unless
// there are records or stopped links: false at 5 and 7, true at 15 and 30. Keeping the jobs on
// different ticks stops them from falling together.
TEST_F(ShareCenterTest, StepPlanSpreadsTheWorkOverTheTicks) {
  struct Case {
    int ticks;
    bool engine, mounted, requests, records, stopped;
    StepPlan plan;
  };
  const std::vector<Case> cases = {
      {3, false, true, true, true, true, {true, false, false, std::nullopt}},
      {18, true, false, false, false, false, {true, false, false, std::nullopt}},
      {4, true, true, true, true, false, {false, true, false, std::nullopt}},
      {4, true, false, true, true, false, {false, false, false, std::nullopt}},
      {5, true, true, false, true, false, {false, false, true, false}},
      {10, true, true, false, false, false, {false, false, false, std::nullopt}},
      {15, true, true, false, true, false, {false, false, true, true}},
      {7, true, true, false, false, true, {false, false, false, false}},
      {30, true, true, false, false, true, {false, false, false, true}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ShareCenter::plan(c.ticks, c.engine, c.mounted, c.requests, c.records, c.stopped),
              c.plan)
        << c.ticks;
}

TEST_F(ShareCenterTest, BrowserFilesAreCollectedOnTheThirdStepAndOneRunAtATime) {
  facts_.config = accountConfig();
  auto center = make();
  center->start();  // the first step
  center->tick();
  EXPECT_TRUE(collections_.empty());
  center->tick();  // the third: collected; its end is still on its way to the main thread
  EXPECT_EQ(collections_, std::vector<fs::path>{facts_.mountPoint});
  while (center->ticks() < 18) center->tick();
  EXPECT_EQ(collections_.size(), 1u);  // the 18th found the first still filing
  drain();
  while (center->ticks() < 33) center->tick();
  // Two runs and not three: steps 3, 18 and 33 were due, and the one missed at 18 is not made up
  // for. Without the drain() above, the first run would still count as filing at 33.
  EXPECT_EQ(collections_.size(), 2u);
}

TEST_F(ShareCenterTest, RequestFoldersOpenInsideTheDriveOnly) {
  facts_.config = localConfig();
  auto center = make();
  center->start();
  // A bare record that the engine does not know: the folder is worked out from its name alone.
  ShareRecord request;
  request.kind = ShareKind::request;
  request.name = "Holiday photos";
  center->openRequests(request);
  EXPECT_TRUE(fs::is_directory(facts_.mountPoint / "Requests/Holiday photos"));
  request.name = "../../escape";
  center->openRequests(request);
  EXPECT_FALSE(fs::exists(dir_.file("escape")));
  facts_.mounted = false;
  request.name = "Later";
  center->openRequests(request);
  // The single entry covers the other two calls as well: neither the name that climbs out of the
  // drive nor the request made while unmounted opened a folder.
  EXPECT_EQ(opened_, std::vector<fs::path>{facts_.mountPoint / "Requests/Holiday photos"});
}

// The sample centre holds five made-up records, one share with a person, two links and two
// requests. start() gives it no engine, so stop() can only take the record out of the list, from
// five to four.
TEST(ShareCenterSample, StopsOnlyInMemoryAndNeverStarts) {
  const auto now = drive::ShareDate(std::chrono::hours(24 * 20000));
  auto center = ShareCenter::sample(now, "https://brevanto.example/");
  ASSERT_EQ(center->records().size(), 5u);
  EXPECT_EQ(center->personShares().size(), 1u);
  EXPECT_EQ(center->links().size(), 2u);
  EXPECT_EQ(center->requests().size(), 2u);
  EXPECT_EQ(center->linkText(), "https://brevanto.example");
  EXPECT_TRUE(center->linksCanOpen());
  center->start();
  EXPECT_FALSE(center->engine());
  center->stop(center->links().front());
  EXPECT_EQ(center->records().size(), 4u);
  EXPECT_EQ(center->statusText(center->links().front()).rfind("Folder, 4 items. Opened once, last ", 0),
            0u);
}

}  // namespace
}  // namespace brevanto::sharing

namespace brevanto::sharing {
namespace {

TEST(ShareSheetRules, PasswordNotesAndThumbnails) {
  // The second value marks a complaint: false with the plain advice, true when the password is too
  // short. Blanks around it are left out first, so "  ab  " counts as two characters.
  EXPECT_EQ(passwordNote(" abcdefgh\t"),
            (PasswordNote{"Send the password separately from the link. Click it to use one of "
                          "your own.",
                          false}));
  for (const std::string& shortOne : {std::string("abcdefg"), std::string(""), std::string("  ab  ")})
    EXPECT_EQ(passwordNote(shortOne), (PasswordNote{"Use at least 8 characters.", true}));
  // Characters as a person counts them, not code points.
  EXPECT_TRUE(passwordLongEnough("abcdefge\u0301"));
  // The accent joins the letter before it. Here that makes seven characters out of eight code
  // points, too few; the line above has one letter more and passes with eight.
  EXPECT_FALSE(passwordLongEnough("abcdefe\u0301"));

  EXPECT_EQ(fileKindOfMime("audio/mpeg"), FileKind::sound);
  EXPECT_EQ(fileKindOfMime("application/octet-stream"), FileKind::none);
  EXPECT_EQ(thumbFace(false, FileKind::sound), ThumbFace::document);
  // Being a folder wins over the kind.
  EXPECT_EQ(thumbFace(true, FileKind::image), ThumbFace::folder);
  EXPECT_EQ(thumbFace(false, FileKind::movie), ThumbFace::movie);
}

TEST_F(ShareCenterTest, ThumbnailsReadOnlyImagesAndMoviesWhoseContentsAreHere) {
  const std::string image = dir_.file("photo.jpg");
  EXPECT_FALSE(thumbMayReadPicture(image, false, FileKind::image));  // nothing there
  // The contents are no real picture, and the answer is still yes: the check goes by kind and by
  // whether the data is on the disk, without decoding it.
  std::ofstream(image) << std::string(9000, 'x');
  EXPECT_TRUE(thumbMayReadPicture(image, false, FileKind::image));
  EXPECT_TRUE(thumbMayReadPicture(image, false, FileKind::movie));
  EXPECT_FALSE(thumbMayReadPicture(image, false, FileKind::sound));
  EXPECT_FALSE(thumbMayReadPicture(image, false, FileKind::other));
  EXPECT_FALSE(thumbMayReadPicture(image, true, FileKind::movie));
  // Sized but never written: no blocks, as a file whose contents are not on this computer.
  const std::string hollow = dir_.file("hollow.mov");
  std::ofstream(hollow).close();
  // Growing an empty file sets its size without writing data, so it claims 5,000,000 bytes and
  // occupies no blocks. A check of the size alone would take it for present.
  fs::resize_file(hollow, 5'000'000);
  EXPECT_FALSE(thumbMayReadPicture(hollow, false, FileKind::image));
  EXPECT_FALSE(thumbMayReadPicture(hollow, false, FileKind::movie));
}

class ShareSheetTest : public ShareCenterTest {
 protected:
  // The kind is fixed by the caller, so no test depends on how a real file is recognised. The
  // password has blanks around it on purpose, to show where the model trims them.
  std::unique_ptr<ShareSheetModel> sheet(std::shared_ptr<ShareCenter> center, fs::path url,
                                         FileKind kind = FileKind::other, int days = 30) {
    ShareSheetModel::Seams seams;
    seams.copy = [this](const std::string& text) { clipboard_.push_back(text); };
    seams.kindOf = [kind](const fs::path&) { return kind; };
    return std::make_unique<ShareSheetModel>(std::move(url), std::move(center), days,
                                             "  eight888  ", true, "Brevanto", std::move(seams));
  }
  std::vector<std::string> clipboard_;
};

TEST_F(ShareSheetTest, ExplanationFollowsTheKindOfItem) {
  auto center = ShareCenter::sample(drive::ShareDate{});
  const std::string tail = ". They do not need Brevanto.";
  const std::string start = "Whoever has the link and the password can ";
  // The folder wording comes from the item being a directory: the kind passed here is the default,
  // other, which gives the "open it" wording for a file.
  EXPECT_EQ(sheet(center, photos())->explanation(),
            start + "see what is in it in a browser and download it" + tail);
  for (FileKind kind : {FileKind::movie, FileKind::sound})
    EXPECT_EQ(sheet(center, dir_.file("a.mov"), kind)->explanation(),
              start + "watch it in a browser and download it" + tail);
  for (FileKind kind : {FileKind::none, FileKind::other, FileKind::image})
    EXPECT_EQ(sheet(center, dir_.file("a"), kind)->explanation(),
              start + "open it in a browser and download it" + tail);
}

TEST_F(ShareSheetTest, LifeTextNamesTheDayTheLinkStops) {
  // Set before make(), since the centre's text clock, which writes the long date, comes from the
  // environment.
  environment_.locale = "en_GB";
  facts_.config = localConfig();
  auto center = make();
  // The centre was never started: the text needs only its clock. With 0 days no date is named.
  auto model = sheet(center, photos(), FileKind::other, 0);
  EXPECT_EQ(model->lifeText(), "Works until you stop sharing");
  model->days = 45;  // a stored value that is none of the choices
  EXPECT_EQ(model->lifeText(),
            "Stops working on " + longDate(*daysAfter(center->now(), 45, center->textClock()),
                                           center->textClock()));
  EXPECT_EQ(model->lifeText().rfind("Stops working on ", 0), 0u);
}

TEST_F(ShareSheetTest, CreateMakesOneLinkAndCopiesIt) {
  facts_.config = accountConfig();
  transport_ = [](const drive::HttpRequest&) {
    drive::HttpResponse response;
    response.status = 200;
    return response;
  };
  auto center = make();
  center->start();
  // Switched on after start(), so the opening work has run and only putting the link online waits.
  // That holds the model in its creating state long enough for the second click.
  deferBackground_ = true;
  auto model = sheet(center, photos(), FileKind::other, 0);
  model->create();
  model->create();  // a double click
  EXPECT_TRUE(model->creating());
  EXPECT_FALSE(model->canCreate());
  // Taken out before it runs, because the work may hand over more. The answers then go through
  // posted_, which is why drain() follows.
  while (!deferred_.empty()) {
    auto work = std::move(deferred_.front());
    deferred_.pop_front();
    work();
  }
  drain();
  ASSERT_TRUE(model->created);
  EXPECT_EQ(center->engine()->all().size(), 1u);
  // One entry shows that the second click neither made nor copied anything.
  EXPECT_EQ(clipboard_, std::vector<std::string>{model->link()});
  EXPECT_EQ(model->link().rfind("https://brevanto.example/s/", 0), 0u);
  EXPECT_EQ(model->copied, "link");
  EXPECT_EQ(model->doneNote(), "Send the password separately from the link.");
  model->copyPassword();
  // Copied without the blanks it was given with, so what is pasted matches the password the link
  // was made with.
  EXPECT_EQ(clipboard_.back(), "eight888");
  EXPECT_EQ(model->copied, "password");
}

TEST_F(ShareSheetTest, AFailureStaysOnTheFormAndALocalLinkSaysWhereItOpens) {
  environment_.locale = "en_GB";
  facts_.config = localConfig();
  auto center = make();
  center->start();
  auto outside = sheet(center, dir_.file("home/Other"));
  // No drain() is needed in this test: for a local drive the answer comes back within create(), a
  // refusal as well as a link.
  outside->create();
  EXPECT_FALSE(outside->created);
  EXPECT_EQ(outside->problem, "Only files and folders in Brevanto can be shared.");
  EXPECT_FALSE(outside->creating());

  auto model = sheet(center, photos(), FileKind::other, 7);
  model->create();
  ASSERT_TRUE(model->created);
  // The note grows with the link: the advice on the password, then the last day because 7 days
  // were chosen, then the limit to this computer because the drive is local.
  EXPECT_EQ(model->doneNote(), "Send the password separately from the link. The link stops "
                               "working on " +
                                   longDate(*model->created->expires, center->textClock()) +
                                   ". For now it opens on this computer only.");
}

}  // namespace
}  // namespace brevanto::sharing

namespace brevanto::sharing {
namespace {

class NewRequestTest : public ShareCenterTest {
 protected:
  // Way 1 is a request by link and way 0 asks a person. The shortName seam ignores case but does
  // not trim, so it finds Mia only if the model trims the address before asking.
  std::unique_ptr<NewRequestModel> sheet(std::shared_ptr<ShareCenter> center, int way = 1,
                                         bool canAsk = true) {
    NewRequestModel::Seams seams;
    seams.copy = [this](const std::string& text) { clipboard_.push_back(text); };
    seams.storeFrom = [this](const std::string& from) { stored_ = from; };
    seams.shortName = [](const std::string& address) -> std::optional<std::string> {
      std::string lower = address;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == "mia@example.com") return "Mia";
      return std::nullopt;
    };
    return std::make_unique<NewRequestModel>(std::move(center), way, canAsk, "Ann", 0,
                                             "  eight888 ", "Brevanto", std::move(seams));
  }
  std::vector<std::string> clipboard_;
  // Optional, so that storing an empty name can be told from storing nothing.
  std::optional<std::string> stored_;
};

TEST_F(NewRequestTest, TheFormCanBeSentOnlyWhenComplete) {
  auto center = ShareCenter::sample(drive::ShareDate{});
  auto model = sheet(center);
  // Blanks alone count as no name, and the caption then shows the word Name in its place.
  model->name = " \t ";
  EXPECT_FALSE(model->canSend());
  EXPECT_EQ(model->caption(), "Files arrive in Requests / Name.");
  model->name = "Lisbon shoot footage";
  EXPECT_TRUE(model->canSend());
  model->usePassword = true;
  // Seven characters without the blanks, so the form is held back, though only because usePassword
  // is on.
  model->password = " seven77 ";
  EXPECT_FALSE(model->canSend());
  model->password = "eight888";
  EXPECT_TRUE(model->canSend());
  EXPECT_EQ(model->createTitle(), "Create and Copy Link");

  model->setWay(0);
  // An address needs an @ and a dot, wherever the dot stands: "a.b@c" passes with the dot before
  // the @, while "mia@example" lacks the dot and "mia.example" the @.
  for (const auto& [address, ok] : std::vector<std::pair<std::string, bool>>{
           {"mia", false}, {"mia@example", false}, {"mia.example", false}, {"a.b@c", true}}) {
    model->to = address;
    EXPECT_EQ(model->canSend(), ok) << address;
  }
  model->to = "  MIA@example.com ";
  EXPECT_EQ(model->createTitle(), "Ask Mia");

  // When nobody can be asked, way 0 is turned into 1, both on construction and in setWay().
  auto signedOut = sheet(center, 0, false);
  EXPECT_EQ(signedOut->way, 1);
  signedOut->setWay(0);
  EXPECT_EQ(signedOut->way, 1);
}

TEST_F(NewRequestTest, ALinkRequestIsMadeFiledAndCopied) {
  facts_.config = localConfig();
  auto center = make();
  center->start();
  auto model = sheet(center);
  model->name = "Holiday photos";
  model->from = "  ";
  model->create();
  ASSERT_TRUE(model->created) << model->problem.value_or("");
  // The model was given a password, but usePassword was never set, so the request carries none; 0
  // days likewise leaves it without an end.
  EXPECT_FALSE(model->created->password);
  EXPECT_FALSE(model->created->expires);
  EXPECT_TRUE(fs::is_directory(facts_.mountPoint / "Requests/Holiday photos"));
  EXPECT_EQ(stored_, "");  // an empty name is stored too
  EXPECT_EQ(clipboard_, std::vector<std::string>{model->link()});
  EXPECT_NE(model->link().find("/r/"), std::string::npos);
  EXPECT_EQ(model->linkNote(),
            "Files arrive in Requests / Holiday photos in your drive. For now the link opens on "
            "this computer only.");

  // A request needs no mounted drive, unlike a link to a file: it is made all the same, and only
  // its folder is not created.
  facts_.mounted = false;
  auto second = sheet(center);
  second->name = "Signed forms";
  second->create();
  ASSERT_TRUE(second->created);
  EXPECT_FALSE(fs::exists(facts_.mountPoint / "Requests/Signed forms"));
}

TEST_F(NewRequestTest, ARequestTheWebSiteRefusesIsNotKept) {
  facts_.config = accountConfig();
  transport_ = [](const drive::HttpRequest&) -> drive::HttpResponse {
    // Here the web site cannot be reached at all, where the link test above got a 404. Both end in
    // the same message and with the record taken back.
    throw drive::DriveError(EIO, "offline");
  };
  auto center = make();
  center->start();
  auto model = sheet(center);
  model->name = "Holiday photos";
  model->create();
  drain();
  EXPECT_FALSE(model->created);
  // The store took it; the web site never answered for it.
  EXPECT_EQ(model->problem, "The link could not be put online. Try again in a moment.");
  // The model must leave its creating state after a failure, or the form could not be sent again.
  EXPECT_FALSE(model->creating());
  EXPECT_TRUE(center->engine()->all().empty());
}

}  // namespace
}  // namespace brevanto::sharing
