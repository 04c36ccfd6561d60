// The people controller of the app over real people engines and the fake people server.
#include "Brevanto/people/LivePeopleRows.h"
#include "people/center/CenterFixture.h"

namespace brevanto {
namespace {

using namespace people_center_testing;
namespace fs = std::filesystem;

// Runs PeopleCenter through sharing, pairing by code, file requests and sending, mostly with two
// or three simulated computers on one fake server. What one person does reaches the other only
// when that side polls, so the order of poll() calls is part of each scenario: the sender acts,
// the receiver polls and enters the code, the sender polls to complete the pairing, and the
// receiver polls again. Results arrive through callbacks on the test thread's queue, and the
// controller's lists are read after the jobs have settled. Other tests write the stored book
// themselves or call the controller directly, to fix the input exactly.
TEST_F(PeopleCenterTest, AShareReachesTheOtherPersonThroughTheCodeAndIsListedForTheVolume) {
  auto a = ann();
  auto b = bob();
  a->center->start();
  b->center->start();
  a->settle();
  b->settle();
  ASSERT_TRUE(a->center->started());
  EXPECT_EQ(a->timers, 1);

  // The first share to an unpaired person yields a code instead of a sent share. The address is
  // written in three letter cases here and below, because lookups must ignore case.
  PeopleCenter::Result shared = share(*a, a->mountPoint() / "Plans", "Bob@Example.com");
  ASSERT_TRUE(shared.outcome && shared.outcome->code) << shared.problem;
  EXPECT_EQ(a->center->pendingCode("BOB@example.com"), shared.outcome->code);
  EXPECT_FALSE(a->center->pendingDeclined("bob@example.com"));

  // Bob's timer fires: the pairing ask waits for his code; a wrong one is refused.
  b->timerFire();
  b->settle();
  ASSERT_EQ(b->center->waiting.size(), 1u);
  // A wrong code leaves the ask waiting, which is why the next line can enter the right one for
  // the same entry.
  EXPECT_EQ(enter(*b, "AAAABBBBCCCC"),
            "That is not the code. Check it with Ann Lee and try again.");
  EXPECT_EQ(enter(*b, *shared.outcome->code), std::nullopt);
  EXPECT_TRUE(b->center->waiting.empty());
  EXPECT_EQ(b->center->displayName("ANN@example.com"), "Ann Lee");

  a->poll();  // the pairing completes and the waiting share goes out
  // Bob must poll after Ann: her poll is what puts the share on the server, so the other order
  // would find nothing.
  b->poll();
  ASSERT_EQ(b->center->incoming.size(), 1u);
  EXPECT_EQ(b->center->incoming[0].from, "ann@example.com");
  ASSERT_EQ(b->notifier->shown.size(), 1u);
  // Copied, because removing the share later changes the list this entry lives in.
  const drive::IncomingShare received = b->center->incoming[0];
  EXPECT_EQ(b->notifier->shown[0], (Notice{"shared-" + received.item.id,
                                           "Ann Lee shared \u201c" + received.item.name + "\u201d",
                                           std::string("It is in Shared with Me in your drive.")}));
  // The controller passes the received shares on through a file in the state folder. It has to
  // name the same site and item as the controller's own list.
  std::optional<drive::SharedList> list = drive::SharedList::read(b->stateDir().string());
  ASSERT_TRUE(list);
  EXPECT_EQ(list->site, account.site());
  ASSERT_EQ(list->entries.size(), 1u);
  EXPECT_EQ(list->entries[0].item, received.item);

  // The second share goes straight through; removing the received share empties the list.
  PeopleCenter::Result again = share(*a, a->mountPoint() / "Plans", "bob@example.com");
  ASSERT_TRUE(again.outcome);
  EXPECT_TRUE(again.outcome->sent());
  b->center->removeIncoming(received);
  b->settle();
  EXPECT_TRUE(b->center->incoming.empty());
  // With the last share gone, read() finds no list at all rather than an empty one.
  EXPECT_FALSE(drive::SharedList::read(b->stateDir().string()));
}

TEST_F(PeopleCenterTest, OperationsThatNeedTheServerSayWhyTheyCannotRun) {
  struct Case {
    const char* what;
    bool signedIn, hasDrive, sharing;
    std::optional<std::string> sharingProblem;
    std::string expected;
    int sharingStarts;
  };
  // Being signed out is checked first and does not even try to start sharing. The other cases each
  // try once per operation, and the sharing engine's own problem takes precedence over the general
  // sentence.
  const Case cases[] = {
      {"signed out", false, true, true, std::nullopt, "Sign in to share with people.", 0},
      {"no drive", true, false, true, std::nullopt, "Set up the drive first.", 1},
      {"sharing not started", true, true, false, std::nullopt, "Set up the drive first.", 1},
      {"sharing's own problem", true, true, false, "The drive is not mounted.",
       "The drive is not mounted.", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = ann();
    a->signedIn = c.signedIn;
    a->hasDrive = c.hasDrive;
    a->sharingStarted = c.sharing;
    a->sharingProblem = c.sharingProblem;
    EXPECT_EQ(share(*a, a->mountPoint() / "Plans", "bob@example.com").problem, c.expected);
    std::optional<std::string> entered;
    a->center->unlock(drive::LockedShare{}, "code", [&](const auto& p) { entered = p; });
    // Read without running the queue: the refusal is given during the call itself.
    EXPECT_EQ(entered, c.expected);
    // Two operations ran, share() and unlock(), so a case with one start expects 2.
    EXPECT_EQ(a->sharingStarts, 2 * c.sharingStarts);
    EXPECT_FALSE(a->center->started());
    EXPECT_EQ(a->timers, 0);
    // A refused operation leaves no trace: no engine, no timer and no background job.
    EXPECT_EQ(a->started, 0);
  }
  // Once sharing runs, a later start opens the engine, and a second start changes nothing.
  auto a = ann();
  a->sharingStarted = false;
  a->center->start();
  EXPECT_FALSE(a->center->started());
  a->sharingStarted = true;
  a->center->start();
  // The pointer is kept so the second start can be shown to leave the same engine in place. A
  // replacement would also have registered a second timer.
  drive::PeopleEngine* engine = a->center->engine();
  a->center->start();
  a->settle();
  EXPECT_EQ(a->center->engine(), engine);
  EXPECT_EQ(a->timers, 1);
  // The sharing engine's own refusal reaches the sheet unchanged.
  EXPECT_EQ(share(*a, a->mountPoint() / "Outside", "bob@example.com").problem,
            "That is not in the drive.");
  // Signed out, the timer's firings poll nothing.
  a->signedIn = false;
  // Taken just before firing, since the start and the share above have already counted jobs.
  int before = a->started;
  a->timerFire();
  EXPECT_EQ(a->started, before);
}

TEST_F(PeopleCenterTest, ListsAreOrderedAndPlacesStayInsideSharedWithMe) {
  auto a = ann();
  // One instant for the whole book, so that the dates of two shares tie exactly.
  const auto t = std::chrono::system_clock::now();
  drive::PeopleBook book;
  // Given as bob, carol, alice and expected in alphabetical order. Carol has no name, so she is
  // placed by her address.
  book.people = {drive::Person::sample("bob@example.com", "bob", t),
                 drive::Person::sample("carol@example.com", std::nullopt, t),
                 drive::Person::sample("alice@example.com", "Alice", t)};
  // One address with a declined code and a live one. pendingCode() offers CODE2, while
  // pendingDeclined() is still true because of CODE1.
  book.pending = {drive::PendingCode::sample("dan@example.com", "CODE1", "l1", t, true),
                  drive::PendingCode::sample("dan@example.com", "CODE2", "l2", t, false)};
  // Two with the same date keep the engine's order; names that try to leave the folder.
  const std::string s1 = drive::newShareID(), s2 = drive::newShareID(), s3 = drive::newShareID();
  book.incoming = {
      drive::IncomingShare::sample(s1, "../../escape", false, "eve@example.com", "  ", t),
      drive::IncomingShare::sample(s2, "a/b", true, "fay@example.com", "..", t),
      drive::IncomingShare::sample(s3, "New", false, "gus@example.com", "Gus",
                                   t + std::chrono::hours(1))};
  { std::ofstream(a->folder.file("people.json")) << drive::encodePeopleBook(book); }
  a->signedIn = false;  // the book as written, without a poll
  // The book is read from disk here, so it had to be written and the stream closed first. That
  // works while signed out as well.
  a->center->start();
  a->settle();

  std::vector<std::string> order;
  for (const auto& p : a->center->people) order.push_back(p.email);
  EXPECT_EQ(order, (std::vector<std::string>{"alice@example.com", "bob@example.com",
                                             "carol@example.com"}));
  EXPECT_EQ(a->center->pendingCode("Dan@example.com"), "CODE2");
  EXPECT_TRUE(a->center->pendingDeclined("DAN@example.com"));
  // An unknown address comes back exactly as given, capitals included.
  EXPECT_EQ(a->center->displayName("Nobody@Example.com"), "Nobody@Example.com");
  ASSERT_EQ(a->center->incoming.size(), 3u);
  // Newest first: s3 is an hour later than the others. s1 and s2 tie and keep the order of the
  // book, so the sort has to be stable.
  EXPECT_EQ(a->center->incoming[0].item.id, s3);
  EXPECT_EQ(a->center->incoming[1].item.id, s1);
  EXPECT_EQ(a->center->incoming[2].item.id, s2);

  // Listed: the names the volume shows.
  PeopleCenter::Place listed = a->center->localURL(a->center->incoming[0]);
  // While the list file exists, the place is built from the names in it, so it matches what the
  // volume shows.
  EXPECT_EQ(listed.item, a->root() / "Gus" / "New");
  // Not listed yet: a blank sender name falls back to the address, "/" becomes ":", and no
  // name leaves "Shared with Me".
  fs::remove(a->stateDir() / "shared.json");
  // The sender's name is two spaces, which counts as no name. In "../../escape" both slashes
  // become colons, giving the single name "..:..:escape" that cannot climb out of the folder.
  PeopleCenter::Place blank = a->center->localURL(a->center->incoming[1]);
  EXPECT_EQ(blank.folder, a->root() / "eve@example.com");
  EXPECT_EQ(blank.item, a->root() / "eve@example.com" / "..:..:escape");
  // A sender called ".." would lead to the parent folder, so "Shared" stands in for it; the item
  // "a/b" becomes "a:b".
  PeopleCenter::Place dots = a->center->localURL(a->center->incoming[2]);
  EXPECT_EQ(dots.folder, a->root() / "Shared");
  EXPECT_EQ(dots.item, a->root() / "Shared" / "a:b");

  // Open: the item when there, else its folder, else Shared with Me; nothing unmounted.
  fs::create_directories(blank.folder);
  // The sender's folder exists but the item does not yet, so the folder is opened.
  a->center->open(a->center->incoming[1]);
  { std::ofstream(blank.item) << "x"; }
  a->center->open(a->center->incoming[1]);
  a->center->reveal(a->center->incoming[1]);
  // Neither Gus's folder nor the item was created, so this falls back to the root, which exists
  // since the folder above was made inside it.
  a->center->open(a->center->incoming[0]);
  a->mounted = false;
  // Five calls were made but four entries are expected: while unmounted, this one opens nothing.
  a->center->open(a->center->incoming[1]);
  EXPECT_EQ(a->desktop, (std::vector<std::string>{
                            "open " + blank.folder.string(), "open " + blank.item.string(),
                            "reveal " + blank.item.string(), "open " + a->root().string()}));
}

TEST_F(PeopleCenterTest, AFileRequestIsAnnouncedWithOrWithoutItsNote) {
  auto a = ann();
  const auto t = std::chrono::system_clock::now();
  // The controller is not started; the notice is built from the request alone. Without a name the
  // address takes its place, and without a note the title is followed directly by the closing
  // sentence.
  a->center->notifyAsked(drive::IncomingRequest::sample(
      "r1", "Receipts", std::nullopt, "bob@example.com", std::nullopt, 3, 0, 0, t));
  a->center->notifyAsked(drive::IncomingRequest::sample("r2", "Taxes", "March only",
                                                        "bob@example.com", "Bob", 3, 0, 0, t));
  ASSERT_EQ(a->notifier->shown.size(), 2u);
  EXPECT_EQ(a->notifier->shown[0],
            (Notice{"asked-r1", "bob@example.com asked you for files",
                    std::string("\u201cReceipts\u201d Send them from Shared in Brevanto.")}));
  EXPECT_EQ(a->notifier->shown[1].title, "Bob asked you for files");
  // The note follows a colon and is inserted as written, with no full stop added after it.
  EXPECT_EQ(a->notifier->shown[1].body,
            "\u201cTaxes\u201d: March only Send them from Shared in Brevanto.");
}

// Ann invites Cat's second address; Cat's computer answers with her account's address.
TEST_F(PeopleCenterTest, APairingAnsweredFromAnotherAddressIsAnnouncedOnBothSides) {
  // The last field is a second address of the same account, the one Ann will use.
  people.addAccount({"token-cat", "C", "cat@example.com", std::nullopt, "kit@example.org"});
  auto a = ann();
  auto c = std::make_unique<App>(account.site(), drive::MasterKey::generate(), "token-cat",
                                 "cat@example.com", std::nullopt, main);
  a->center->start();
  c->center->start();
  a->settle();
  c->settle();
  PeopleCenter::Result shared = share(*a, a->mountPoint() / "Plans", "kit@example.org");
  ASSERT_TRUE(shared.outcome && shared.outcome->code) << shared.problem;
  c->poll();
  // The code itself is right, so entering it reports no problem. The mismatch of addresses comes
  // out only in the polls that follow.
  ASSERT_EQ(enter(*c, *shared.outcome->code), std::nullopt);
  // Ann polls first, since she is the one who receives Cat's answer and turns it down; Cat's poll
  // then learns of it.
  a->poll();
  c->poll();
  const std::string sentence =
      "That request says it is from cat@example.com, but it came from kit@example.org. It was "
      "not accepted.";
  ASSERT_EQ(a->notifier->shown.size(), 1u);
  EXPECT_EQ(a->notifier->shown[0].title, sentence);
  ASSERT_EQ(c->notifier->shown.size(), 1u);
  EXPECT_EQ(c->notifier->shown[0].title, sentence);
  // The code is no longer offered for the address.
  EXPECT_EQ(a->center->pendingCode("kit@example.org"), std::nullopt);
}

TEST_F(PeopleCenterTest, AnAskMakesItsRequestsFolderOnlyWhenMountedAndOnlyOneLevelDown) {
  auto a = ann();
  auto b = bob();
  a->center->start();
  b->center->start();
  a->settle();
  b->settle();
  // Makes one request and waits for its answer and for all the jobs behind it, so the folder can
  // be checked right after. Zero days means no expiry, as the checks below show.
  auto ask = [&](const std::string& name, int days) {
    std::optional<PeopleCenter::Result> result;
    a->center->ask("bob@example.com", name, std::nullopt, days,
                   [&](const PeopleCenter::Result& r) { result = r; });
    EXPECT_TRUE(main->runUntil([&] { return result.has_value(); }));
    a->settle();
    return *result;
  };
  PeopleCenter::Result first = ask("Photos", 0);
  ASSERT_TRUE(first.outcome) << first.problem;
  EXPECT_TRUE(fs::is_directory(a->mountPoint() / "Requests" / "Photos"));
  EXPECT_FALSE(a->shares->all().back().expires);
  a->mounted = false;
  // Without the mount the request still succeeds; only its folder is left out. Creating it anyway
  // would put a plain directory where the drive is to be mounted.
  ASSERT_TRUE(ask("Music", 7).outcome);
  EXPECT_FALSE(fs::exists(a->mountPoint() / "Requests" / "Music"));
  EXPECT_TRUE(a->shares->all().back().expires);
  a->mounted = true;
  // Used as a folder name, ".." would point from Requests back to the mount point. The request is
  // accepted, but no folder is made for it.
  ASSERT_TRUE(ask("..", 0).outcome);
  EXPECT_EQ(ask("", 0).problem, "Give the request a name.");
  std::vector<std::string> made;
  // Lists the whole directory instead of testing single names, so a folder made by mistake under
  // another name would show up too.
  for (const auto& e : fs::directory_iterator(a->mountPoint() / "Requests"))
    made.push_back(e.path().filename().string());
  EXPECT_EQ(made, std::vector<std::string>{"Photos"});
}

TEST_F(PeopleCenterTest, FilesToSendWalkChosenFoldersWithoutHiddenOnesUpToTheLimit) {
  testing_support::TempDir dir;
  const fs::path p = fs::path(dir.path()) / "P";
  fs::create_directories(p / "Q");
  fs::create_directories(p / ".hidden");
  { std::ofstream(p / "one.txt") << "12345"; }
  { std::ofstream(p / "Q" / "two.txt") << "12"; }
  { std::ofstream(p / ".secret") << "x"; }
  { std::ofstream(p / ".hidden" / "three.txt") << "x"; }
  { std::ofstream(fs::path(dir.path()) / "lone.txt") << "abc"; }
  // The missing path is skipped without an error, and the hidden file and folder inside P are left
  // out.
  auto files = PeopleCenter::filesToSend(
      {fs::path(dir.path()) / "lone.txt", fs::path(dir.path()) / "missing", p});
  // The order in which a directory is walked is unspecified, so the walked part is sorted. The
  // first entry stays outside the sort, because the chosen file must keep its place.
  std::sort(files.begin() + 1, files.end(),
            [](const auto& x, const auto& y) { return x.url < y.url; });
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], (PeopleCenter::FileToSend{fs::path(dir.path()) / "lone.txt", {}, 3}));
  // The folder list starts with the chosen folder itself, so the receiver can rebuild P/Q. The
  // file's own name is not part of it.
  EXPECT_EQ(files[1], (PeopleCenter::FileToSend{p / "Q" / "two.txt", {"P", "Q"}, 2}));
  EXPECT_EQ(files[2], (PeopleCenter::FileToSend{p / "one.txt", {"P"}, 5}));

