// The suggestion centre: the walk through the drive, looks that ask the model one item at a
// time and hand each answer to the main thread (here the test's thread), what is kept in
// suggestions.json, and renaming, skipping, tidying and undoing on a real mount.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <fstream>
#include <mutex>
#include <sstream>

#include "Brevanto/ideas/SuggestCenter.h"
#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/platform/FileManager.h"
#include "DriveCore/platform/ManualClock.h"
#include "DriveCore/platform/Preferences.h"
#include "support/ScriptedModel.h"
#include "support/TempDir.h"
#include "tests/volume/MountedDrive.h"

namespace brevanto::search {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::ScriptedModel;

void writeCenterFile(const std::string& path, const std::string& bytes = "x") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void age(const std::string& path, std::chrono::hours by) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

// The main thread's queue: what the centre hands back runs when the test drains it.
class MainLoop {
 public:
  void post(std::function<void()> task) {
    std::lock_guard<std::mutex> guard(lock_);
    tasks_.push_back(std::move(task));
    wakeup_.notify_all();
  }
  // Runs handed-back work until `done` holds; false after `limit` without it.
  bool runUntil(const std::function<bool()>& done,
                std::chrono::steady_clock::duration limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::unique_lock<std::mutex> lock(lock_);
      // Short waits: `done` may also turn on the worker's side.
      if (!wakeup_.wait_for(lock, 5ms, [&] { return !tasks_.empty(); })) continue;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
    }
    return true;
  }

 private:
  std::mutex lock_;
  std::condition_variable wakeup_;
  std::deque<std::function<void()>> tasks_;
};

// A model whose asks wait for a permit, so a test can hold an ask under way; an ask whose
// caller's cancellation token is cancelled ends, as the device model's does.
class GatedModel : public LanguageModel {
 public:
  explicit GatedModel(ScriptedModel& inner) : inner_(inner) {}
  ModelAvailability availability() override { return inner_.availability(); }
  void prewarm() override {}
  std::string respond(const std::string& instructions, const std::string& prompt,
                      const ReadingSchema& schema, double temperature) override {
    std::unique_lock<std::mutex> lock(lock_);
    ++entered_;
    changed_.notify_all();
    const auto token = drive::CancellationToken::current();
    while (!changed_.wait_for(lock, 5ms, [&] { return permits_ > 0; }))
      if (token && token->isCancelled()) {
        ++ended_;
        throw drive::CancelledError();
      }
    --permits_;
    lock.unlock();
    return inner_.respond(instructions, prompt, schema, temperature);
  }
  void permit(int n) {
    std::lock_guard<std::mutex> guard(lock_);
    permits_ += n;
    changed_.notify_all();
  }
  int entered() {
    std::lock_guard<std::mutex> guard(lock_);
    return entered_;
  }
  int ended() {
    std::lock_guard<std::mutex> guard(lock_);
    return ended_;
  }

 private:
  ScriptedModel& inner_;
  std::mutex lock_;
  std::condition_variable changed_;
  int permits_ = 0;
  int entered_ = 0;
  int ended_ = 0;
};

class SuggestCenterFixture {
 protected:
  SuggestCenterFixture() : preferences(home.file("preferences.json")) {
    fs::create_directories(home.file("state/drive"));
  }

  std::unique_ptr<SuggestCenter> makeCenter(const std::string& root, LanguageModel& model) {
    SuggestCenter::Services services;
    services.preferences = &preferences;
    services.model = &model;
    services.clock = clock;
    services.mounted = [this] { return mounted; };
    services.mountPoint = [root] { return root; };
    services.stateDir = home.file("state/drive");
    services.toMain = [this](std::function<void()> task) { main.post(std::move(task)); };
    auto center = std::make_unique<SuggestCenter>(std::move(services));
    center->start();
    return center;
  }

  void switches(bool names, bool reads, bool tidy) {
    preferences.setBool("aiNames", names);
    preferences.setBool("aiReadText", reads);
    preferences.setBool("aiTidy", tidy);
  }

  bool lookDone(SuggestCenter& center) {
    return main.runUntil([&] { return !center.looking(); });
  }

  std::string keptFile() { return home.file("state/suggestions.json"); }

  testing_support::TempDir home;
  drive::Preferences preferences;
  std::shared_ptr<drive::ManualClock> clock = std::make_shared<drive::ManualClock>();
  MainLoop main;
  ScriptedModel model;
  bool mounted = true;
};

