// Which command a launch runs, which launches are command runs, and what a launch answers
// before it starts (--help, --version, an option it does not know).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>

#include "Brevanto/manager/LaunchOptions.h"

namespace {

using brevanto::LaunchChoice;
using brevanto::LaunchCommand;
using Args = std::vector<std::string>;

// Feeds argument lists to the functions that read a launch and compares what they decide. `launch`
// puts a program path in front, as in a real argument vector, so the tables hold only what a user
// would type. Choosing a command, telling whether a launch is a command run and answering before
// the start are separate questions, and the same arguments can get answers that look different.
// The option table is checked too, because the refusals and the help text have to agree with it.
Args launch(Args rest) {
  rest.insert(rest.begin(), "/usr/bin/Brevanto");
  return rest;
}

// Each expected choice names the command, the option that selected it and that option's value,
// which is empty when the option takes none.
TEST(LaunchDispatch, TriesTheCommandsInTheirFixedOrder) {
  struct Case {
    Args arguments;
    LaunchChoice expected;
  };
  // The order of the checks decides, not the order typed: "--check-storage" beats an earlier
  // "--unmount". An option short of its values does not count: "--render home" alone is a normal
  // start, while in "--render home --unmount" the last word serves as the second value and render
  // wins. Options match whole and case-sensitively, so "--Unmount" and "--unmount=1" select
  // nothing.
  const std::vector<Case> cases = {
      {{}, {LaunchCommand::normalStart, "", ""}},
      {{"--unmount", "--check-storage"}, {LaunchCommand::checkStorage, "--check-storage", ""}},
      // Model probes follow their own list, not the order of the arguments.
      {{"--suggest-tidy", "/f", "--suggest-name", "/a.txt"},
       {LaunchCommand::modelProbe, "--suggest-name", "/a.txt"}},
      // A probe without a value is skipped for the next one that has one.
      {{"--rule", "--suggest-name"}, {LaunchCommand::modelProbe, "--rule", "--suggest-name"}},
      {{"--inside-try", "/d", "--suggest-look", "/f"},
       {LaunchCommand::insideTry, "--inside-try", "/d"}},
      // "--keep" takes "--disk-map" as its value, and the disk map still comes first.
      {{"--keep", "--disk-map"}, {LaunchCommand::diskMap, "--disk-map", ""}},
      {{"--forget-test-drive", "--disk-map"}, {LaunchCommand::diskMap, "--disk-map", ""}},
      {{"--render", "home", "/out.png"}, {LaunchCommand::render, "--render", "home"}},
      {{"--render", "home", "--unmount"}, {LaunchCommand::render, "--render", "home"}},
      {{"--render", "home"}, {LaunchCommand::normalStart, "", ""}},
      {{"--unmount", "--render", "home"}, {LaunchCommand::unmount, "--unmount", ""}},
      {{"--free-up", "caches", "--sweep-storage"}, {LaunchCommand::freeUp, "--free-up", "caches"}},
      {{"--storage-report", "--sweep-storage"},
       {LaunchCommand::sweepStorage, "--sweep-storage", ""}},
      {{"--move-to-account", "--dry", "--storage-report"},
       {LaunchCommand::moveToAccount, "--move-to-account", ""}},
      {{"--keep", "/a", "--unkeep", "/b"}, {LaunchCommand::keep, "--keep", "/a"}},
      // The last argument has no value: treated as absent, the next steps are tried.
      {{"--unkeep", "/b", "--keep"}, {LaunchCommand::unkeep, "--unkeep", "/b"}},
      {{"--keep"}, {LaunchCommand::normalStart, "", ""}},
      // Only the first occurrence counts, even when a later one has a value.
      {{"--upload-speed", "4", "--upload-speed", "9"},
       {LaunchCommand::uploadSpeed, "--upload-speed", "4"}},
      {{"--tray-drop", "/f", "--into", "x"}, {LaunchCommand::trayDrop, "--tray-drop", "/f"}},
      {{"--Unmount"}, {LaunchCommand::normalStart, "", ""}},
      {{"--unmount=1"}, {LaunchCommand::normalStart, "", ""}},
      {{"--create-test-drive", "--exit-after-mount"}, {LaunchCommand::normalStart, "", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(brevanto::chooseLaunchCommand(launch(c.arguments)), c.expected)
        << testing::PrintToString(c.arguments);
  }
}

TEST(LaunchDispatch, CommandRunsAreWholeArgumentsOfTheTable) {
  // Only the presence of an option from the command table counts here, not its values: "--render
  // home" and a bare "--keep" are command runs although the dispatcher falls back to a normal
  // start for them. "--move-to-account" is the reverse case, a command the dispatcher knows that
  // is not in this table.
  const std::vector<std::pair<Args, bool>> cases = {
      {{"--render", "home"}, true},
      {{"--move-to-account", "--dry"}, false},
      {{"--upload-speed=3"}, false},
      {{"--with-model"}, false},
      {{"--keep"}, true},
      {{"--second-mac"}, true},
      {{"--DISK-MAP"}, false},
      {{}, false},
  };
  for (const auto& [arguments, expected] : cases)
    EXPECT_EQ(brevanto::isCommandRun(launch(arguments)), expected)
        << testing::PrintToString(arguments);
  EXPECT_EQ(brevanto::commandOptions().size(), 25u);
}

TEST(LaunchDispatch, LaunchArgumentTakesTheValueAfterTheFirstOccurrence) {
  EXPECT_EQ(brevanto::launchArgument(launch({"--into"}), "--into"), std::nullopt);
  // A later occurrence is ignored, so the answer is "a" and not "b".
  EXPECT_EQ(brevanto::launchArgument(launch({"--into", "a", "--into", "b"}), "--into"), "a");
  EXPECT_EQ(brevanto::launchArgument(launch({"x"}), "--into"), std::nullopt);
}

TEST(LaunchDispatch, TheMoveToAccountRunIsChosenByItsModifiers) {
  using brevanto::MoveMode;
  // The modifiers may stand before or after the option. When "--dry" and "--finish" are both
  // given, the dry run wins, so the contradictory request changes nothing. "--dry=yes" is not the
  // modifier, and that run really copies.
  const std::vector<std::pair<Args, MoveMode>> cases = {
      {{"--move-to-account"}, MoveMode::copyAndCheck},
      {{"--move-to-account", "--dry"}, MoveMode::dryRun},
      {{"--move-to-account", "--finish"}, MoveMode::copyCheckAndSwitch},
      {{"--finish", "--move-to-account", "--dry"}, MoveMode::dryRun},
      {{"--move-to-account", "--dry=yes"}, MoveMode::copyAndCheck},
  };
  for (const auto& [arguments, expected] : cases)
    EXPECT_EQ(brevanto::moveModeOf(launch(arguments)), expected)
        << testing::PrintToString(arguments);
}

TEST(LaunchDispatch, TheOptionTableKeepsTheCommandTableInItsOrder) {
  // Compared as a whole list, so a moved, added or dropped row fails here, and the count of 25 in
  // the test of command runs has to change along with it.
  const Args table = {"--create-test-drive",
                      "--exit-after-mount",
                      "--unmount",
                      "--render",
                      "--forget-test-drive",
                      "--storage-report",
                      "--sweep-storage",
                      "--keep",
                      "--unkeep",
                      "--upload-speed",
                      "--free-up",
                      "--tray-drop",
                      "--understand",
                      "--inside-try",
                      "--check-storage",
                      "--second-mac",
                      "--suggest-name",
                      "--suggest-folder",
                      "--suggest-tidy",
                      "--suggest-place",
                      "--suggest-look",
                      "--picture-look",
                      "--whats",
                      "--rule",
                      "--disk-map"};
  EXPECT_EQ(brevanto::commandOptions(), table);
  // Every option the dispatcher and the commands read has its row.
  for (const char* option :
       {"--move-to-account", "--dry", "--finish", "--read", "--into", "--into-new", "--words",
        "--drag", "--among", "--with-model", "--then-render", "--scale", "--appearance", "--query",
        "--only", "--setup-endpoint", "--setup-bucket", "--ai-off"}) {
    // These options are not in the command table above, so only their presence among the rows is
    // checked, not their place.
    const auto& rows = brevanto::launchOptions();
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const brevanto::LaunchOption& row) {
      return row.option == option;
    })) << option;
  }
}

