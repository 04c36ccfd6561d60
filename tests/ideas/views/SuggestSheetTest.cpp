// The suggest sheet: where an item lies decides whether it may be handled; without an
// on-device model every start says it is not ready; with a scripted one the answers lead to
// names, a plan or a summary, and a rename or a tidy on disk is undone again.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "Brevanto/ideas/RulesShots.h"
#include "Brevanto/ideas/SuggestCenter.h"
#include "Brevanto/ideas/SuggestPanel.h"
#include "Brevanto/ideas/SuggestSheet.h"
#include "Brevanto/ideas/SuggestionsAdapter.h"
#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/rules/RulesCenter.h"
#include "Brevanto/shell/ShellContext.h"
#include "DriveCore/platform/FileManager.h"
#include "DriveCore/platform/Preferences.h"
#include "support/ScriptedModel.h"
#include "support/TempDir.h"
#include "tests/search/SearchFixtures.h"

namespace brevanto::search {
namespace {

namespace fs = std::filesystem;
using Kind = SuggestSheetModel::Kind;
using Step = SuggestSheetModel::Step;

// A plain folder stands in for the mounted drive, with one item of the user's own, one shared
// folder and a sibling folder outside. The scan holds just "x", so its text gives no hint for a
// name.
class SuggestSheetTest : public ::testing::Test {
 protected:
  SuggestSheetTest() : preferences(dir.file("preferences.json")) {
    fs::create_directories(mount + "/Shared with Me/Ann");
    fs::create_directories(mount + "/Work");
    search_test::writeFile(mount + "/Work/Scan 3.pdf", "x");
    search_test::writeFile(dir.file("outside/Scan 4.pdf"), "y");
  }
  // The order matters: mount and preferences are both built from dir, and the constructor body
  // already writes below mount.
  testing_support::TempDir dir;
  std::string mount = dir.file("Brevanto");
  drive::Preferences preferences;

