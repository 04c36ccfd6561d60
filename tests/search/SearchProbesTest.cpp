// The search's launch probes: what they print for a picture, a sentence, a rule and a
// throw-away index, and that the index leaves nothing behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <filesystem>

#include "Brevanto/app/SearchProbes.h"
#include "Brevanto/platform/LanguageModel.h"
#include "SearchFixtures.h"
#include "support/ScriptedModel.h"
#include "support/TempDir.h"

namespace brevanto::search {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Each test gets a new temporary directory and starts without a usable model. A test that needs a
// drive, a state folder or model answers sets them up before it calls run().
class SearchProbesTest : public ::testing::Test {
 protected:
  // Calls the probe directly, without a process or a real drive, and returns the printed lines in
  // order. The outcome is checked here, so a test that expects a refusal has to pass
  // Outcome::notDone as the last argument, after the extra options.
  std::vector<std::string> run(LaunchCommand command, const std::string& option,
                               const std::string& value, std::vector<std::string> extra = {},
                               Outcome expected = Outcome::done) {
    std::vector<std::string> lines;
    ProbeContext context;
    context.arguments = {"Brevanto", option, value};
    // Extra options follow the value as they would when typed: option "--suggest-place", the file,
    // then "--among" and its list.
    context.arguments.insert(context.arguments.end(), extra.begin(), extra.end());
    // The state and mount paths are only named here, not created, so a test that needs the folders
    // makes them first.
    context.stateDir = dir.file("state");
    context.mountPoint = dir.file("mount");
    // Mounting does nothing and every path counts as mounted, so a probe that waits for the drive
    // goes on at once with the plain folder.
    context.mount = [] {};
    context.mounted = [](const std::string&) { return true; };
    context.model = model;
    context.print = [&](const std::string& line) { lines.push_back(line); };
    const auto outcome = runSearchProbe({command, option, value}, context);
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns lines. The lines come back even when the outcome is wrong, so callers check the size
    // before they index.
    EXPECT_EQ(outcome, expected) << option;
    return lines;
  }
  testing_support::TempDir dir;
  NoModel none;
  // Points at the model that cannot run until a test replaces it. The replacement has to outlive
  // each later run().
  LanguageModel* model = &none;
};

TEST_F(SearchProbesTest, APictureDrawnWithWordsPrintsThem) {
  QImage image(900, 300, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    // The painter lives in its own block so that it has finished with the image before the image
    // is saved.
    QPainter painter(&image);
    QFont font;
    // The size is in pixels, so the letters are equally large in the picture whatever the screen's
    // resolution.
    font.setPixelSize(90);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(20, 20, 860, 260), Qt::AlignCenter, "HARBOUR MAP");
  }
  ASSERT_TRUE(image.save(QString::fromStdString(dir.file("map.png"))));
  const auto lines = run(LaunchCommand::modelProbe, "--picture-look", dir.file("map.png"));
  // This stops the test before the indexing below could read past the end.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "tags: ");
  // The pattern has to match the whole line. The gaps allow other characters around and between
  // the words, but HARBOUR must come before MAP.
  EXPECT_THAT(lines[1], MatchesRegex("text: .*HARBOUR.*MAP.*"));
  // The first digit cannot be 0, so an empty thumbnail, "thumb: 0 bytes", fails.
  EXPECT_THAT(lines[2], MatchesRegex("thumb: [1-9][0-9]* bytes"));
  EXPECT_THAT(lines[3], MatchesRegex("\\[[0-9]+\\.[0-9] s\\]"));
  EXPECT_THAT(run(LaunchCommand::modelProbe, "--picture-look", dir.file("none.png"), {},
                  Outcome::notDone)[0],
              "could not read it");
}

TEST_F(SearchProbesTest, SentencesAndRulesSayTheModelCannotRunHere) {
  // No drive: the reading is printed, but the search it asks for could not run.
  EXPECT_THAT(run(LaunchCommand::understand, "--understand", "large videos", {"--with-model"},
                  Outcome::notDone),
              ElementsAre("rules: Videos | Over 500 MB",
                          "model not available: This computer cannot run the on-device model."));
  // These words yield no rule, so nothing follows the colon. There is then no search to run
  // either, and the outcome is the default, done.
  EXPECT_THAT(run(LaunchCommand::understand, "--understand", "the of a"), ElementsAre("rules: "));
  // Understanding a sentence must not create a catalog as a side effect, and neither of the two
  // runs above had one to open.
  EXPECT_FALSE(std::filesystem::exists(dir.file("state/catalog.sqlite")));
  const auto rule = run(LaunchCommand::modelProbe, "--rule", "fonts go to design", {},
                        Outcome::notDone);
  // The reason comes first. The second line is counted but its text is not checked here.
  ASSERT_EQ(rule.size(), 2u);
  EXPECT_EQ(rule[0], "failed: This computer cannot run the on-device model.");
  // Probes of other features are not these.
  EXPECT_EQ(runSearchProbe({LaunchCommand::freeUp, "--free-up", "x"}, ProbeContext{}),
            std::nullopt);
}