class SuggestCenterTest : public ::testing::Test, protected SuggestCenterFixture {
 protected:
  testing_support::TempDir drive;
  std::string at(const std::string& path) { return drive.file(path); }
};

// ---- the walk ---------------------------------------------------------------------------

TEST_F(SuggestCenterTest, TheWalkFindsVagueNamesAndCrowdedFolders) {
  // Vague folders: one entry is too few, two are enough.
  writeCenterFile(at("New Folder/a.txt"));
  writeCenterFile(at("Untitled Folder/a.txt"));
  writeCenterFile(at("Untitled Folder/b.txt"));
  // Candidates: documents before pictures, newest first; 40,000,000 bytes is the most.
  writeCenterFile(at("Scan 1.txt"));
  age(at("Scan 1.txt"), 24h * 365 * 3);
  writeCenterFile(at("Scan 2.pdf"));
  fs::resize_file(at("Scan 2.pdf"), 40'000'000);
  age(at("Scan 2.pdf"), 24h);
  writeCenterFile(at("IMG_0001.jpg"));
  writeCenterFile(at("Scan 3.pdf"));
  fs::resize_file(at("Scan 3.pdf"), 40'000'001);
  writeCenterFile(at("Scan 4.zip"));
  writeCenterFile(at("Lease notes.txt"));
  writeCenterFile(at(".hidden/Scan 5.txt"));
  // Crowded: 9 and 8 loose files are, 7 are not; the root never is.
  for (int i = 1; i <= 9; ++i) writeCenterFile(at("Nine/Notes " + std::to_string(i) + ".md"));
  for (int i = 1; i <= 8; ++i) writeCenterFile(at("Eight/Notes " + std::to_string(i) + ".md"));
  for (int i = 1; i <= 7; ++i) writeCenterFile(at("Seven/Notes " + std::to_string(i) + ".md"));
  for (int i = 1; i <= 8; ++i) writeCenterFile(at("Root " + std::to_string(i) + ".md"));
  // The bin and others' shares are not entered at the top, only deeper down.
  writeCenterFile(at("Recently Deleted/Scan 6.txt"));
  writeCenterFile(at("Shared with Me/Scan 7.txt"));
  writeCenterFile(at("Deep/Recently Deleted/Scan 8.txt"));

  const auto found = SuggestCenter::walk(drive.path(), true, true, true);
  EXPECT_THAT(found.files, ElementsAre(at("Deep/Recently Deleted/Scan 8.txt"), at("Scan 2.pdf"),
                                       at("Scan 1.txt"), at("IMG_0001.jpg")));
  EXPECT_THAT(found.folders, ElementsAre(at("Untitled Folder")));
  EXPECT_THAT(found.messy, ElementsAre(at("Nine"), at("Eight")));

  struct Case {
    bool names, reads, tidy;
    bool files, folders, messy;
  };
  for (const Case c : {Case{true, false, true, false, true, true},
                       Case{false, true, true, false, false, true},
                       Case{true, true, false, true, true, false}}) {
    const auto switched = SuggestCenter::walk(drive.path(), c.names, c.reads, c.tidy);
    EXPECT_EQ(!switched.files.empty(), c.files);
    EXPECT_EQ(!switched.folders.empty(), c.folders);
    EXPECT_EQ(!switched.messy.empty(), c.messy);
  }
}

TEST_F(SuggestCenterTest, TheWalkLooksAtNoMoreThan8000Entries) {
  fs::create_directories(at("Many"));
  for (int i = 0; i < 8000; ++i) std::ofstream(at("Many/n" + std::to_string(i) + ".md"));
  writeCenterFile(at("Late/Scan 1.txt"));
  // 8,001 entries before "Late"'s file at best: whatever order the folder gives, one of them
  // is never counted.
  const auto found = SuggestCenter::walk(drive.path(), true, true, true);
  std::size_t counted = found.files.size();
  EXPECT_LE(counted, 1u);
  EXPECT_THAT(found.messy, ElementsAre(at("Many")));
}

// ---- looks ------------------------------------------------------------------------------

class LookTest : public SuggestCenterTest {
 protected:
  void SetUp() override {
    writeCenterFile(at("New Folder/Lisbon hotel.pdf"));
    writeCenterFile(at("New Folder/Lisbon tram.jpg"));
    writeCenterFile(at("Untitled Folder/Budget.xlsx"));
    writeCenterFile(at("Untitled Folder/Rent.xlsx"));
    writeCenterFile(at("Scan 3.txt"), "Invoice from Northlight Studio for March 2026.");
  }
};