  // No background service is set here, so the ask is done by the time start() returns and a test
  // can check the step on the next line. The sheet gets pointers only: the model has to outlive
  // it.
  SuggestSheetModel::Services with(LanguageModel& model) {
    SuggestSheetModel::Services services;
    services.model = &model;
    services.preferences = &preferences;
    return services;
  }
};

TEST_F(SuggestSheetTest, WhereTheItemLiesDecides) {
  // A refusal of nullopt means that the item may be handled.
  struct Case {
    std::string path;
    Kind kind;
    std::optional<std::string> refusal;
  };
  const std::string outside = "Only for files and folders in Brevanto.";
  // The drive's own root counts as outside, since it is not an item in the drive. The third path
  // begins with the mount but its dots climb out of it, so comparing beginnings would let it
  // through. In the shared folder only the kinds that change something are refused; asking what an
  // item is stays allowed.
  const std::vector<Case> cases = {
      {mount, Kind::name, outside},
      {mount + "/Work/Scan 3.pdf", Kind::name, std::nullopt},
      {mount + "/Work/../../outside/Scan 4.pdf", Kind::name, outside},
      {mount + "/Shared with Me", Kind::tidy,
       "This was shared with you, so it is not yours to tidy."},
      {mount + "/Shared with Me/Ann", Kind::name,
       "This was shared with you, so it is not yours to rename."},
      {mount + "/Shared with Me/Ann", Kind::whats, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SuggestSheetModel::refusal(c.path, c.kind, mount), c.refusal) << c.path;

  // A link inside the drive that leads out of it is outside.
  fs::create_symlink(dir.file("outside"), mount + "/Work/door");
  // As text this path lies below the mount. Only following the link shows where the file really
  // is.
  EXPECT_EQ(SuggestSheetModel::refusal(mount + "/Work/door/Scan 4.pdf", Kind::name, mount),
            outside);
  // And a link outside that leads into the shared folder is in it.
  fs::create_symlink(mount + "/Shared with Me", dir.file("back"));
  // Here the text of the path lies outside the drive, yet the answer is the one for shared items
  // and not the one for items outside.
  EXPECT_EQ(SuggestSheetModel::refusal(dir.file("back/Ann"), Kind::name, mount),
            "This was shared with you, so it is not yours to rename.");
}

TEST_F(SuggestSheetTest, WithoutAModelEveryStartSaysItIsNotReady) {
  NoModel none;
  for (Kind kind : {Kind::name, Kind::tidy, Kind::whats}) {
    // A tidy gets a folder and the other two a file, because the place check refuses the wrong
    // sort of item and would hide the message about the model.
    SuggestSheetModel sheet(kind,
                            kind == Kind::tidy ? mount + "/Work" : mount + "/Work/Scan 3.pdf",
                            std::nullopt, with(none));
    sheet.checkPlace(mount);
    // A place that passes leaves the sheet at thinking, the step it was made with. Only start()
    // then finds that there is no model.
    ASSERT_EQ(sheet.step(), Step::thinking);
    sheet.start();
    EXPECT_EQ(sheet.step(), Step::nothing);
    EXPECT_EQ(sheet.title(), "The on-device model is not ready");
    EXPECT_EQ(sheet.message(), "This computer cannot run the on-device model.");
  }
  SuggestSheetModel folder(Kind::whats, mount + "/Work", std::nullopt, with(none));
  folder.checkPlace(mount);
  EXPECT_EQ(folder.title(), "This is a folder");
  folder.start();
  EXPECT_EQ(folder.title(), "This is a folder");  // a refusal is not overwritten
  // Made without services: checkPlace() needs only the kind, the path and the mount.
  SuggestSheetModel file(Kind::tidy, mount + "/Work/Scan 3.pdf");
  file.checkPlace(mount);
  EXPECT_EQ(file.title(), "This is not a folder");
  EXPECT_EQ(file.note(), "Names only. Never leaves your computer");
}

// A sheet opened while the model loads says it is getting ready, then goes on by itself once
// the load ends; one closed meanwhile stays closed.
TEST_F(SuggestSheetTest, ASheetThatWaitsForTheModelGoesOnOnceItIsReady) {
  testing_support::ScriptedModel model;
  model.play(ModelAvailability::modelNotReady);
  model.script(R"({"names": ["Letters"]})");
  // Two files, because a folder with a single one has too little in it to be named after, and the
  // sheet would end at nothing even with the model ready.
  for (const char* name : {"a.txt", "b.txt"}) search_test::writeFile(mount + "/Loose/" + name, name);
  SuggestSheetModel sheet(Kind::name, mount + "/Loose", std::nullopt, with(model));
  sheet.start();
  EXPECT_EQ(sheet.step(), Step::nothing);
  EXPECT_EQ(sheet.message(),
            "The on-device model is still getting ready on this computer. Try again in a while.");
  // The step is the same as for a model that cannot run at all. This flag is what tells the two
  // apart and lets modelChanged() start the sheet again.
  EXPECT_TRUE(sheet.waitsForModel());
  // A change that does not make the model available leaves the sheet waiting, so the call can be
  // repeated as often as the state changes.
  sheet.modelChanged();  // still loading
  EXPECT_TRUE(sheet.waitsForModel());
  model.play(ModelAvailability::available);
  // The sheet asks again from within this call, with no second start() from the outside.
  sheet.modelChanged();
  EXPECT_FALSE(sheet.waitsForModel());
  EXPECT_EQ(sheet.step(), Step::names);
  EXPECT_EQ(sheet.shown().names, std::vector<std::string>{"Letters"});

  model.play(ModelAvailability::modelNotReady);
  SuggestSheetModel closed(Kind::name, mount + "/Work", std::nullopt, with(model));
  closed.start();
  // Cancelling ends the wait as well. Without that, the call below would bring a closed sheet back
  // to life and ask the model for nobody.
  closed.cancel();
  model.play(ModelAvailability::available);
  closed.modelChanged();
  EXPECT_EQ(closed.step(), Step::nothing);
  // A model that cannot run here is not waited for.
  NoModel none;
  SuggestSheetModel never(Kind::name, mount + "/Work", std::nullopt, with(none));
  never.start();
  EXPECT_FALSE(never.waitsForModel());
}

TEST_F(SuggestSheetTest, WithAModelTheSwitchesDecideTheFirstStep) {
  testing_support::ScriptedModel model;
  SuggestSheetModel whats(Kind::whats, mount + "/Work/Scan 3.pdf", std::nullopt, with(model));
  // The preference for this kind is off until someone sets it, so the sheet stops there even
  // though the model is available.
  whats.start();
  EXPECT_EQ(whats.title(), "What\u2019s This? is off");
  SuggestSheetModel name(Kind::name, mount + "/Work/Scan 3.pdf", std::nullopt, with(model));
  name.start();
  EXPECT_EQ(name.step(), Step::ask);
  // Nothing may reach the model before the person has agreed to the reading.
  EXPECT_TRUE(model.recorded().empty());
  // Leave for this sheet only: the preference stays off and the next sheet asks again.
  name.allowReading();
  EXPECT_EQ(name.step(), Step::nothing);  // "x" says nothing a name could come from
  EXPECT_FALSE(preferences.getBool("aiReadText", false));
  SuggestSheetModel again(Kind::name, mount + "/Work/Scan 3.pdf", std::nullopt, with(model));
  again.start();
  EXPECT_EQ(again.step(), Step::ask);
  // The tick by itself is only remembered by the sheet. In this order, allowReading() then finds
  // it set and the leave is kept in the preferences.
  again.setAlways(true);
  again.allowReading();
  EXPECT_TRUE(preferences.getBool("aiReadText", false));

  // Folders need no leave to be read: the sheet goes straight to work.
  std::vector<SuggestSheetModel::Work> queued;
  auto services = with(model);
  // The work is put in a queue and never run, which holds the sheet at thinking so that its
  // heading can be checked.
  services.background = [&](SuggestSheetModel::Work work) { queued.push_back(std::move(work)); };
  // The sheet before has just switched reading on. It is switched off again to show that a folder
  // goes ahead without it.
  preferences.setBool("aiReadText", false);
  SuggestSheetModel folder(Kind::name, mount + "/Work", std::nullopt, services);
  folder.start();
  EXPECT_EQ(folder.step(), Step::thinking);
  EXPECT_EQ(queued.size(), 1u);
  EXPECT_EQ(folder.headerTitle(), "Thinking of a name for \u201cWork\u201d\u2026");
}

// One table covers the ways an ask can end: names, a plan, a summary, too little to go on, an
// empty answer and an error. The folders are built so that each refusal has just one cause.
TEST_F(SuggestSheetTest, TheAnswerDecidesTheStep) {
  search_test::writeFile(mount + "/Work/Scan 5.txt", "Invoice from Northlight Studio for March.");
  fs::create_directories(mount + "/Lone");
  search_test::writeFile(mount + "/Lone/a.txt", "a");
  // Two files are enough to name a folder after but short of the eight a tidy needs, so this
  // folder serves both a success and a refusal.
  search_test::writeFile(mount + "/Few/a.txt", "a");
  search_test::writeFile(mount + "/Few/b.txt", "b");
  // Eight loose files, just enough for a tidy: three share "Invoice", three share "Receipt" and
  // two fit neither. So six would move into two folders and two stay.
  for (auto name : {"Invoice 1.pdf", "Invoice 2.pdf", "Invoice 3.pdf", "Receipt Quillsoft.pdf",
                    "Receipt Northlight.pdf", "Receipt Lumen.pdf", "notes.txt", "todo.txt"})
    search_test::writeFile(mount + "/Loose/" + name, "x");
  // Eight files again, but no two share a word or an extension. The sheet finds no groups by
  // itself and gives up before asking the model.
  for (auto name : {"alpha.txt", "bravo.pdf", "charlie.png", "delta.doc", "echo.odt", "fox.rtf",
                    "golf.md", "hotel.csv"})
    search_test::writeFile(mount + "/Mixed/" + name, "x");
  preferences.setBool("aiReadText", true);
  preferences.setBool("aiWhats", true);
  // Title and message are compared with headerTitle() and explanation(), the texts for whichever
  // step was reached, not only with those of a refusal.
  struct Case {
    Kind kind;
    std::string item;
    std::string answer;  // none: the model is not asked
    Step step;
    std::string title;
    std::string message;
  };
  const std::string unreadable =
      "There was nothing in it to read. Scans without text and some kinds of file cannot be read.";
  // An answer that begins with "throw:" makes the scripted model fail, and the rest of it is the
  // message the sheet shows. The last case has "The model stopped." come through unchanged.
  const std::vector<Case> cases = {
      {Kind::name, "Work/Scan 5.txt", R"({"names": ["Northlight invoice March.txt"]})",
       Step::names, "A better name for \u201cScan 5.txt\u201d",
       "From what the document says. It was read on this computer only."},
      {Kind::name, "Work/Scan 5.txt", R"({"names": []})", Step::nothing,
       "No better name came to mind",
       "There was nothing in it to read a name from. Scans without text and some kinds of file "
       "cannot be read."},
      {Kind::name, "Few", R"({"names": ["Letters"]})", Step::names,
       "A better name for \u201cFew\u201d",
       "From the names of what is inside it. Nothing in it was read."},
      {Kind::name, "Lone", "", Step::nothing, "No better name came to mind",
       "There is too little in this folder to name it after."},
      {Kind::tidy, "Few", "", Step::nothing, "Nothing to tidy here",
       "There are only 2 loose files in this folder. A tidy is offered from 8."},
      {Kind::tidy, "Lone", "", Step::nothing, "Nothing to tidy here",
       "There is only 1 loose file in this folder. A tidy is offered from 8."},
      {Kind::tidy, "Loose", R"({"names": ["Invoices", "Receipts"]})", Step::plan,
       "Tidy \u201cLoose\u201d?",
       "6 loose files would go into 2 new folders. Untick a folder to leave its files where they "
       "are."},
      {Kind::tidy, "Mixed", "", Step::nothing, "Nothing to tidy here",
       "No few folders came to mind that several of these files clearly belong in. Nothing was "
       "moved."},
      {Kind::whats, "Work/Scan 5.txt", R"({"summary": "An invoice.", "facts": ["Due 1 May"]})",
       Step::summary, "\u201cScan 5.txt\u201d", ""},
      {Kind::whats, "Work/Scan 5.txt", R"({"summary": "", "facts": []})", Step::nothing,
       "Nothing to say about it", unreadable},
      {Kind::name, "Work/Scan 5.txt", "throw:The model stopped.", Step::nothing,
       "That did not work", "The model stopped."},
  };
  // Each case gets a model of its own, so the number of recorded asks belongs to that case alone.
  for (const auto& c : cases) {
    testing_support::ScriptedModel model;
    if (!c.answer.empty()) model.script(c.answer);
    SuggestSheetModel sheet(c.kind, mount + "/" + c.item, std::nullopt, with(model));
    sheet.checkPlace(mount);
    sheet.start();
    EXPECT_EQ(sheet.step(), c.step) << c.item << " " << c.answer;
    EXPECT_EQ(sheet.headerTitle(), c.title) << c.item << " " << c.answer;
    EXPECT_EQ(sheet.explanation(), c.message) << c.item << " " << c.answer;
    // Counting the asks proves that cases with no answer were settled from the file names, not by
    // a model that happened to return nothing. Where an answer is given, exactly one ask is made,
    // with no second try.
    EXPECT_EQ(model.recorded().size(), c.answer.empty() ? 0u : 1u) << c.item << " " << c.answer;
    // The sheet must be idle after failures and refusals too, or its view would go on showing that
    // it is busy.
    EXPECT_FALSE(sheet.working());
  }
}

// One sheet is led through a failed rename, a good one and its undo, on real files. The same file
// then serves a second sheet whose item disappears.
TEST_F(SuggestSheetTest, ARenameOnDiskAndItsUndo) {
  testing_support::ScriptedModel model;
  const std::string file = mount + "/Work/Scan 5.txt";
  search_test::writeFile(file, "Lease renewal for the flat on Rua das Flores.");
  preferences.setBool("aiReadText", true);
  model.script(R"({"names": ["Lease renewal.txt", "Flat lease.txt", "Rua das Flores.txt"]})");
  SuggestSheetModel sheet(Kind::name, file, std::nullopt, with(model));
  sheet.start();
  ASSERT_EQ(sheet.step(), Step::names);
  // A copy, because the names are needed after the sheet has moved on to its next step. rename()
  // is handed the list and picks from it by the sheet's choice.
  const auto names = sheet.shown().names;
  ASSERT_EQ(names.size(), 3u);

  // A name taken meanwhile: the problem shows and the names stay.
  search_test::writeFile(mount + "/Work/" + names[1], "other");
  // Choices count from zero, so 1 is the second name, the one that has just been taken on disk.
  sheet.setChoice(1);
  sheet.rename(names);
  EXPECT_EQ(sheet.step(), Step::names);
  EXPECT_EQ(sheet.problem(), "There is already something named \u201c" + names[1] + "\u201d there.");
  // With the other file out of the way, the same sheet can try again, so a failed rename must not
  // have used it up.
  fs::remove(mount + "/Work/" + names[1]);

  // With three names, 7 is brought down to index 2, so the third name is used and nothing is read
  // past the end of the list.
  sheet.setChoice(7);  // past the end: the last name
  sheet.rename(names);
  ASSERT_EQ(sheet.step(), Step::renamed);
  // The problem from the failed try must be gone, or the sheet would show an error beside its
  // success.
  EXPECT_EQ(sheet.problem(), std::nullopt);
  EXPECT_EQ(sheet.shown().renamed, mount + "/Work/" + names[2]);
  EXPECT_EQ(sheet.explanation(), "It is now \u201c" + names[2] + "\u201d.");
  EXPECT_EQ(sheet.note(), "Never left your computer");
  EXPECT_FALSE(fs::exists(file));
  // The text came along under the new name, so the file was moved and not made afresh.
  EXPECT_EQ(search_test::readFile(mount + "/Work/" + names[2]),
            "Lease renewal for the flat on Rua das Flores.");

  sheet.undo();
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(fs::exists(mount + "/Work/" + names[2]));
  EXPECT_EQ(sheet.step(), Step::renamed);  // the view closes the sheet

  // An item moved away before the rename.
  model.script(R"({"names": ["Lease renewal.txt"]})");
  SuggestSheetModel moved(Kind::name, file, std::nullopt, with(model));
  moved.start();
  ASSERT_EQ(moved.step(), Step::names);
  // The undo above put the file back, so this sheet could be given names for it. Moving it only
  // now leaves the sheet with a path that was right when it asked.
  fs::rename(file, mount + "/Scan 5.txt");
  moved.rename(moved.shown().names);
  EXPECT_EQ(moved.problem(), "\u201cScan 5.txt\u201d is no longer there.");
}

// A whole tidy on disk: one group turned off, one folder that is already there and one that has to
// be made. These three are what apply() and undo() must keep apart.
TEST_F(SuggestSheetTest, ATidyOnDiskItsTurnedOffGroupsAndItsUndo) {
  const std::string folder = mount + "/Loose";
  using Group = drive::TidyPlan::Group;
  drive::TidyPlan plan;
  // The plan moves 4 + 2 + 2 = 8 files into three folders and leaves one. Four invoices are one
  // more than a preview lists.
  plan.groups = {Group{"Invoices", {"Invoice 1.pdf", "Invoice 2.pdf", "Invoice 3.pdf", "Invoice 4.pdf"}},
                 Group{"Receipts", {"Receipt A.pdf", "Receipt B.pdf"}},
                 Group{"Lisbon", {"Lisbon tram.jpg", "Lisbon hotel.pdf"}}};
  plan.left = {"notes.txt"};
  // Each file holds its own name as text, so a later read shows that the right file arrived and
  // not merely one with the right name.
  for (const auto& group : plan.groups)
    for (const auto& name : group.files) search_test::writeFile(folder + "/" + name, name);
  search_test::writeFile(folder + "/notes.txt", "n");
  // This folder exists before the tidy. The undo may remove only folders the tidy made, so it is
  // checked again at the end.
  fs::create_directories(folder + "/Receipts");

  // A model that cannot run is enough here, because the plan is handed in and the sheet has
  // nothing to ask.
  NoModel none;
  SuggestCenter::Services centerServices;
  centerServices.preferences = &preferences;
  centerServices.model = &none;
  centerServices.mountPoint = [this] { return mount; };
  centerServices.stateDir = dir.file("state/drive");
  SuggestCenter center(std::move(centerServices));
  auto services = with(none);
  // The centre is told of a finished tidy through this pointer. It is declared before the sheet
  // and therefore outlives it.
  services.center = &center;
  SuggestSheetModel sheet(Kind::tidy, folder, plan, services);
  sheet.start();  // a sheet opened with a plan asks nothing
  ASSERT_EQ(sheet.step(), Step::plan);
  EXPECT_EQ(sheet.explanation(),
            "8 loose files would go into 3 folders. Untick a folder to leave its files where they "
            "are.");
  EXPECT_EQ(sheet.planNote(), "1 file fits nowhere and stays. Nothing is deleted, and Undo puts "
                              "everything back.");
  // A preview lists at most three names without their extensions. The fourth invoice is shown only
  // by the ellipsis, and a group of two gets none.
  EXPECT_EQ(SuggestSheetModel::preview(plan.groups[0]),
            "Invoice 1, Invoice 2, Invoice 3 \u2026");
  EXPECT_EQ(SuggestSheetModel::preview(plan.groups[2]), "Lisbon tram, Lisbon hotel");

  sheet.toggle("Lisbon");
  // Receipts is turned off and on again, so it ends up kept. Only Lisbon, toggled once, stays off.
  sheet.toggle("Receipts");
  sheet.toggle("Receipts");
  // Turning Lisbon off takes 8 - 2 = 6 files to move. Its two files are not lost from the plan but
  // added after the ones that were staying.
  const auto kept = sheet.keptPlan(plan);
  EXPECT_EQ(kept.moving(), 6u);
  EXPECT_EQ(kept.left, (std::vector<std::string>{"notes.txt", "Lisbon tram.jpg", "Lisbon hotel.pdf"}));

  // The full plan is passed in, not the kept one: the sheet leaves out the groups that are turned
  // off by itself.
  sheet.apply(plan);
  ASSERT_EQ(sheet.step(), Step::tidied);
  EXPECT_EQ(sheet.problem(), std::nullopt);
  EXPECT_EQ(sheet.explanation(), "6 files are in 2 folders. Nothing was deleted.");
  EXPECT_EQ(search_test::readFile(folder + "/Invoices/Invoice 4.pdf"), "Invoice 4.pdf");
  EXPECT_TRUE(fs::exists(folder + "/Receipts/Receipt B.pdf"));
  EXPECT_TRUE(fs::exists(folder + "/Lisbon tram.jpg"));  // turned off: stays
  EXPECT_FALSE(fs::exists(folder + "/Lisbon"));
  // The centre now holds the finished tidy as well. It has to be cleared by the undo, or it would
  // go on reporting a tidy that no longer stands.
  ASSERT_TRUE(center.done().has_value());
  EXPECT_EQ(center.done()->folder, folder);

  // The offer names the folder relative to the mount and lists only the groups that were really
  // filed, so Lisbon is missing.
  EXPECT_EQ(sheet.rulesOffer(mount),
            (SuggestSheetModel::RulesOffer{"Loose", {"Invoices", "Receipts"}}));
  // The tidied folder does not lie below this other root, so there is no relative path to build a
  // rule from.
  EXPECT_EQ(sheet.rulesOffer(dir.file("elsewhere")), std::nullopt);

  // The undo has to move the files first and only then remove a folder, since Invoices can go only
  // once it is empty.
  sheet.undo();
  EXPECT_EQ(center.done(), std::nullopt);
  EXPECT_EQ(search_test::readFile(folder + "/Invoice 4.pdf"), "Invoice 4.pdf");
  EXPECT_TRUE(fs::exists(folder + "/Receipt B.pdf"));
  EXPECT_FALSE(fs::exists(folder + "/Invoices"));  // made by the tidy: gone again
  EXPECT_TRUE(fs::exists(folder + "/Receipts"));   // there before: stays
}

// A folder that cannot be made, as on a full or read-only disk.
class NoSecondFolder : public drive::FileManager {
 public:
  // Only the one folder fails, and with a real error number, so the message can be compared with
  // the system's own. Other folders are made on disk as usual.
  void createDirectory(const std::string& path) override {
    if (path.ends_with("/Receipts")) throw drive::DriveError(ENOSPC);
    FileManager::createDirectory(path);
  }
};

// A tidy is all or nothing: when a later group fails, the files of the earlier ones go back before
// the problem is shown.
TEST_F(SuggestSheetTest, ATidyThatFailsHalfwayPutsBackWhatItMoved) {
  const std::string folder = mount + "/Loose";
  drive::TidyPlan plan;
  // The order matters. Invoices comes first and is already filed when Receipts fails, which gives
  // the sheet something to put back.
  plan.groups = {{"Invoices", {"Invoice 1.pdf", "Invoice 2.pdf"}},
                 {"Receipts", {"Receipt A.pdf", "Receipt B.pdf"}}};
  for (const auto& group : plan.groups)
    for (const auto& name : group.files) search_test::writeFile(folder + "/" + name, name);
  NoModel none;
  NoSecondFolder files;
  auto services = with(none);
  services.files = &files;
  SuggestSheetModel sheet(Kind::tidy, folder, plan, services);
  // There is no start() before this: a sheet made with a plan can apply it straight away.
  sheet.apply(plan);
  EXPECT_EQ(sheet.step(), Step::plan);
  // The system's text for the error, closed with a full stop so that it reads as a sentence in the
  // sheet.
  EXPECT_EQ(sheet.problem(), std::generic_category().message(ENOSPC) + ".");
  // The step still offers the whole plan, so the disk shows it untouched too.
  EXPECT_TRUE(fs::exists(folder + "/Invoice 1.pdf"));
  EXPECT_TRUE(fs::exists(folder + "/Invoice 2.pdf"));
  // Putting the files back is not enough. The folder made for them has to go too, or a failed tidy
  // would leave an empty one behind.
  EXPECT_FALSE(fs::exists(folder + "/Invoices"));
}

// This sheet is made from sample data, with its item at /sample/x. Passing that same path as the
// mount makes the tidied folder the drive's root, without needing a real drive.
TEST_F(SuggestSheetTest, TheRootItselfGetsNoRulesOffer) {
  drive::TidyPlan::Done done;
  // The folders in the offer are read from where the moves ended: "Bills" comes from the parent of
  // the new path.
  done.moves = {{mount + "/a.pdf", mount + "/Bills/a.pdf"}};
  SuggestSheetModel::Shown shown;
  shown.done = done;
  auto sheet = SuggestSheetModel::sample(Kind::tidy, "x", true, Step::tidied, shown);
  EXPECT_EQ(sheet->rulesOffer("/sample"), (SuggestSheetModel::RulesOffer{"x", {"Bills"}}));
  EXPECT_EQ(sheet->rulesOffer("/sample/x"), std::nullopt);
  EXPECT_EQ(sheet->explanation(), "1 file is in 1 folders. Nothing was deleted.");
}

// The texts a person sees in the sheet drawn offscreen for the adapter.
QStringList sheetTexts(QQmlEngine& engine, QObject* adapter) {
  QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/suggest/SuggestChrome.qml")));
  EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
  // The expectation above only records a failure and runs on, and a function that returns a value
  // cannot use the fatal form. Hence the early return with an empty list.
  if (!component.isReady()) return {};
  // The object stays owned here. Setting its parent item below places it in the window's scene but
  // does not hand over ownership.
  std::unique_ptr<QObject> root(
      component.createWithInitialProperties({{"model", QVariant::fromValue(adapter)}}));
  auto* item = qobject_cast<QQuickItem*>(root.get());
  if (item == nullptr) return {};
  QQuickWindow window;
  item->setParentItem(window.contentItem());
  window.resize(620, 760);
  window.show();
  // Showing the window only queues work. Running the events lets the scene settle before its texts
  // are read.
  QCoreApplication::processEvents();
  QStringList shown;
  // A std::function, because the lambda has to call itself. A hidden item ends the walk for
  // everything below it, while one with zero opacity only has its own text left out and its
  // children are still visited.
  std::function<void(QQuickItem*)> collect = [&](QQuickItem* at) {
    if (!at->isVisible()) return;
    const QVariant text = at->property("text");
    if (text.isValid() && !text.toString().isEmpty() && at->opacity() > 0) shown << text.toString();
    for (QQuickItem* child : at->childItems()) collect(child);
  };
  collect(item);
  return shown;
}

TEST_F(SuggestSheetTest, EveryStepShowsItsTexts) {
  QQmlEngine engine;
  ViewContext context;
  context.commandRun = true;
  ShellContext shell(context);
  shell.install(engine);
  // The hidden texts are mostly buttons that belong to other steps. Without them, a sheet that
  // showed all its buttons at once would pass.
  struct Case {
    std::string shot;
    QStringList shown;
    QStringList hidden;
  };
  const std::vector<Case> cases = {
      {"suggest-name",
       {"A better name for \u201cScan 3.pdf\u201d",
        "From what the document says. It was read on this computer only.",
        "Lumen Studio invoice 2024-03.pdf", "Never leaves your computer", "Cancel", "Rename"},
       {"Done", "Undo"}},
      {"suggest-folder",
       {"A better name for \u201cNew Folder 2\u201d",
        "From the names of what is inside it. Nothing in it was read.", "Lisbon shoot"},
       {}},
      {"suggest-ask",
       {"Read \u201cScan 3.pdf\u201d to name it?", "Do not ask again",
        "You can change this in Settings, under Suggestions.", "Read and Suggest", "Cancel"},
       {"Read and Sum Up"}},
      {"whats-ask", {"Read \u201cScan 7.pdf\u201d to say what it is?", "Read and Sum Up"}, {}},
      {"suggest-thinking",
       {"Thinking of a name for \u201cScan 3.pdf\u201d\u2026",
        "On this computer. It can take half a minute.", "Cancel"},
       {"Rename", "Done"}},
      {"suggest-renamed",
       {"Renamed", "It is now \u201cLumen Studio invoice 2024-03.pdf\u201d.",
        "Never left your computer", "Undo", "Done"},
       {"Cancel"}},
      {"suggest-nothing", {"No better name came to mind", "Done"}, {"Cancel"}},
      {"suggest-tidy",
       {"Tidy \u201cFrom This Computer\u201d?",
        "12 loose files would go into 3 new folders. Untick a folder to leave its files where "
        "they are.",
        "Invoices", "5 files", "Invoice 2024-117, Invoice 2024-118, Lumen receipt \u2026",
        "Inter, Lora Italic, Space Grotesk",
        "2 files fit nowhere and stay. Nothing is deleted, and Undo puts everything back.",
        "Names only. Never leaves your computer", "Tidy 12 Files"},
       {}},
      {"suggest-tidied",
       {"Tidied \u201cFrom This Computer\u201d", "44 files are in 5 folders. Nothing was deleted.",
        "Names only. Never left your computer", "Undo", "Done"},
       {}},
      {"whats",
       {"\u201cScan 7.pdf\u201d", "Document", "Signature by 30 Nov", "\u20ac1,450 a month",
        "sample", "Read on this computer only", "Suggest a Name\u2026", "Open"},
       {"Done"}},
  };
  for (const auto& c : cases) {
    // The shot is kept until the texts have been read, since the adapter is taken from its
    // properties.
    auto shot = rulesShot(c.shot);
    ASSERT_TRUE(shot) << c.shot;
    const QStringList shown = sheetTexts(engine, shot->properties["model"].value<QObject*>());
    // The list is searched for whole entries, not parts of them, so a button "Done" is not found
    // inside a longer sentence and each text has to match exactly.
    for (const auto& text : c.shown)
      EXPECT_TRUE(shown.contains(text)) << c.shot << ": " << text.toStdString() << " in "
                                        << shown.join(" | ").toStdString();
    for (const auto& text : c.hidden)
      EXPECT_FALSE(shown.contains(text)) << c.shot << ": " << text.toStdString();
  }
}

// The calls go through the adapter by method name, as they would from QML, so a slot that is
// renamed or no longer invokable shows up here.
TEST_F(SuggestSheetTest, TheViewsControlsReachTheModel) {
  QQmlEngine engine;
  ViewContext context;
  context.commandRun = true;
  ShellContext shell(context);
  shell.install(engine);
  auto shot = rulesShot("suggest-tidy");
  ASSERT_TRUE(shot);
  auto* adapter = qobject_cast<SuggestSheetAdapter*>(shot->properties["model"].value<QObject*>());
  ASSERT_NE(adapter, nullptr);
  // These are all three groups of the sample plan, so the count falls from 12 to 0 and the button
  // has to say so.
  for (auto group : {"Invoices", "Screenshots", "Fonts"})
    QMetaObject::invokeMethod(adapter, "toggle", Q_ARG(QString, QString::fromLatin1(group)));
  EXPECT_EQ(adapter->view()["tidyCount"].toInt(), 0);
  QStringList shown = sheetTexts(engine, adapter);
  EXPECT_TRUE(shown.contains(QStringLiteral("Tidy 0 Files")));
  QMetaObject::invokeMethod(adapter, "toggle", Q_ARG(QString, QStringLiteral("Fonts")));
  // Turning one group on again adds back only its own files: Fonts has three.
  EXPECT_EQ(adapter->view()["tidyCount"].toInt(), 3);

  auto names = rulesShot("suggest-name");
  auto* chooser = qobject_cast<SuggestSheetAdapter*>(names->properties["model"].value<QObject*>());
  QMetaObject::invokeMethod(chooser, "choose", Q_ARG(int, 2));
  EXPECT_EQ(chooser->view()["choice"].toInt(), 2);
}

TEST_F(SuggestSheetTest, ThePanelAsksOffTheMainThreadAndANewSheetReplacesTheOld) {
  QQmlEngine engine;
  ViewContext context;
  context.commandRun = true;
  ShellContext shell(context);
  shell.install(engine);
  testing_support::ScriptedModel model;
  // Two answers are scripted although one ask is expected. If the first sheet had asked too, it
  // would have used up "Letters" and the second would show "Papers".
  model.script(R"({"names": ["Letters"]})");
  model.script(R"({"names": ["Papers"]})");
  // Together with the scan this makes two files in Work, the fewest a folder can have and still be
  // named after.
  search_test::writeFile(mount + "/Work/b.txt", "b");
  SuggestPanel panel(engine, model, preferences, [this] { return mount; });
  panel.show(Kind::name, mount + "/Work");
  panel.show(Kind::name, mount + "/Work");  // before the first one started
  // The answer comes back through the main thread's event loop, so the wait has to run events;
  // sleeping would block the very delivery it waits for. The deadline keeps a lost answer from
  // hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (panel.model()->step() == Step::thinking && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Fatal, because after a timeout the step is still thinking and the checks on the names would
  // only add noise.
  ASSERT_EQ(panel.model()->step(), Step::names);
  // Only the second sheet asked, and its answer came back to the main thread.
  EXPECT_EQ(panel.model()->shown().names, std::vector<std::string>{"Letters"});
  EXPECT_EQ(model.recorded().size(), 1u);
  panel.close();
}

// Where windows blend (here: offscreen), the sheet's window is its card with the shadow's margin
// (40 at the sides, 20 above, 50 below), narrow or wide, and follows the card from step to step.
TEST_F(SuggestSheetTest, TheSheetsWindowIsItsCardWithTheShadowsMargin) {
  QQmlEngine engine;
  ViewContext context;
  context.commandRun = true;
  ShellContext shell(context);
  shell.install(engine);
  testing_support::ScriptedModel model;
  // Three names make the card's height differ from the thinking step, which the comparison further
  // down needs.
  model.script(R"({"names": ["Letters", "Papers", "Scans of the year"]})");
  SuggestPanel panel(engine, model, preferences, [this] { return mount; });
  // The panel's window is looked for among the application's visible top-level windows. The result
  // is null when none is shown, which the check below catches.
  const auto shownWindow = [] {
    QQuickView* shown = nullptr;
    for (QWindow* window : QGuiApplication::topLevelWindows())
      if (auto* view = qobject_cast<QQuickView*>(window); view && view->isVisible()) shown = view;
    return shown;
  };
  const auto fitsItsCard = [](QQuickView* view, int cardWidth) {
    // A fatal failure here leaves only this lambda. It protects the lines after it from a null
    // view but does not stop the test.
    ASSERT_NE(view, nullptr);
    QQuickItem* root = view->rootObject();
    EXPECT_FALSE(root->property("opaque").toBool());
    // A window has whole pixels while the card's implicit size may be a fraction. Rounding up
    // keeps the last row and column from being cut off.
    EXPECT_EQ(view->size(), QSize(static_cast<int>(std::ceil(root->implicitWidth())),
                                  static_cast<int>(std::ceil(root->implicitHeight()))));
    // The margin of 40 on either side adds 80: a card of 440 gives a window of 520, and one of 520
    // gives 600.
    EXPECT_EQ(view->width(), cardWidth + 80);
  };
  search_test::writeFile(mount + "/Work/b.txt", "b");
  panel.show(Kind::name, mount + "/Work");
  QQuickView* view = shownWindow();
  fitsItsCard(view, 440);
  // Kept from the first step, so that the window can be shown to have changed its height with the
  // card and not merely to fit at the end.
  const int thinking = view->height();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (panel.model()->step() == Step::thinking && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_EQ(panel.model()->step(), Step::names);
  // The step changes before the view has caught up. One more round of events lets the window take
  // its new size before it is measured.
  QCoreApplication::processEvents();
  {
    SCOPED_TRACE("names");
    fitsItsCard(view, 440);
    EXPECT_NE(view->height(), thinking);
  }
  // Only the width is of interest here, so it does not matter that two files are too few for a
  // tidy.
  panel.show(Kind::tidy, mount + "/Work");
  {
    SCOPED_TRACE("a tidy sheet, wide");
    // The window is looked up afresh, because a new sheet replaces the old one and the earlier
    // pointer may not be the view now shown.
    fitsItsCard(shownWindow(), 520);
  }
  panel.close();
}

TEST_F(SuggestSheetTest, TheSectionSaysWhyAndKeepsItsSwitchesOffLimits) {
  NoModel none;
  auto live = SuggestionsSection::read(preferences, modelUnavailableReason(none), true, false);
  EXPECT_EQ(live.warning(), "This computer cannot run the on-device model.");
  EXPECT_FALSE(live.showsIdeas());
  EXPECT_FALSE(live.switchesEnabled());
  EXPECT_FALSE(live.lookAgainEnabled());
  SuggestionsAdapter adapter(live, &preferences);
  // The adapter has the preferences and could write them. It must refuse because the section's
  // switches are not enabled, whatever the view lets through.
  adapter.setSwitch(QStringLiteral("aiNames"), true);
  EXPECT_FALSE(preferences.getBool("aiNames", false));

  // A render shows the switches usable and no warning; a switch then writes its preference.
  auto render = live;
  render.commandRun = true;
  render.sampleOff = true;
  EXPECT_EQ(render.warning(), std::nullopt);
  SuggestionsAdapter usable(render, &preferences);
  usable.setSwitch(QStringLiteral("aiTidy"), true);
  EXPECT_TRUE(preferences.getBool("aiTidy", false));
  // Names or tidy on: the ideas area, empty, its Look Again off while the model cannot run.
  auto on = SuggestionsSection::read(preferences, modelUnavailableReason(none), true, false);
  // The tidy preference written just above is what turns this on: the section is read with the
  // same arguments as at the start, where it showed no ideas.
  EXPECT_TRUE(on.showsIdeas());
  EXPECT_EQ(SuggestionsSection::switches(false).size(), 3u);
  EXPECT_EQ(SuggestionsSection::switches(true).size(), 4u);
}

TEST_F(SuggestSheetTest, ANameRowShowsItsItemInTheFileManager) {
  auto center = SuggestCenter::sample();
  auto section = SuggestionsSection::read(preferences, std::nullopt, true, false);
  section.sample = true;
  std::vector<std::string> revealed;
  // No preferences are passed, since only the row's menu is under test. The callback records the
  // paths where a running app would open the file manager.
  SuggestionsAdapter adapter(section, nullptr, nullptr, center.get(), {},
                             [&](const std::string& path) { revealed.push_back(path); });
  // The row is taken out of the adapter's view as QML would receive it, so the path given to act()
  // below is one the view really has.
  const QVariantList names = adapter.view()["ideas"].toMap()["names"].toList();
  ASSERT_FALSE(names.empty());
  const QVariantMap row = names.front().toMap();
  EXPECT_EQ(row["menu"].toStringList(), QStringList{QStringLiteral("Show in File Manager")});
  adapter.act(row["path"].toString(), QStringLiteral("Show in File Manager"));
  EXPECT_EQ(revealed, std::vector<std::string>{row["path"].toString().toStdString()});
  // Only what the centre lists is shown.
  adapter.act(QStringLiteral("/etc"), QStringLiteral("Show in File Manager"));
  // The path may well exist, but it belongs to no idea. The adapter checks it against the centre's
  // list, and the number of revealed paths stays at one.
  EXPECT_EQ(revealed.size(), 1u);
}

// The step where nothing can be suggested, drawn from a live model and not from a prepared shot,
// so the reason passes from the language model to the text on screen.
TEST_F(SuggestSheetTest, TheSheetShowsWhyNothingCanBeSuggested) {
  QQmlEngine engine;
  ViewContext context;
  context.commandRun = true;
  ShellContext shell(context);
  shell.install(engine);
  NoModel none;
  SuggestSheetModel model(Kind::name, mount + "/Work/Scan 3.pdf", std::nullopt, with(none));
  // Started before the adapter is made, so the view is first drawn at its final step and there is
  // no change to wait for.
  model.start();
  bool closed = false;
  SuggestSheetAdapter::Around around;
  // The adapter does not close anything itself. It calls back to whoever owns the window, and the
  // flag stands in for that owner.
  around.close = [&] { closed = true; };
  SuggestSheetAdapter adapter(model, around);
  QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/suggest/SuggestChrome.qml")));
  ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
  // The adapter is passed as a plain QObject pointer, the form the view's model property is given
  // in the other tests too.
  std::unique_ptr<QObject> root(component.createWithInitialProperties(
      {{"model", QVariant::fromValue(static_cast<QObject*>(&adapter))}}));
  auto* item = qobject_cast<QQuickItem*>(root.get());
  QQuickWindow window;
  item->setParentItem(window.contentItem());
  window.resize(620, 400);
  window.show();
  QCoreApplication::processEvents();
  QStringList shown;
  std::function<void(QQuickItem*)> collect = [&](QQuickItem* at) {
    if (!at->isVisible()) return;
    const QVariant text = at->property("text");
    if (text.isValid() && !text.toString().isEmpty()) shown << text.toString();
    for (QQuickItem* child : at->childItems()) collect(child);
  };
  collect(item);
  EXPECT_TRUE(shown.contains(QStringLiteral("The on-device model is not ready")));
  EXPECT_TRUE(shown.contains(QStringLiteral("This computer cannot run the on-device model.")));
  EXPECT_TRUE(shown.contains(QStringLiteral("Never leaves your computer")));
  EXPECT_TRUE(shown.contains(QStringLiteral("Done")));
  // With no work running and nothing to confirm, Done is the only way out that makes sense; Cancel
  // belongs to the steps before.
  EXPECT_FALSE(shown.contains(QStringLiteral("Cancel")));
  // Called by name as the view's button would do it, to show that the close request travels
  // through the adapter to the callback.
  QMetaObject::invokeMethod(&adapter, "close");
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace brevanto::search