TEST_F(SearchProbesTest, ModelProbesPrintWhatTheAsksGive) {
  std::filesystem::create_directories(dir.file("empty"));
  // An empty folder is a valid answer, not a failure: the three lists are printed empty and the
  // outcome is done, even without a model.
  EXPECT_THAT(run(LaunchCommand::suggestLook, "--suggest-look", dir.file("empty")),
              ElementsAre("files: []", "folders: []", "to tidy: []"));
  search_test::writeFile(dir.file("Scan 3.txt"), "Invoice from Northlight Studio, due 1 May.");
  search_test::writeFile(dir.file("blank.txt"), "");
  // The time differs from run to run, so only its form is matched: seconds with one decimal in
  // square brackets.
  const auto timingLine = MatchesRegex("\\[[0-9]+\\.[0-9] s\\]");

  // Without a model: why, then the timing line.
  const auto refused = run(LaunchCommand::modelProbe, "--whats", dir.file("Scan 3.txt"), {},
                           Outcome::notDone);
  EXPECT_THAT(refused, ElementsAre("failed: This computer cannot run the on-device model.",
                                   timingLine));
  // An ask that finds nothing to ask the model about prints its answer, then why, and did not
  // do what was asked.
  struct Case {
    std::string option, value;
    std::vector<std::string> extra;
    std::vector<std::string> said;
    std::string why;
  };
  const std::string empty = dir.file("empty");
  // Each row lacks something different. In ",Invoices," the empty pieces around the commas are
  // dropped, so one folder is left and it is the answer without asking. The empty folder holds 0
  // entries, below both the 2 needed for a folder name and the 8 needed for a tidy.
  const Case nothingAsked[] = {
      {"--suggest-place", dir.file("Scan 3.txt"), {"--among", ",Invoices,"}, {"place: Invoices"},
       "only one folder to choose from"},
      {"--suggest-place", dir.file("Scan 3.txt"), {}, {"place: none fits"},
       "no folders to choose from (--among FOLDER,...)"},
      {"--suggest-name", dir.file("Scan 3.txt"), {}, {"names: []"},
       "without --read the file is not read, and a name can only come from what it says"},
      {"--suggest-name", dir.file("blank.txt"), {"--read"},
       {"given: nothing readable", "names: []"}, "nothing in the file could be read"},
      {"--suggest-folder", empty, {}, {"names: []"},
       "a folder is named from what it holds, and this one holds fewer than 2 entries"},
      {"--suggest-tidy", empty, {}, {"  left: "},
       "a tidy is asked for from 8 loose files, and the folder holds 0"},
  };
  for (const Case& c : nothingAsked) {
    // The model still cannot run here. The reason has to be the missing material and not "failed:
    // ...", so a probe must check what it has before it turns to the model.
    std::vector<std::string> lines = run(LaunchCommand::modelProbe, c.option, c.value, c.extra,
                                         Outcome::notDone);
    // The two added lines are the timing line and the reason. For blank.txt with --read, said has
    // 2 lines, so 4 are expected and the timing line is at index 2.
    ASSERT_EQ(lines.size(), c.said.size() + 2) << c.option;
    EXPECT_THAT(lines[c.said.size()], timingLine);
    // With the varying timing line taken out, the rest can be compared word for word.
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(c.said.size()));
    std::vector<std::string> expected = c.said;
    expected.push_back("nothing asked: " + c.why);
    EXPECT_EQ(lines, expected) << c.option;
  }
  EXPECT_THAT(run(LaunchCommand::modelProbe, "--whats", dir.file("blank.txt"), {},
                  Outcome::notDone),
              ElementsAre("nothing to read", timingLine));

  testing_support::ScriptedModel scripted;
  // From here on the runs get scripted answers. Each answer is set just before the run that asks
  // for it.
  model = &scripted;
  scripted.script(R"({"folder": 2})");
  // Folder 2 is Invoices because the empty piece in "Letters,,Invoices" is dropped and the count
  // starts at 1. If the empty piece were kept, the number would point at the wrong folder.
  EXPECT_THAT(run(LaunchCommand::modelProbe, "--suggest-place", dir.file("Scan 3.txt"),
                  {"--among", "Letters,,Invoices"}),
              ElementsAre("place: Invoices", timingLine));
  scripted.script(R"({"summary": "An invoice due 1 May.", "facts": ["Due 1 May", "Northlight"]})");
  EXPECT_THAT(run(LaunchCommand::modelProbe, "--whats", dir.file("Scan 3.txt")),
              ElementsAre("summary: An invoice due 1 May.",
                          "facts: [\"Due 1 May\", \"Northlight\"]", timingLine));
  // A file full of text whose summary came back empty was read, and the model said nothing.
  scripted.script(R"({"summary": "  ", "facts": []})");
  // A summary of two spaces counts as empty. The outcome is notDone although the model answered.
  EXPECT_THAT(run(LaunchCommand::modelProbe, "--whats", dir.file("Scan 3.txt"), {},
                  Outcome::notDone),
              ElementsAre("nothing said: the model\u2019s summary of it came back empty",
                          timingLine));
  // The two adjacent literals join into one JSON object, which carries every field that the
  // printed rule shows.
  scripted.script(R"({"what": "invoices", "nameWords": ["invoice"], "extensions": ["pdf"],)"
                  R"( "olderThanDays": 30, "from": "Inbox", "to": "Paperwork"})");
  // The rule is tried on five sample names. Only "Invoice 2026-014.pdf" has both the word and the
  // extension. "Receipt Adobe Nov.pdf" has the extension but not the word, so one match alone is
  // not enough.
  EXPECT_THAT(run(LaunchCommand::modelProbe, "--rule", "invoices in inbox older than a month go to paperwork"),
              ElementsAre("what: invoices | words: [\"invoice\"] | kinds: [\"pdf\"] | older: 30 | "
                          "from: Inbox | to: Paperwork",
                          "  takes Screenshot 2026-10-01 at 10.31.22.png: false",
                          "  takes Invoice 2026-014.pdf: true", "  takes Receipt Adobe Nov.pdf: false",
                          "  takes Lisbon tram.heic: false", "  takes notes.txt: false", timingLine));
}