TEST_F(LookTest, WithoutAUsableModelNothingIsLookedAt) {
  switches(true, true, true);
  model.play(ModelAvailability::deviceNotEligible);
  auto center = makeCenter(drive.path(), model);
  center->look(true);
  EXPECT_FALSE(center->looking());
  EXPECT_THAT(model.recorded(), IsEmpty());
  EXPECT_FALSE(fs::exists(keptFile()));
}

TEST_F(LookTest, AFailedAskEndsTheLookWithItsSentenceAndKeepsWhatWasLearnt) {
  switches(true, true, true);
  model.script(R"({"names": []})");
  model.script("throw:The model stopped.");
  auto center = makeCenter(drive.path(), model);
  center->look(true);
  ASSERT_TRUE(lookDone(*center));

  EXPECT_EQ(center->problem(), "The model stopped.");
  // Two folder asks; the file after them is not asked about.
  EXPECT_EQ(model.recorded().size(), 2u);
  EXPECT_EQ(center->count(), 0u);
  const auto kept = SuggestCenter::Kept::fromJSON(read(keptFile()));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->nothing.size(), 1u);
  EXPECT_THAT(kept->skipped, IsEmpty());

  // What had nothing is not asked about again; a look starts with no problem.
  model.script(R"({"names": ["Household bills"]})");
  model.script(R"({"names": ["Northlight invoice"]})");
  center->look(true);
  EXPECT_FALSE(center->problem());
  ASSERT_TRUE(lookDone(*center));
  EXPECT_EQ(model.recorded().size(), 4u);
  EXPECT_EQ(center->names().size(), 2u);
}

TEST_F(LookTest, LooksAreSpacedUnlessForcedAndScheduledOnTheClock) {
  switches(false, false, true);  // nothing is crowded here: looks ask nothing
  auto center = makeCenter(drive.path(), model);
  // 90 seconds after the start, the first look.
  // The worker sets its timer once it runs: advance until the tick comes.
  for (int i = 0; i < 100 && !center->lastLooked(); ++i) {
    clock->advance(90s);
    main.runUntil([&] { return center->lastLooked().has_value(); }, 100ms);
  }
  ASSERT_TRUE(center->lastLooked());
  const auto first = *center->lastLooked();

  clock->advance(600s);
  center->look(false);
  EXPECT_FALSE(center->looking()) << "an unforced look 10 minutes later";
  center->look(true);
  EXPECT_TRUE(center->looking());
  ASSERT_TRUE(lookDone(*center));
  EXPECT_GT(*center->lastLooked(), first);

  // Not mounted, or every switch off: nothing starts.
  mounted = false;
  center->look(true);
  EXPECT_FALSE(center->looking());
  mounted = true;
  switches(false, true, false);
  center->look(true);
  EXPECT_FALSE(center->looking());
}

TEST_F(LookTest, AKeptFileWithOneMemberIsIgnoredAndRewritten) {
  writeCenterFile(keptFile(), R"({"skipped": ["/somewhere"]})");
  switches(true, false, false);
  model.script(R"({"names": ["Lisbon trip"]})");
  model.script(R"({"names": ["Household bills"]})");
  auto center = makeCenter(drive.path(), model);
  EXPECT_EQ(center->kept(), SuggestCenter::Kept{});
  center->look(true);
  ASSERT_TRUE(lookDone(*center));
  const auto kept = SuggestCenter::Kept::fromJSON(read(keptFile()));
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, SuggestCenter::Kept{});
  // Reading off: only folders get names.
  EXPECT_EQ(center->names().size(), 2u);
}

TEST_F(LookTest, SwitchesDropTheIdeasTheyNoLongerAllow) {
  switches(true, true, false);
  model.script(R"({"names": ["Lisbon trip"]})");
  model.script(R"({"names": ["Household bills"]})");
  model.script(R"({"names": ["Northlight invoice, March 2026"]})");
  auto center = makeCenter(drive.path(), model);
  center->look(true);
  ASSERT_TRUE(lookDone(*center));
  ASSERT_EQ(center->names().size(), 3u);
  EXPECT_EQ(center->names()[2].shown(), "Northlight invoice, March 2026.txt");

  preferences.setBool("aiReadText", false);
  center->switchesChanged();
  EXPECT_EQ(center->names().size(), 2u);
  EXPECT_TRUE(center->names()[0].isFolder && center->names()[1].isFolder);
  ASSERT_TRUE(lookDone(*center));

  switches(false, false, false);
  center->switchesChanged();
  EXPECT_THAT(center->names(), IsEmpty());
  EXPECT_FALSE(center->looking());
}

