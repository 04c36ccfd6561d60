// What a person reads and types around the three programs, as the build made it from each
// one's --help: the manual pages (every section a Debian page has, rendered without a warning,
// naming every option and command of the help), the bash completion, and the README, whose
// every script is executable in git as in a fresh clone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/FolderSnapshot.h"
#include "support/TempDir.h"

namespace help_pages_test {
namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;

struct Program {
  std::string name;
  std::string path;  // in the build folder
  // Lines the page must hold, rendered ("BREVANTO_SECRET_STORE" under ENVIRONMENT...).
  std::vector<std::string> mentions;
};

const std::vector<Program>& programs() {
  static const std::vector<Program> all = {
      {"Brevanto",
       std::string(BREVANTO_BINARY_DIR) + "/Brevanto/Brevanto",
       {"BREVANTO_SECRET_STORE", "~/.local/share/com.orvane.drive/model.gguf",
        "~/.local/share/com.orvane.drive/drive", "~/.config/com.orvane.drive/preferences.json",
        "dodadoruder://settings", "mountelle(1), glimmark(1)"}},
      {"mountelle",
       std::string(BREVANTO_BINARY_DIR) + "/FileSystemExtension/mountelle",
       {"BREVANTO_SECRET_STORE", "STATE-DIR/config.json", "Brevanto(1)"}},
      {"glimmark",
       std::string(BREVANTO_BINARY_DIR) + "/FinderExtension/glimmark",
       {"~/.config/com.orvane.drive/preferences.json", "Brevanto(1)"}},
  };
  return all;
}

// The page as man shows it at 200 columns (no line breaks inside an entry's first line), with
// what groff warns of in `warnings`.
std::string rendered(const std::string& name, std::string* warnings) {
  const std::string page = std::string(BREVANTO_BINARY_DIR) + "/docs/man/" + name + ".1";
  std::string out;
  EXPECT_EQ(ChildProcess::run({"/usr/bin/env", "MANWIDTH=200", "MAN_KEEP_FORMATTING=",
                               "/usr/bin/man", "--warnings=w", "-E", "UTF-8", "-l", page},
                              &out),
            0)
      << out;
  // Warnings come on standard error, which the run merges: man's lines begin with its name or
  // with groff's "<standard input>:".
  std::string text;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("<standard input>:", 0) == 0 || line.rfind("troff:", 0) == 0 ||
        line.rfind("man:", 0) == 0)
      *warnings += line + "\n";
    else
      text += line + "\n";
  }
  return text;
}

TEST(ManualPages, HoldEverySectionAndEveryOptionOfTheHelp) {
  for (const Program& program : programs()) {
    SCOPED_TRACE(program.name);
    std::string help;
    ASSERT_EQ(ChildProcess::run({program.path, "--help"}, &help), 0) << help;
    std::string warnings;
    const std::string page = rendered(program.name, &warnings);
    EXPECT_EQ(warnings, "");
    std::string sections;
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty() && line[0] >= 'A' && line[0] <= 'Z' &&
          line.find("(1)") == std::string::npos)
        sections += line + "\n";
    const std::string wanted[] = {"NAME",        "SYNOPSIS",    "DESCRIPTION", "OPTIONS",
                                  "EXIT STATUS", "ENVIRONMENT", "FILES",       "SEE ALSO"};
    std::size_t at = 0;
    for (const std::string& section : wanted) {
      const std::size_t found = sections.find(section + "\n", at);
      EXPECT_NE(found, std::string::npos) << section << " missing or out of order:\n" << sections;
      if (found != std::string::npos) at = found;
    }
    // A page with one group of options has no subsection of that name under OPTIONS.
    EXPECT_EQ(page.find("\n   Options\n"), std::string::npos) << page;
    // Every option and command the help lists is on the page.
    const std::regex term(R"(^  ((--|[a-z]+ )[^ ]*))");
    std::istringstream helpLines(help);
    for (std::string line; std::getline(helpLines, line);) {
      std::smatch found;
      if (std::regex_search(line, found, term))
        EXPECT_NE(page.find("       " + found[1].str()), std::string::npos) << found[1];
    }
    for (const std::string& mention : program.mentions)
      EXPECT_NE(page.find(mention), std::string::npos) << mention;
  }
  // The lower-case command is named with the program it is.
  std::string warnings;
  EXPECT_NE(rendered("Brevanto", &warnings).find("Brevanto, brevanto - "), std::string::npos);
}