TEST_F(SearchProbesTest, TheTrialIndexReadsMatchesSuggestsAndLeavesNothingBehind) {
  std::filesystem::create_directories(dir.file("state"));
  std::filesystem::create_directories(dir.file("mount"));
  search_test::DriveMirror mirror(dir.file("state/catalog.sqlite"), dir.file("mount"));
  // Both drive files and the dragged file share these words, which gives the match for "tomato"
  // and the suggestion for plan.txt something to rest on.
  const std::string words = "compost tomato seedlings greenhouse watering mulch";
  mirror.file("Garden/spring.txt", "Spring " + words, 2'000'000'000);
  mirror.file("Garden/autumn.txt", "Autumn " + words, 1'000'000'000);
  // This file lies outside the mount, so it is not one of the 2 files read. It is only the one to
  // find a folder for.
  search_test::writeFile(dir.file("desk/plan.txt"), "Plan " + words);
  // The test uses its own temporary folder so that it can list everything the probe leaves there.
  const std::string temporary = dir.file("tmp");
  std::filesystem::create_directories(temporary);
  // Another user's link at the well-known name must lead nowhere.
  search_test::writeFile(dir.file("victim"), "keep");
  std::filesystem::create_symlink(dir.file("victim"), temporary + "/tessaly-inside-try.sqlite");
  const char* before = std::getenv("TMPDIR");
  // The value is copied because setenv may invalidate the pointer that getenv returned. Afterwards
  // the pointer is only tested for null.
  const std::string saved = before ? before : "";
  ::setenv("TMPDIR", temporary.c_str(), 1);
  const auto lines = run(LaunchCommand::insideTry, "--inside-try", "Garden",
                         {"--words", "tomato", "--drag", dir.file("desk/plan.txt")});
  // The variable is restored before the first ASSERT, because a failing ASSERT leaves the test at
  // once and later tests would inherit the folder. A variable that was not set is removed, not set
  // to empty.
  if (before) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "read: 2 files");
  // Both Garden files hold the word, so the test asks only that the first match lies in Garden and
  // leaves the order of the two open.
  EXPECT_THAT(lines[1], StartsWith("  Garden/"));
  EXPECT_EQ(lines[3], "suggested: Garden");
  // If the probe had opened the well-known name for writing, it would have followed the link and
  // changed this file.
  EXPECT_EQ(search_test::readFile(dir.file("victim")), "keep");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(temporary))
    left.push_back(entry.path().filename().string());
  // The planted link is the only entry left. The probe's index had another name and was removed
  // together with any companion files.
  EXPECT_THAT(left, ElementsAre("tessaly-inside-try.sqlite"));
}

}  // namespace
}  // namespace brevanto::search
