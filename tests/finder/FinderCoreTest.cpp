// The extension's core away from a mount: the mount table, paths, texts, URLs, preferences,
// the watched set's bounds on a clock moved by hand, and the worker's threads.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "FinderExtension/Attributes.h"
#include "FinderExtension/Commands.h"
#include "FinderExtension/DriveVolumes.h"
#include "FinderExtension/FinderSync.h"
#include "FinderExtension/Menu.h"
#include "FinderExtension/WatchedSet.h"
#include "FinderExtension/Worker.h"
#include "tests/finder/FinderTestKit.h"
#include "tests/support/TempDir.h"

namespace {

using finder_test::ManualClock;
using finder_test::OwnerQueue;
using glimmark::WatchedSet;

// The lines follow the layout of Linux's mountinfo: the mount point is the fifth field, and the
// file system type comes after the lone dash. Optional fields such as "shared:5 master:2" may
// stand before that dash, so the type has no fixed column. It must be exactly fuse.orvanefs:
// neither "orvanefs" nor "fuse.orvanefsx" counts. Blanks and backslashes in names are octal
// escapes: \040 is a space, \011 a tab and \134 a backslash.
TEST(DriveVolumes, OnlyDrivesCountInTheOrderListedWithTheirNamesUnescaped) {
  const std::string table =
      "22 1 0:21 / / rw - ext4 /dev/vda rw\n"
      "40 22 0:40 / /root/Brevanto\\040Drive rw,nosuid - fuse.orvanefs orvanefs:id rw\n"
      "41 22 0:41 / /mnt/other rw - fuse.sshfs host:/ rw\n"
      "42 22 0:42 / /mnt/tab\\011and\\134slash rw shared:5 master:2 - fuse.orvanefs x rw\n"
      "43 22 0:43 / /mnt/plain rw - orvanefs x rw\n"
      "44 22 0:44 / /mnt/fake rw - fuse.orvanefsx x rw\n"
      "broken line\n";
  EXPECT_EQ(glimmark::driveVolumesIn(table),
            (std::vector<std::string>{"/root/Brevanto Drive", "/mnt/tab\tand\\slash"}));
  EXPECT_TRUE(glimmark::driveVolumesIn("").empty());
}

TEST(DriveVolumes, PlacesAreJudgedOnStandardisedPaths) {
  // The trailing slash is deliberate: the volume's own path has to be standardised too, not only
  // the path being judged.
  const std::vector<std::string> volumes = {"/home/a/Drive/"};
  // Matching goes by whole path components after "." and ".." are resolved. So Drive2 and Driv are
  // off the drive, Drive/x/.. is its root, and Drive/../Drive2/f has left it.
  struct Case {
    std::string path;
    bool onDrive;
    bool root;
  } cases[] = {
      {"/home/a/Drive", true, true},        {"/home/a/Drive/", true, true},
      {"/home/a/./Drive//", true, true},    {"/home/a/Drive/x/..", true, true},
      {"/home/a/Drive/f.txt", true, false}, {"/home/a/Drive/../Drive2/f", false, false},
      {"/home/a/Drive2", false, false},     {"/home/a/Driv", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glimmark::isOnDrive(c.path, volumes), c.onDrive) << c.path;
    EXPECT_EQ(glimmark::isDriveRoot(c.path, volumes), c.root) << c.path;
  }
}

TEST(Attributes, ValuesAreReadAsUtf8WithBrokenSequencesReplaced) {
  // U+FFFD, the replacement character, in UTF-8.
  const std::string replacement = "\xEF\xBF\xBD";
  // A sequence that begins validly but stops early gets one replacement for the whole of it: E2 82
  // becomes one. Bytes that cannot begin or continue a character get one each: C0 AF gives two,
  // and ED A0 80 gives three because A0 may not follow ED. The "b" after \xFF is a separate
  // literal because the hex escape would otherwise swallow it.
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"kept", "kept"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a" + replacement + "b"},
      {"\xE2\x82", replacement},                                  // cut short
      {"\xC0\xAF", replacement + replacement},                    // overlong
      {"\xED\xA0\x80", replacement + replacement + replacement},  // a surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(glimmark::utf8Repaired(c.bytes), c.text) << c.bytes;
}

TEST(Attributes, ALongerValueOrAMissingItemReadsAsNone) {
  testing_support::TempDir home;
  const std::string file = home.path() + "/f";
  std::ofstream(file) << "x";
  // Exactly fills the read buffer, the longest value still returned; the next one is a single byte
  // over.
  const std::string exact(glimmark::kAttributeBuffer, 'k');
  const std::string longer(glimmark::kAttributeBuffer + 1, 'k');
  // Not every file system takes user attributes, so a failure to set the first one skips the test
  // instead of failing it.
  if (setxattr(file.c_str(), glimmark::kKeptAttribute, exact.data(), exact.size(), 0) != 0)
    GTEST_SKIP() << "no user attributes on the temporary folder";
  EXPECT_EQ(glimmark::readAttribute(glimmark::kKeptAttribute, file), exact);
  ASSERT_EQ(setxattr(file.c_str(), glimmark::kKeptAttribute, longer.data(), longer.size(), 0), 0);
  // A value that does not fit is treated as absent, not cut to the buffer's size.
  EXPECT_EQ(glimmark::readAttribute(glimmark::kKeptAttribute, file), std::nullopt);
  EXPECT_EQ(glimmark::readAttribute(glimmark::kKeptAttribute, home.path() + "/none"), std::nullopt);
}

TEST(Urls, EveryByteOutsideTheUnreservedSetIsEncoded) {
  // Encoding works byte by byte with upper-case hex digits, so é, two bytes in UTF-8, becomes
  // %C3%A9, and bytes that are not valid UTF-8 pass through the same way. Slashes are encoded too,
  // since the path travels as a query value.
  struct Case {
    std::string path, encoded;
  } cases[] = {
      {"/a b/c+d&e#f%g", "%2Fa%20b%2Fc%2Bd%26e%23f%25g"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"\xFF\x80?=;", "%FF%80%3F%3D%3B"},
      {"\xC3\xA9", "%C3%A9"},
  };
  for (const Case& c : cases) EXPECT_EQ(glimmark::percentEncoded(c.path), c.encoded);
  EXPECT_EQ(glimmark::appURL("share-with", "/d/a b"), "dodadoruder://share-with?path=%2Fd%2Fa%20b");
}

TEST(Preferences, PasswordLinksIsFalseOnlyWhenItHoldsFalse) {
  testing_support::TempDir home;
  const std::string file = home.path() + "/preferences.json";
  // The setting is on by default, and only the JSON boolean false turns it off. A string, a 0,
  // text that does not parse, a top-level array or a missing file leaves it on.
  struct Case {
    const char* text;
    bool on;
  } cases[] = {
      {"{\"PasswordLinks\": false}", false},
      {"{\"PasswordLinks\": true}", true},
      {"{\"PasswordLinks\": \"no\"}", true},
      {"{\"PasswordLinks\": 0}", true},
      {"{}", true},
      {"not json", true},
      {"[false]", true},
  };
  for (const Case& c : cases) {
    // The temporary stream truncates the file and closes it at the end of the statement, so the
    // read below sees this case's text alone.
    std::ofstream(file) << c.text;
    EXPECT_EQ(glimmark::passwordLinksIn(file), c.on) << c.text;
  }
  EXPECT_TRUE(glimmark::passwordLinksIn(home.path() + "/missing.json"));
}

TEST(Menu, NoMenuForOtherKindsAnEmptySelectionOrItemsOffTheDrives) {
  const std::vector<std::string> volumes = {"/d"};
  EXPECT_TRUE(
      glimmark::menuFor(glimmark::MenuKind::contextualMenuForItems, {}, volumes, true).empty());
  for (auto kind : {glimmark::MenuKind::contextualMenuForContainer, glimmark::MenuKind::sidebar,
                    glimmark::MenuKind::toolbar})
    EXPECT_TRUE(glimmark::menuFor(kind, {"/d/f"}, volumes, true).empty());
  // One item off the drives is enough to take the menu away from the whole selection.
  EXPECT_TRUE(
      glimmark::menuFor(glimmark::MenuKind::contextualMenuForItems, {"/d/f", "/e/g"}, volumes, true)
          .empty());
  EXPECT_TRUE(
      glimmark::menuFor(glimmark::MenuKind::contextualMenuForItems, {"/d/f"}, {}, true).empty());
}

// ---- The watched set --------------------------------------------------------------------------

TEST(WatchedSet, OnlyKeepingItemsEnterAndNoneTwice) {
  ManualClock clock;
  WatchedSet watching(clock);
  // noteBadge returns true only when it starts a chain of re-checks for the item.
  EXPECT_FALSE(watching.noteBadge("/d/kept", "kept"));
  EXPECT_FALSE(watching.noteBadge("/d/none", ""));
  EXPECT_TRUE(watching.noteBadge("/d/a", "keeping"));
  // A second request while its chain runs starts none: one due re-check, not two.
  clock.advance(std::chrono::seconds(2));
  EXPECT_FALSE(watching.noteBadge("/d/a", "keeping"));
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(watching.takeDue(), std::vector<std::string>{"/d/a"});
  // takeDue has handed the item out, but it stays in the set until rechecked() reports what was
  // found.
  EXPECT_FALSE(watching.noteBadge("/d/a", "keeping"));  // nor while its read runs
  EXPECT_TRUE(watching.takeDue().empty());
  // Still "keeping", so this counts one re-check and sets the next one an interval from now.
  watching.rechecked("/d/a", "keeping");
  EXPECT_EQ(watching.rechecks("/d/a"), 1);
  EXPECT_TRUE(watching.takeDue().empty());
  clock.advance(WatchedSet::kInterval);
  EXPECT_EQ(watching.takeDue().size(), 1u);
}

TEST(WatchedSet, TheFiveHundredAndFirstGetsNoRechecksUntilAPlaceFreesUp) {
  ManualClock clock;
  WatchedSet watching(clock);
  // Fills the set to its limit at a single moment, so that one interval later every item is due
  // together.
  for (std::size_t i = 0; i < WatchedSet::kLimit; ++i)
    ASSERT_TRUE(watching.noteBadge("/d/" + std::to_string(i), "keeping"));
  // A refused item is not put in a queue. It gets in later only because its badge is asked for
  // again once there is room.
  EXPECT_FALSE(watching.noteBadge("/d/late", "keeping"));
  EXPECT_EQ(watching.size(), WatchedSet::kLimit);
  clock.advance(WatchedSet::kInterval);
  const auto due = watching.takeDue();
  EXPECT_EQ(due.size(), WatchedSet::kLimit);
  EXPECT_EQ(std::count(due.begin(), due.end(), "/d/late"), 0);
  watching.rechecked("/d/0", "kept");  // a place frees up
  EXPECT_FALSE(watching.contains("/d/0"));
  EXPECT_TRUE(watching.noteBadge("/d/late", "keeping"));
}

TEST(WatchedSet, AnItemStillComingDownIsLookedAtTwelveHundredTimesThenLeft) {
  ManualClock clock;
  WatchedSet watching(clock);
  ASSERT_TRUE(watching.noteBadge("/d/slow", "keeping"));
  int rechecks = 0;
  // The bound of 2000 ends the loop if the set never lets the item go.
  while (watching.contains("/d/slow") && rechecks < 2000) {
    clock.advance(WatchedSet::kInterval);
    // takeDue hands the item out once per interval, and rechecked() must answer before it can fall
    // due again.
    ASSERT_EQ(watching.takeDue(), std::vector<std::string>{"/d/slow"});
    watching.rechecked("/d/slow", "keeping");
    ++rechecks;
  }
  EXPECT_EQ(rechecks, WatchedSet::kMaxRechecks);
  // With the set empty there is no next time to wake for.
  EXPECT_FALSE(watching.nextDue());
  clock.advance(WatchedSet::kInterval);
  EXPECT_TRUE(watching.takeDue().empty());
  // A later badge request may enter it again.
  EXPECT_TRUE(watching.noteBadge("/d/slow", "keeping"));
}

TEST(WatchedSet, AnItemLeavesWhenARecheckFindsItKeptOrNoLongerKept) {
  ManualClock clock;
  WatchedSet watching(clock);
  watching.noteBadge("/d/a", "keeping");
  watching.noteBadge("/d/b", "keeping");
  clock.advance(WatchedSet::kInterval);
  watching.takeDue();
  watching.rechecked("/d/a", "kept");
  // An empty badge means that the item no longer carries the attribute.
  watching.rechecked("/d/b", "");
  EXPECT_EQ(watching.size(), 0u);
  // Only noteBadge puts items in, so a stray result cannot bring one into the set.
  watching.rechecked("/d/c", "keeping");  // never watched: stays out
  EXPECT_FALSE(watching.contains("/d/c"));
}

// ---- Threads ----------------------------------------------------------------------------------

TEST(Worker, RunsJobsInOrderOffTheCallersThreadAndDropsTheRestWhenGone) {
  std::vector<int> order;
  std::mutex lock;
  // A gate for the first job: holding tells the test that the worker has begun it, release lets it
  // finish.
  std::atomic<bool> release{false}, holding{false};
  std::atomic<int> ran{0};
  const auto caller = std::this_thread::get_id();
  {
    glimmark::Worker worker;
    // Keeps the worker busy so that all the jobs submitted below pile up behind it and can be
    // counted.
    worker.submit([&] {
      EXPECT_NE(std::this_thread::get_id(), caller);
      holding = true;
      while (!release) std::this_thread::yield();
      ++ran;
    });
    while (!holding) std::this_thread::yield();
    std::vector<std::thread> submitters;
    for (int t = 0; t < 4; ++t)
      submitters.emplace_back([&, t] {
        for (int i = 0; i < 50; ++i)
          worker.submit([&, t, i] {
            std::lock_guard<std::mutex> held(lock);
            // The value carries both submitter and position: job 7 of thread 2 is 2007, and
            // dividing by 1000 gives back the 2.
            order.push_back(t * 1000 + i);
            ++ran;
          });
      });
    // Joined before the next submit, so the job that throws comes after all the others.
    for (auto& s : submitters) s.join();
    // An exception that escaped the worker's thread would end the whole process. This job does not
    // raise ran.
    worker.submit([] { throw std::runtime_error("one job fails"); });
    // Four times 50 jobs and the one that throws. The job held at the gate is running and no
    // longer counts as waiting.
    EXPECT_EQ(worker.waiting(), 201u);
    // From here ran climbs to 201: the gate job and the 200 ordered ones. Each raises it after its
    // push_back, so at 201 the vector is complete and can be read without the lock.
    release = true;
    while (ran < 201) std::this_thread::yield();
  }
  // Each submitter's jobs ran in the order they were given.
  for (int t = 0; t < 4; ++t) {
    // Below every value, as the first job of thread 0 is 0. Order is checked within each submitter
    // only, since the four threads interleave freely.
    int last = -1;
    for (int v : order)
      if (v / 1000 == t) {
        EXPECT_GT(v, last);
        last = v;
      }
  }
  // Declared outside the block, as the jobs hold references to these until the worker has gone.
  std::atomic<bool> started{false}, queued{false};
  std::atomic<int> late{0};
  {
    glimmark::Worker worker;
    // Busy, once the jobs behind it are queued, until the worker, going, has let go of them
    // (5 s at most, so that a worker that keeps them still ends).
    worker.submit([&] {
      started = true;
      while (!queued) std::this_thread::yield();
      for (int i = 0; i < 5000 && worker.waiting() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    for (int i = 0; i < 10; ++i) worker.submit([&] { ++late; });
    // Set only after the ten jobs are in, so the busy job cannot finish before they are queued.
    // The wait for started then makes sure that this job is running, not itself dropped, when the
    // block ends.
    queued = true;
    while (!started) std::this_thread::yield();
  }
  EXPECT_EQ(late, 0);  // not started when the worker went: dropped, not run
}

// Badges are read off the owner's thread and come back to it; stand-in attributes on a plain
// folder play the engine's (the mount's tests read the engine's own).
TEST(FinderSync, BadgesAreReadOnTheWorkerAndAnsweredOnTheOwnersThread) {
  testing_support::TempDir home;
  const std::string kept = home.path() + "/kept", keeping = home.path() + "/keeping",
                    plain = home.path() + "/plain";
  for (const auto& f : {kept, keeping, plain}) std::ofstream(f) << "x";
  if (setxattr(kept.c_str(), glimmark::kKeptAttribute, "kept", 4, 0) != 0)
    GTEST_SKIP() << "no user attributes on the temporary folder";
  // The length leaves out the terminating zero, so the attribute holds just the seven letters.
  ASSERT_EQ(setxattr(keeping.c_str(), glimmark::kKeptAttribute, "keeping", 7, 0), 0);

  ManualClock clock;
  OwnerQueue owner;
  std::vector<std::pair<std::string, std::string>> seen;
  // The last callback receives badges found by re-checks and later updates. Answers to
  // requestBadge go to the callback given with the request, which is why seen holds nothing from
  // the first three reads.
  auto sync = glimmark::FinderSync::create(
      clock, owner.poster(),
      [&](const std::string& path, const std::string& badge) { seen.emplace_back(path, badge); });
  std::map<std::string, std::string> answers;
  const auto caller = std::this_thread::get_id();
  // f is copied into the callback because the answers run after the loop has ended, when owner.run
  // is called below.
  for (const auto& f : {kept, keeping, plain})
    sync->requestBadge(f, [&, f](const std::string& badge) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      answers[f] = badge;
    });
  ASSERT_TRUE(owner.run(3));
  EXPECT_EQ(answers, (std::map<std::string, std::string>{
                         {kept, "kept"}, {keeping, "keeping"}, {plain, ""}}));
  // Only the item whose badge is "keeping" is watched; a kept or plain one has nothing to wait
  // for.
  EXPECT_EQ(sync->watching().size(), 1u);
  EXPECT_TRUE(sync->watching().contains(keeping));

  // Nothing is due before 3 s; the re-check after them finds it kept and lets it go.
  clock.advance(std::chrono::seconds(2));
  sync->tick();
  // Changed after the tick at 2 s and before the one at 3 s, so the re-check reads the new value.
  ASSERT_EQ(setxattr(keeping.c_str(), glimmark::kKeptAttribute, "kept", 4, 0), 0);
  clock.advance(std::chrono::seconds(1));
  sync->tick();
  ASSERT_TRUE(owner.run());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{keeping, "kept"}}));
  EXPECT_FALSE(sync->watching().contains(keeping));
  // The only watched item has left, so no timer is needed.
  EXPECT_FALSE(sync->nextDue());