TEST(LaunchDispatch, HelpAndVersionAnswerAtOnceAndAnUnknownOptionIsRefused) {
  using brevanto::EarlyAnswer;
  // An answer fills the first text and has status 0; a refusal fills the second text and has
  // status 2.
  const EarlyAnswer help{brevanto::helpText(), "", 0};
  const EarlyAnswer version{"Brevanto 1.2.3\n", "", 0};
  const auto refused = [](const std::string& option) {
    return EarlyAnswer{"",
                       "Brevanto: unknown option " + option +
                           "\nTry 'Brevanto --help' for the options it takes.\n",
                       2};
  };
  // `std::nullopt` lets the launch go on. The reader steps over as many words as an option takes
  // values: in "--render home /a.png --bogus" the two words after "--render" are consumed and
  // "--bogus" is then refused, while with one word fewer "--bogus" is itself the second value. In
  // the same way "--rule --help" does not print the help.
  const std::vector<std::pair<Args, std::optional<EarlyAnswer>>> cases = {
      {{}, std::nullopt},
      {{"--help"}, help},
      {{"--unmount", "--version"}, version},
      {{"--bogus"}, refused("--bogus")},
      {{"--Keep", "/a"}, refused("--Keep")},
      {{"--keep=/a"}, refused("--keep=/a")},
      {{"--"}, refused("--")},
      // Arguments read in order: the first of them answers.
      {{"--bogus", "--help"}, refused("--bogus")},
      {{"--help", "--bogus"}, help},
      // A value is no option, however it is written; "--render" takes two.
      {{"--keep", "--bogus"}, std::nullopt},
      {{"--render", "home", "--bogus"}, std::nullopt},
      {{"--render", "home", "/a.png", "--bogus"}, refused("--bogus")},
      {{"--rule", "--help"}, std::nullopt},
      // Links, plain words and Qt's single-dash options are not the table's.
      {{"dodadoruder://settings"}, std::nullopt},
      {{"-platform", "offscreen"}, std::nullopt},
      {{"--with-model"}, std::nullopt},
  };
  for (const auto& [arguments, expected] : cases)
    EXPECT_EQ(brevanto::answerBeforeStart(launch(arguments), "1.2.3"), expected)
        << testing::PrintToString(arguments);
}