// A look cancelled by the switches while an ask is under way still ends in its own time.
// The look started right after must not end with it, nor a third start beside it, and no path
// is asked about or given an idea twice.
TEST_F(LookTest, ALookCancelledWhileAskingEndsOnlyItself) {
  writeCenterFile(at("Untitled Folder 2/a.txt"));
  writeCenterFile(at("Untitled Folder 2/b.txt"));
  switches(true, false, false);
  GatedModel gated(model);
  for (auto name : {"First", "Second", "Third", "Fourth"})
    model.script(std::string(R"({"names": [")") + name + " idea\"]}");
  auto center = makeCenter(drive.path(), gated);

  center->look(true);
  ASSERT_TRUE(main.runUntil([&] { return gated.entered() == 1; }));
  // Off and on again: the first look is cancelled with its ask under way, a second starts.
  preferences.setBool("aiNames", false);
  center->switchesChanged();
  EXPECT_FALSE(center->looking());
  preferences.setBool("aiNames", true);
  center->switchesChanged();
  EXPECT_TRUE(center->looking());

  // The first look's answer arrives and it finishes; the second asks on.
  gated.permit(1);
  ASSERT_TRUE(main.runUntil([&] { return gated.entered() == 2; }));
  EXPECT_TRUE(center->looking()) << "the second look is still asking";
  center->look(true);  // "Look Again" meanwhile is dropped
  gated.permit(10);
  ASSERT_TRUE(lookDone(*center));

  std::set<std::string> asked;
  for (const auto& ask : model.recorded()) asked.insert(ask.prompt);
  EXPECT_EQ(asked.size(), model.recorded().size()) << "a folder was asked about twice";
  EXPECT_EQ(model.recorded().size(), 3u);
  std::set<std::string> paths;
  for (const auto& idea : center->names()) paths.insert(idea.path);
  EXPECT_EQ(paths.size(), center->names().size());
  EXPECT_EQ(center->names().size(), 3u);
}

// The drive goes (Eject), or the app quits: the look's ask under way ends at once, says
// nothing, and the centre can look again.
TEST_F(LookTest, EjectAndQuitEndTheLooksAskUnderWay) {
  writeCenterFile(at("Untitled Folder 2/a.txt"));
  writeCenterFile(at("Untitled Folder 2/b.txt"));
  switches(true, false, false);
  GatedModel gated(model);
  model.script(R"({"names": ["Letters"]})");
  auto center = makeCenter(drive.path(), gated);
  // Whatever fails, the asks held here are let go before the centre goes.
  struct Release {
    GatedModel& gated;
    ~Release() { gated.permit(100); }
  } release{gated};
  center->look(true);
  ASSERT_TRUE(main.runUntil([&] { return gated.entered() == 1; }));
  center->stopLooking();
  EXPECT_FALSE(center->looking());
  ASSERT_TRUE(main.runUntil([&] { return gated.ended() == 1; }));
  main.runUntil([] { return false; }, 100ms);
  EXPECT_EQ(center->problem(), std::nullopt);
  EXPECT_TRUE(model.recorded().empty());
  // A later look asks again (the token of the ended look is not its own).
  center->look(true);
  ASSERT_TRUE(main.runUntil([&] { return gated.entered() == 2; }));
  // Quitting with that ask under way: the centre goes without waiting for its answer.
  auto gone = std::async(std::launch::async, [&] { center.reset(); });
  EXPECT_EQ(gone.wait_for(30s), std::future_status::ready) << "the centre waited for its ask";
  gated.permit(10);
  gone.wait();
  EXPECT_EQ(gated.ended(), 2);
}

// Turning everything off while an ask is under way: its answer, when it comes, adds no idea
// the switches have just ruled out, and nothing more is asked.
TEST_F(LookTest, AnAnswerArrivingAfterTheSwitchesWentOffAddsNothing) {
  switches(true, false, false);
  GatedModel gated(model);
  model.script(R"({"names": ["Lisbon trip"]})");
  auto center = makeCenter(drive.path(), gated);
  center->look(true);
  ASSERT_TRUE(main.runUntil([&] { return gated.entered() == 1; }));
  switches(false, false, false);
  center->switchesChanged();
  gated.permit(10);
  ASSERT_TRUE(main.runUntil([&] { return model.recorded().size() == 1; }));
  // The cancelled look finishes by saving what it learnt.
  ASSERT_TRUE(main.runUntil([&] { return fs::exists(keptFile()); }));
  EXPECT_THAT(center->names(), IsEmpty());
  EXPECT_EQ(model.recorded().size(), 1u);
  EXPECT_FALSE(center->looking());
}