  // Later updates after a keep left to the app: 2, 6, 20 and 60 s on.
  seen.clear();
  sync->scheduleBadgeUpdates(plain);
  std::vector<int> startedAt;
  // Steps a second at a time and notes when the count for plain changes. That marks the moment an
  // update starts, whatever time the worker takes to read. The 61st second would show an extra
  // update just after the last one.
  for (int second = 1; second <= 61; ++second) {
    const std::size_t before = sync->laterUpdates(plain);
    clock.advance(std::chrono::seconds(1));
    sync->tick();
    if (sync->laterUpdates(plain) != before) startedAt.push_back(second);
  }
  EXPECT_EQ(startedAt, (std::vector<int>{2, 6, 20, 60}));
  ASSERT_TRUE(owner.run(4));
  // The file has no attribute, so each of the four updates reports an empty badge; they are
  // reported even though nothing changed.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>(4, {plain, ""})));
}

TEST(FinderSync, AnswersThatComeBackAfterItIsGoneDoNothing) {
  testing_support::TempDir home;
  ManualClock clock;
  OwnerQueue owner;
  // Outlives the block, so a callback that ran after all could still set it and be noticed.
  bool answered = false;
  {
    auto sync = glimmark::FinderSync::create(clock, owner.poster(), nullptr);
    sync->requestBadge(home.path(), [&](const std::string&) { answered = true; });
    // Destruction waits for a read under way; what it posted stays queued.
  }
  // The result is ignored because both outcomes are allowed: the read was dropped, or its answer
  // was posted and must find its owner gone.
  owner.run(1, std::chrono::milliseconds(200));  // nothing, when the read was dropped unstarted
  EXPECT_FALSE(answered);
}

}  // namespace