TEST(LaunchDispatch, TheHelpListsEveryOptionOnALineOfItsOwn) {
  const std::string text = brevanto::helpText();
  EXPECT_EQ(text.rfind("Usage: Brevanto ", 0), 0u);
  std::istringstream lines(text);
  std::vector<std::string> listed;
  for (std::string line; std::getline(lines, line);) {
    // `size()` counts bytes, so a character outside ASCII uses up more than one of the 80.
    EXPECT_LE(line.size(), 80u) << line;
    // Cuts the option out of its line: for "  --keep FILE" the search from index 2 finds the space
    // at 8, and 8 - 2 = 6 characters give "--keep". Lines that do not start with two spaces and
    // "--" are headings or running text.
    if (line.rfind("  --", 0) == 0) listed.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  Args expected;
  for (const brevanto::LaunchOption& row : brevanto::launchOptions()) {
    expected.emplace_back(row.option);
    // The two spaces at the end close the term, so an option cannot pass as the beginning of a
    // longer one, nor with values other than those of its row.
    EXPECT_NE(text.find(std::string(row.option) + (row.values.empty() ? "" : " ") +
                        std::string(row.values) + "  "),
              std::string::npos)
        << row.option;
  }
  // Both lists are sorted because the help may group options differently from the table.
  // Duplicates survive the sorting, so an option listed twice fails too.
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
}

}  // namespace