// ---- the kept file, names and done texts --------------------------------------------------

TEST(SuggestCenterValues, KeptDecodesOnlyWithBothMembers) {
  using Kept = SuggestCenter::Kept;
  EXPECT_EQ(Kept::fromJSON(R"({"nothing": ["/b"], "skipped": ["/a"], "more": 1})"),
            (Kept{{"/a"}, {"/b"}}));
  for (const char* bad : {R"({"skipped": []})", R"({"skipped": [], "nothing": [3]})",
                          R"({"skipped": [], "nothing": "x"})", "[]", ""})
    EXPECT_FALSE(Kept::fromJSON(bad)) << bad;
  const Kept kept{{"/a", "/b"}, {"/c"}};
  EXPECT_EQ(Kept::fromJSON(kept.json()), kept);
}

TEST(SuggestCenterValues, DoneTexts) {
  using Done = SuggestCenter::Done;
  using Move = drive::TidyPlan::Move;
  EXPECT_EQ((Done{Done::Kind::renamed, "/d/Scan 3.pdf", "/d/Lease notes.pdf", {}, {}}).text(),
            "Renamed to \u201cLease notes.pdf\u201d.");
  const Done one{Done::Kind::tidied, {}, {}, "/d/Loose", {{Move{"/d/Loose/a", "/d/Loose/A/a"}}, {}}};
  EXPECT_EQ(one.text(), "Tidied \u201cLoose\u201d: 1 file in 1 folders.");
  Done twelve{Done::Kind::tidied, {}, {}, "/d/Loose", {}};
  for (int i = 0; i < 12; ++i) {
    const std::string to = "/d/Loose/" + std::string(1, static_cast<char>('A' + i % 3));
    twelve.done.moves.push_back({"/d/Loose/" + std::to_string(i), to + "/" + std::to_string(i)});
  }
  EXPECT_EQ(twelve.text(), "Tidied \u201cLoose\u201d: 12 files in 3 folders.");
}

TEST(SuggestCenterValues, TheSampleHoldsThreeNamesAndOneTidy) {
  const auto sample = SuggestCenter::sample();
  ASSERT_EQ(sample->names().size(), 3u);
  EXPECT_TRUE(sample->names()[2].isFolder);
  ASSERT_EQ(sample->tidies().size(), 1u);
  const auto& plan = sample->tidies()[0].plan;
  std::vector<std::size_t> sizes;
  for (const auto& group : plan.groups) sizes.push_back(group.files.size());
  EXPECT_THAT(sizes, ElementsAre(12u, 14u, 6u, 9u, 3u));
  EXPECT_EQ(plan.left.size(), 2u);
  sample->look(true);
  EXPECT_FALSE(sample->looking());
}

// ---- on a real mount ----------------------------------------------------------------------

class SuggestCenterMountTest : public volume_test::MountedDriveTest, protected SuggestCenterFixture {};