  const fs::path many = fs::path(dir.path()) / "Many";
  fs::create_directories(many);
  // Each temporary stream creates an empty file and closes it at once, so 5003 files do not use up
  // the open file handles.
  for (int i = 0; i < 5003; ++i) std::ofstream(many / ("f" + std::to_string(i)));
  // Many alone exceeds the limit, so the walk stops there and P adds nothing.
  EXPECT_EQ(PeopleCenter::filesToSend({many, p}).size(), PeopleCenter::maxFiles);
  // Chosen files are never cut; a folder after them adds one entry before the walk ends.
  std::vector<fs::path> chosen;
  for (int i = 0; i < 5001; ++i) chosen.push_back(many / ("f" + std::to_string(i)));
  chosen.push_back(p);
  // 5001 chosen files plus one from P. P has two visible files, so the limit is tested after an
  // entry has been added, not before.
  EXPECT_EQ(PeopleCenter::filesToSend(chosen).size(), 5002u);
}

TEST_F(PeopleCenterTest, SendingCountsProgressStopsAndReportsTheEnd) {
  testing_support::TempDir dir;
  std::vector<fs::path> five;
  for (int i = 0; i < 5; ++i) {
    five.push_back(fs::path(dir.path()) / ("f" + std::to_string(i)));
    // Ten bytes each, so five files make the total of 50 and every completed file adds 10.
    std::ofstream(five.back()) << std::string(10, 'x');
  }
  fs::create_directories(fs::path(dir.path()) / "Empty");
  const auto t = std::chrono::system_clock::now();
  auto request = drive::IncomingRequest::sample("r1", "Receipts", std::nullopt, "bob@example.com",
                                                std::nullopt, 3, 0, 0, t);

  using Sending = PeopleCenter::Sending;
  int n = 0;
  for (const char* what : {"clean", "stopped", "closed", "empty"}) {
    SCOPED_TRACE(what);
    auto a = ann();
    std::string kind = what;
    // Atomic because the upload runs on a worker thread while the test thread waits for the value
    // 2.
    std::atomic<int> uploaded{0};
    // A gate for the "stopped" case: the third upload waits here until the test has asked for the
    // stop.
    std::promise<void> stopped;
    std::shared_future<void> stoppedFuture = stopped.get_future().share();
    // A controller whose uploader records and plays the case.
    auto center = [&] {
      // Only the links that sending needs are set. They capture this pass's locals by reference,
      // so all jobs have to end before the pass does.
      PeopleCenter::Links l;
      auto queue = std::weak_ptr<MainQueue>(main);
      l.post = [queue](std::function<void()> task) {
        if (auto live = queue.lock()) live->post(std::move(task));
      };
      l.background = [&a, queue](std::function<void()> work, std::function<void()> done) {
        ++*a->pending;
        a->threads->start("work", [queue, work, done, pending = a->pending] {
          work();
          if (auto live = queue.lock())
            live->post([done, pending] {
              done();
              --*pending;
            });
        });
      };
      l.upload = [&](const fs::path&, const std::vector<std::string>&, const drive::SharedItem&,
                     const std::function<void(std::uint64_t)>& progress) {
        // The first file goes through and the second one fails, which leaves 1 file and 10 bytes
        // as sent.
        if (kind == "closed" && uploaded == 1) throw drive::SharedProblem();
        if (kind == "stopped" && uploaded == 2) {
          stoppedFuture.wait();
          // One byte of the third file is reported after the stop. The result must still be 2
          // files and 20 bytes, not 21.
          progress(1);
        }
        // Progress is the running total for the current file, not an increment: 5 and then 10
        // count as 10 bytes, not 15.
        progress(5);
        progress(10);
        ++uploaded;
      };
      // Long enough for the finished state to be observed before a run without problems removes
      // its entry.
      l.finishedFor = std::chrono::milliseconds(100);
      return std::make_unique<PeopleCenter>(l);
    }();
    center->send(kind == "empty" ? std::vector<fs::path>{fs::path(dir.path()) / "Empty"} : five,
                 request);
    // True as soon as send() returns, which is what lets the next call be recognised as a second
    // run. In the "empty" case that call brings five files, and the expected zeros show that they
    // were not taken.
    EXPECT_TRUE(center->isSending("r1"));
    center->send(five, request);  // a second run to the same request is ignored
    if (kind == "stopped") {
      ASSERT_TRUE(main->runUntil([&] { return uploaded == 2; }));
      // The stop comes before the gate opens. The other way round, the third upload might finish
      // first and the count would be 3.
      center->stopSending(request);
      stopped.set_value();
    }
    ASSERT_TRUE(main->runUntil([&] { return center->sending.at("r1").finished; }));
    // A reference into the map, valid only while the entry exists, so it is compared before the
    // entry is removed.
    const Sending& s = center->sending.at("r1");
    if (kind == "clean") {
      EXPECT_EQ(s, (Sending{5, 5, 50, 50, std::nullopt, true}));
      // Gone a moment later.
      ASSERT_TRUE(main->runUntil([&] { return !center->sending.contains("r1"); }));
    } else if (kind == "stopped") {
      EXPECT_EQ(s, (Sending{5, 2, 50, 20, "Stopped after 2 of 5.", true}));
    } else if (kind == "closed") {
      EXPECT_EQ(s, (Sending{5, 1, 50, 10, "This request is closed.", true}));
    } else {
      EXPECT_EQ(s, (Sending{0, 0, 0, 0, "There were no files in what you chose.", true}));
    }
    EXPECT_FALSE(center->isSending("r1"));
    if (kind != "clean") {
      // A problem stays until cleared.
      center->clearSending(request);
      EXPECT_FALSE(center->sending.contains("r1"));
    }
    // Waits for the last completion, because the jobs refer to locals that go at the end of this
    // pass.
    a->settle();
    ++n;
  }
  EXPECT_EQ(n, 4);
}

TEST_F(PeopleCenterTest, TheSampleEditsItsOwnListsAndNeverAnEngine) {
  auto empty = PeopleCenter::sample(true);
  EXPECT_TRUE(empty->isSample());
  EXPECT_TRUE(empty->people.empty() && empty->incoming.empty() && empty->asked.empty());
  auto sample = PeopleCenter::sample();
  ASSERT_EQ(sample->people.size(), 2u);
  sample->start();
  EXPECT_FALSE(sample->started());
  // These four edits take effect during the call, so the sizes can be checked without running any
  // queue.
  sample->forget(sample->people[0]);
  sample->decline(sample->waiting.at(0));
  sample->removeIncoming(sample->incoming.at(0));
  sample->removeRequest(sample->asked.at(0));
  EXPECT_EQ(sample->people.size(), 1u);
  EXPECT_TRUE(sample->waiting.empty());
  EXPECT_EQ(sample->incoming.size(), 1u);
  EXPECT_EQ(sample->asked.size(), 1u);
  EXPECT_EQ(sample->sending.at("r2").sent, 520'000'000u);
}

TEST_F(PeopleCenterTest, TheSharedSectionsLiveRowsShowWhatArrivesAndAnswerThroughTheController) {
  people.addAccount({"token-cy", "C", "cy@example.com", "Cy", std::nullopt});
  auto a = ann();
  auto b = bob();
  auto c = std::make_unique<App>(account.site(), drive::MasterKey::generate(), "token-cy",
                                 "cy@example.com", "Cy", main);
  for (App* app : {a.get(), b.get(), c.get()}) {
    app->center->start();
    app->settle();
  }
  // Rows keep referring to their controller, so they are declared after the Apps and destroyed
  // before them.
  LivePeopleRows annRows(*a->center);
  LivePeopleRows bobRows(*b->center);
  LivePeopleRows cyRows(*c->center);
  int changes = 0;
  bobRows.changed = [&] { ++changes; };
  EXPECT_TRUE(bobRows.canStop());

  // Ann shares with Bob for the first time: her row shows the code to pass on.
  PeopleCenter::Result shared = share(*a, a->mountPoint() / "Plans", "bob@example.com");
  ASSERT_TRUE(shared.outcome && shared.outcome->code) << shared.problem;
  const std::string link = a->shares->all().at(0).id;
  EXPECT_EQ(annRows.code(link, "bob@example.com"), shared.outcome->code);

  // The section coming on screen polls an open controller: Bob's row asks for the code.
  bobRows.start();
  // The poll begun by start() runs as background jobs, so the waiting ask appears only once they
  // have settled.
  b->settle();
  ASSERT_EQ(bobRows.waiting().size(), 1u);
  EXPECT_GT(changes, 0);
  const auto enter = [&](const std::string& code) {
    // Two levels again: whether the answer came, and which problem it carried, if any.
    std::optional<std::optional<std::string>> done;
    bobRows.enter(code, bobRows.waiting().at(0), [&](std::optional<std::string> p) { done = p; });
    EXPECT_TRUE(main->runUntil([&] { return done.has_value(); }));
    b->settle();
    return done.value_or("no answer");
  };
  EXPECT_EQ(enter("AAAABBBBCCCC"), "That is not the code. Check it with Ann Lee and try again.");
  EXPECT_EQ(enter(*shared.outcome->code), std::nullopt);
  EXPECT_TRUE(bobRows.waiting().empty());

  // The share arrives in Bob's rows; Ann's row no longer shows a code.
  a->poll();
  b->poll();
  ASSERT_EQ(bobRows.incoming().size(), 1u);
  EXPECT_EQ(bobRows.incoming()[0].from, "ann@example.com");
  EXPECT_EQ(bobRows.displayName("ANN@example.com"), "Ann Lee");
  // The pairing is complete, so there is nothing left to pass on.
  EXPECT_EQ(annRows.code(link, "bob@example.com"), std::nullopt);

  // Cy's ask is declined from the row: gone at once, and Cy's row learns it at its poll.
  ASSERT_TRUE(share(*c, c->mountPoint() / "Mix", "bob@example.com").outcome);
  // Cy is not paired with Bob yet, so the share reaches him as a new ask rather than as an
  // incoming share.
  b->poll();
  ASSERT_EQ(bobRows.waiting().size(), 1u);
  bobRows.decline(bobRows.waiting()[0]);
  // Checked before settling: the row disappears without waiting for the server to be told.
  EXPECT_TRUE(bobRows.waiting().empty());
  b->settle();
  // The decline is on its way or already delivered, but Cy's side has not polled, so it cannot
  // know yet.
  EXPECT_FALSE(cyRows.hasDeclined("bob@example.com"));
  c->poll();
  EXPECT_TRUE(cyRows.hasDeclined("Bob@example.com"));

  // Removing the received share empties the row; rows that went before the controller are
  // not told any more.
  bobRows.remove(bobRows.incoming()[0]);
  b->settle();
  EXPECT_TRUE(bobRows.incoming().empty());
  {
    LivePeopleRows gone(*b->center);
    gone.changed = [] { ADD_FAILURE() << "told after it went"; };
  }
  // Polls after those rows were destroyed; a callback left registered would be reported as a
  // failure here.
  b->poll();
}

}  // namespace
}  // namespace brevanto