// Completions as bash offers them after the words typed so far (the last one being completed),
// with bash-completion's helpers loaded as an interactive shell has them.
std::vector<std::string> completed(const std::string& program, std::vector<std::string> words,
                                   const std::string& folder) {
  const std::string script =
      "source /usr/share/bash-completion/bash_completion\n"
      "source \"$1\"; shift\n"
      "cd \"$1\"; shift\n"
      "COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
      "COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}\n"
      "spec=$(complete -p \"$1\") || exit 3\n"
      "function=${spec#*-F }; \"${function%% *}\" \"$1\"\n"
      "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  std::vector<std::string> argv = {
      "/bin/bash",
      "-c",
      script,
      "bash",
      std::string(BREVANTO_BINARY_DIR) + "/docs/completions/" + program,
      folder};
  argv.insert(argv.end(), words.begin(), words.end());
  std::string out;
  EXPECT_EQ(ChildProcess::run(argv, &out), 0) << out;
  std::vector<std::string> offered;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) offered.push_back(line);
  return offered;
}

TEST(Completion, OffersWhatEachProgramTakesWhereItTakesIt) {
  if (!fs::exists("/usr/share/bash-completion/bash_completion"))
    GTEST_SKIP() << "no bash-completion here";
  testing_support::TempDir folder;
  fs::create_directory(folder.file("notes"));
  std::ofstream(folder.file("notes.txt")) << "x";
  using Words = std::vector<std::string>;
  const struct {
    std::string program;
    Words words;
    Words offered;
  } cases[] = {
      {"Brevanto", {"Brevanto", "--unm"}, {"--unmount"}},
      {"Brevanto", {"brevanto", "--suggest-f"}, {"--suggest-folder"}},
      // A value that is a file, then a folder; one the user types gets nothing.
      {"Brevanto", {"Brevanto", "--keep", "no"}, {"notes", "notes.txt"}},
      {"Brevanto", {"Brevanto", "--inside-try", "no"}, {"notes"}},
      {"Brevanto", {"Brevanto", "--upload-speed", ""}, {}},
      // The second value of an option that takes two.
      {"Brevanto", {"Brevanto", "--render", "settings", "notes.t"}, {"notes.txt"}},
      // Links where no option stands; the part before the colon is already typed.
      {"Brevanto", {"Brevanto", "dodadoruder://se"}, {"//search", "//settings"}},
      {"mountelle", {"mountelle", "--v"}, {"--version"}},
      {"mountelle", {"mountelle", "no"}, {"notes"}},
      {"glimmark", {"glimmark", ""}, {"badge", "keep", "menu", "open", "unkeep"}},
      {"glimmark", {"glimmark", "open", "sh"}, {"share", "share-with"}},
      {"glimmark", {"glimmark", "open", "tidy", "notes.t"}, {"notes.txt"}},
      {"glimmark", {"glimmark", "menu", "notes.txt", "no"}, {"notes", "notes.txt"}},
  };
  for (const auto& c : cases) {
    Words offered = completed(c.program, c.words, folder.path());
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, c.offered) << testing::PrintToString(c.words);
  }
}

// The README's commands work as pasted into a fresh clone: each script it names is there and
// executable in git, which a clone's checkout keeps.
TEST(Readme, EveryScriptItNamesIsExecutableInGit) {
  const fs::path source = BREVANTO_SOURCE_DIR;
  if (!fs::exists(source / ".git")) GTEST_SKIP() << "not a git checkout";
  const std::string readme = testing_support::readFile(source / "README.md");
  std::set<std::string> scripts;
  const std::regex named(R"((?:^|[\s`(])(?:\./)?(scripts/[\w./-]+\.sh)\b)");
  for (auto it = std::sregex_iterator(readme.begin(), readme.end(), named);
       it != std::sregex_iterator(); ++it)
    scripts.insert((*it)[1]);
  ASSERT_GE(scripts.size(), 4u) << "the README names fewer scripts than it should";
  for (const std::string& script : scripts) {
    std::string entry;
    ASSERT_EQ(
        ChildProcess::run({"git", "-C", source.string(), "ls-files", "-s", "--", script}, &entry),
        0)
        << entry;
    EXPECT_EQ(entry.rfind("100755 ", 0), 0u) << script << " is not executable in git: " << entry;
  }
}

}  // namespace
}  // namespace help_pages_test