TEST_F(SuggestCenterMountTest, IdeasAreMadeRenamedSkippedTidiedAndUndone) {
  mount();
  if (HasFatalFailure()) return;
  const std::string root = drive->mountPoint();
  sh("mkdir -p 'New Folder 2' Loose && echo hotel > 'New Folder 2/Lisbon hotel.pdf' && "
     "echo tram > 'New Folder 2/Lisbon tram.jpg' && "
     "echo 'A letter about the lease of flat 3, signed in May.' > 'Untitled 4.txt' && "
     "cd Loose && for n in 'Invoice 1' 'Invoice 2' 'Invoice 3' 'Receipt Quillsoft' "
     "'Receipt Northlight' 'Lisbon hotel' 'Lisbon tram' notes todo; do echo x > \"$n.pdf\"; done");
  switches(true, true, true);
  model.script(R"({"names": ["Lisbon trip", "Lisbon"]})");
  model.script(R"({"names": ["Lease notes, flat 3", "Flat 3 lease questions", "Lease letter"]})");
  model.script(R"({"names": ["Invoices", "Receipts", "Lisbon"]})");
  auto center = makeCenter(root, model);
  center->look(true);
  ASSERT_TRUE(lookDone(*center));
  ASSERT_FALSE(center->problem()) << *center->problem();

  ASSERT_EQ(center->names().size(), 2u);
  EXPECT_EQ(center->names()[0].path, root + "/New Folder 2");
  EXPECT_EQ(center->names()[1].path, root + "/Untitled 4.txt");
  ASSERT_EQ(center->tidies().size(), 1u);
  EXPECT_EQ(center->tidies()[0].path, root + "/Loose");
  EXPECT_EQ(center->tidies()[0].plan.moving(), 7u);

  // "Other Names" twice comes to the third name; renaming takes it.
  center->nextName(root + "/Untitled 4.txt");
  center->nextName(root + "/Untitled 4.txt");
  EXPECT_EQ(center->names()[1].shown(), "Lease letter.txt");
  center->rename(center->names()[1]);
  EXPECT_FALSE(center->problem());
  EXPECT_TRUE(fs::exists(root + "/Lease letter.txt"));
  EXPECT_EQ(center->done()->text(), "Renamed to \u201cLease letter.txt\u201d.");
  EXPECT_EQ(center->names().size(), 1u);
  center->undo();
  EXPECT_TRUE(fs::exists(root + "/Untitled 4.txt"));
  EXPECT_FALSE(fs::exists(root + "/Lease letter.txt"));
  EXPECT_FALSE(center->done());

  // A taken name: the idea stays and says so.
  sh("mkdir 'Lisbon trip'");
  center->rename(center->names()[0]);
  EXPECT_EQ(center->problem(), "There is already something named \u201cLisbon trip\u201d there.");
  EXPECT_EQ(center->names().size(), 1u);

  // A skip is saved before the idea goes.
  center->skip(root + "/New Folder 2");
  EXPECT_THAT(center->names(), IsEmpty());
  EXPECT_TRUE(SuggestCenter::Kept::fromJSON(read(keptFile()))->skipped.contains(root + "/New Folder 2"));

  // The tidy, as the suggest sheet applies it, and its undo.
  const auto plan = center->tidies()[0].plan;
  const auto done = plan.apply(root + "/Loose", drive::FileManager::standard());
  center->noteTidied(root + "/Loose", done);
  EXPECT_THAT(center->tidies(), IsEmpty());
  EXPECT_EQ(center->done()->text(), "Tidied \u201cLoose\u201d: 7 files in 3 folders.");
  EXPECT_TRUE(fs::exists(root + "/Loose/Invoices/Invoice 2.pdf"));
  center->undo();
  EXPECT_TRUE(fs::exists(root + "/Loose/Invoice 2.pdf"));
  EXPECT_FALSE(fs::exists(root + "/Loose/Invoices"));

  // Undo after the old name was taken again moves nothing.
  center->rename({root + "/Untitled 4.txt", false, {"Lease letter.txt"}, 0});
  sh("echo new > 'Untitled 4.txt'");
  center->undo();
  EXPECT_TRUE(fs::exists(root + "/Lease letter.txt"));
  EXPECT_FALSE(center->done());

  // Pruning drops the ideas whose items are gone.
  center->addName(root + "/gone.txt", false, {"x.txt"});
  center->prune();
  EXPECT_THAT(center->names(), IsEmpty());
  EXPECT_TRUE(drive->unmount());
}

TEST_F(SuggestCenterMountTest, ARenameRacingANewItemTakesTheNextFreeName) {
  mount();
  if (HasFatalFailure()) return;
  const std::string root = drive->mountPoint();
  sh("echo a > 'Scan 1.txt'");
  // Between the look and the move, something takes the name.
  class Racing : public drive::FileManager {
   public:
    void moveItem(const std::string& from, const std::string& to) override {
      if (!raced) {
        raced = true;
        std::ofstream(to) << "taken";
      }
      drive::FileManager::moveItem(from, to);
    }
    bool raced = false;
  } racing;
  const std::string to = renameItem(root + "/Scan 1.txt", "Lease.txt", racing);
  EXPECT_EQ(to, root + "/Lease 2.txt");
  EXPECT_EQ(read(root + "/Lease.txt"), "taken");
  EXPECT_EQ(read(root + "/Lease 2.txt"), "a\n");
  EXPECT_THROW(renameItem(root + "/Scan 1.txt", "x.txt", racing), SuggestUnavailable);
  EXPECT_THROW(renameItem(root + "/Lease 2.txt", "../x.txt", racing), std::exception);
  EXPECT_TRUE(drive->unmount());
}

}  // namespace
}  // namespace brevanto::search
