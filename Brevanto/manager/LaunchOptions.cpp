/*
 * Decides what a launch does from its argument list alone. One table drives the refusal of unknown
 * options, the option part of the help, and the list that makes a launch a command run.
 * answerBeforeStart walks the arguments in order and skips the values its rows announce, while
 * isCommandRun, launchArgument and chooseLaunchCommand search the whole list for exact strings.
 * The dispatcher spells out its options itself, so a new command needs a branch there as well as a
 * row in the table. The table and the lists made from it stay constant once built.
 */
#include "Brevanto/manager/LaunchOptions.h"

#include <algorithm>
#include <array>
#include <utility>

namespace brevanto {

namespace {

using Group = LaunchOption::Group;

// The options as the help lists them within each group; the 25 that make a command run keep
// their table order among themselves.
const std::vector<LaunchOption> kOptions = {
    {"--create-test-drive", "", Group::start, true,
     "set up a test drive in a local folder, then start"},
    {"--exit-after-mount", "", Group::start, true, "mount the drive as a launch does, then end"},
    {"--unmount", "", Group::command, true, "eject the drive"},
    {"--render", "SHOT FILE", Group::command, true,
     "draw the view SHOT with sample data into FILE (PNG)"},
    {"--forget-test-drive", "", Group::command, true,
     "remove the test drive, while it holds no files"},
    {"--storage-report", "", Group::command, true,
     "list stored contents the catalog does not name"},
    {"--sweep-storage", "", Group::command, true,
     "remove stored contents the catalog does not name"},
    {"--keep", "PATH", Group::command, true, "keep the item at PATH on this computer"},
    {"--unkeep", "PATH", Group::command, true, "stop keeping the item at PATH on this computer"},
    {"--upload-speed", "SPEED", Group::command, true,
     "set the upload speed: gentle, N (Mbit/s) or full"},
    {"--free-up", "KIND,...", Group::command, true, "free the space of the kinds named"},
    {"--tray-drop", "FILE", Group::command, true, "copy FILE into the drive as the drop tray does"},
    {"--understand", "SENTENCE", Group::command, true,
     "read a search sentence and search the catalog"},
    {"--inside-try", "FOLDER", Group::command, true,
     "index the text in FOLDER's files, as a trial"},
    {"--check-storage", "", Group::command, true, "test the connection to the drive's bucket"},
    {"--second-mac", "", Group::start, true, "start without the app's services"},
    {"--suggest-name", "FILE", Group::command, true, "ask the on-device model for names for FILE"},
    {"--suggest-folder", "FOLDER", Group::command, true,
     "ask the on-device model for names for FOLDER"},
    {"--suggest-tidy", "FOLDER", Group::command, true,
     "ask the on-device model how to tidy FOLDER"},
    {"--suggest-place", "FILE", Group::command, true, "ask the on-device model where FILE belongs"},
    {"--suggest-look", "FOLDER", Group::command, true,
     "list what suggestions would look at in FOLDER"},
    {"--picture-look", "PICTURE", Group::command, true, "read the words written in PICTURE"},
    {"--whats", "FILE", Group::command, true, "ask the on-device model what FILE is"},
    {"--rule", "SENTENCE", Group::command, true, "read a plain-language rule, show what it moves"},
    {"--disk-map", "", Group::command, true, "print what fills this computer's disk"},
    {"--move-to-account", "", Group::command, false,
     "copy the drive into the account's storage, check it"},
    {"--scale", "NUMBER", Group::modifier, false, "with --render: pixels per point"},
    {"--appearance", "LOOK", Group::modifier, false,
     "with --render: light, or any other word for dark"},
    {"--query", "WORDS", Group::modifier, false,
     "with --render: the words the search views look up"},
    {"--only", "FOLDER", Group::modifier, false, "with --render: the folder search-inside indexes"},
    {"--then-render", "FILE", Group::modifier, false,
     "with --free-up: draw the main window into FILE"},
    {"--into", "FOLDER", Group::modifier, false,
     "with --tray-drop: the drive's folder to copy into"},
    {"--into-new", "", Group::modifier, false, "with --tray-drop: copy into a new folder"},
    {"--with-model", "", Group::modifier, false, "with --understand: also ask the on-device model"},
    {"--words", "WORDS", Group::modifier, false,
     "with --inside-try: the words to find in the files"},
    {"--drag", "FILE,...", Group::modifier, false, "with --inside-try: suggest a folder for them"},
    {"--read", "", Group::modifier, false, "with --suggest-name, --suggest-place: read the file"},
    {"--among", "FOLDER,...", Group::modifier, false,
     "with --suggest-place: the folders to choose from"},
    {"--dry", "", Group::modifier, false, "with --move-to-account: show the plan only"},
    {"--finish", "", Group::modifier, false, "with --move-to-account: also switch to the copy"},
    {"--setup-endpoint", "URL", Group::other, false, "fill in the bucket form's endpoint"},
    {"--setup-bucket", "NAME", Group::other, false, "fill in the bucket form's bucket"},
    {"--ai-off", "", Group::other, false, "in a command run: show the model as unavailable"},
    {"--help", "", Group::other, false, "print this help and end"},
    {"--version", "", Group::other, false, "print the version and end"},
};

// Compares the whole argument, case-sensitively, so "--keep=PATH" matches no row. The pointer
// leads into the constant table and stays valid while the program runs; nullptr means that no row
// has this name.
const LaunchOption* findOption(std::string_view argument) {
  for (const LaunchOption& row : kOptions)
    if (row.option == argument) return &row;
  return nullptr;
}

}  // namespace

// Counts the words of the placeholder text: "SHOT FILE" gives 2, "KIND,..." gives 1 and an empty
// text 0. answerBeforeStart skips that many arguments, so a placeholder for a single value must
// not contain a space, or the argument after the value would go unchecked.
int LaunchOption::valueCount() const {
  int count = 0;
  bool inWord = false;
  for (char c : values) {
    // A word is counted at its first character, so several spaces in a row do not add to the
    // count.
    if (c != ' ' && !inWord) ++count;
    inWord = c != ' ';
  }
  return count;
}

const std::vector<LaunchOption>& launchOptions() { return kOptions; }

// The list is built from the table at the first call and kept, so callers may hold the reference.
// The initialisation of a local static is thread-safe, which lets any thread make that first call.
const std::vector<std::string>& commandOptions() {
  static const std::vector<std::string> options = [] {
    std::vector<std::string> chosen;
    // The flag decides, not the help group: "--second-mac" stands under the starting options and
    // is chosen, while "--move-to-account" stands under the commands and is not.
    for (const LaunchOption& row : kOptions)
      if (row.commandRun) chosen.emplace_back(row.option);
    return chosen;
  }();
  return options;
}

// The order here is a priority, since chooseLaunchCommand tries the probes one by one: with both
// "--whats A" and "--suggest-name B" given, "--suggest-name" wins wherever it stands.
// "--suggest-look" is absent because it has a command of its own, tried earlier.
const std::vector<std::string>& modelProbeOptions() {
  static const std::vector<std::string> options = {
      "--suggest-name", "--suggest-folder", "--suggest-tidy", "--suggest-place",
      "--picture-look", "--whats",          "--rule"};
  return options;
}

// Every argument is compared, option values included, so a value that is spelled like a command
// option also makes this true. The answer does not depend on whether the option has the values it
// needs.
bool isCommandRun(const std::vector<std::string>& arguments) {
  const auto& options = commandOptions();
  return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& argument) {
    return std::find(options.begin(), options.end(), argument) != options.end();
  });
}

bool hasLaunchOption(const std::vector<std::string>& arguments, const std::string& option) {
  return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

// Only the first occurrence counts: "--keep A --keep B" gives A. The next argument is returned as
// it stands, even when it begins with dashes or is empty; an empty string is a value, unlike none.
std::optional<std::string> launchArgument(const std::vector<std::string>& arguments,
                                          const std::string& option) {
  auto found = std::find(arguments.begin(), arguments.end(), option);
  // The absent case must be tested first, because stepping one past the end iterator is undefined.
  if (found == arguments.end() || found + 1 == arguments.end()) return std::nullopt;
  return *(found + 1);
}

// The order of the tests below sets the priority, not the order of the arguments: "--keep A
// --disk-map" chooses diskMap. An option whose value is missing does not stop the search; the
// later tests still run, and the launch may end as a normal start. Moving a branch changes which
// command wins when several are given.
LaunchChoice chooseLaunchCommand(const std::vector<std::string>& arguments) {
  // Applies only when an argument follows the option; otherwise the empty result lets the next
  // test have its turn.
  auto withValue = [&](LaunchCommand command,
                       const std::string& option) -> std::optional<LaunchChoice> {
    if (auto value = launchArgument(arguments, option))
      return LaunchChoice{command, option, *value};
    return std::nullopt;
  };
  // For commands without a value: the option's presence is enough, and the value in the choice
  // stays empty.
  auto present = [&](LaunchCommand command,
                     const std::string& option) -> std::optional<LaunchChoice> {
    if (hasLaunchOption(arguments, option)) return LaunchChoice{command, option, {}};
    return std::nullopt;
  };

  if (auto choice = withValue(LaunchCommand::insideTry, "--inside-try")) return *choice;
  if (auto choice = withValue(LaunchCommand::suggestLook, "--suggest-look")) return *choice;
  // The probes share one command, so the option stored in the choice is what tells them apart.
  for (const std::string& probe : modelProbeOptions())
    if (auto choice = withValue(LaunchCommand::modelProbe, probe)) return *choice;
  if (auto choice = present(LaunchCommand::diskMap, "--disk-map")) return *choice;
  if (auto choice = withValue(LaunchCommand::understand, "--understand")) return *choice;
  // A render needs a shot name and an output path after its first occurrence.
  auto render = std::find(arguments.begin(), arguments.end(), "--render");
  // The distance to the end counts "--render" itself, so it must be at least 3: with "--render
  // SHOT FILE" last it is exactly 3, and with FILE missing it is 2 and the search goes on. The
  // choice carries only the shot name; the output path stays in the argument list.
  if (render != arguments.end() && arguments.end() - render > 2)
    return LaunchChoice{LaunchCommand::render, "--render", *(render + 1)};
  if (auto choice = withValue(LaunchCommand::freeUp, "--free-up")) return *choice;
  if (auto choice = present(LaunchCommand::forgetTestDrive, "--forget-test-drive")) return *choice;
  if (auto choice = present(LaunchCommand::sweepStorage, "--sweep-storage")) return *choice;
  if (auto choice = present(LaunchCommand::moveToAccount, "--move-to-account")) return *choice;
  if (auto choice = present(LaunchCommand::storageReport, "--storage-report")) return *choice;
  if (auto choice = present(LaunchCommand::checkStorage, "--check-storage")) return *choice;
  if (auto choice = withValue(LaunchCommand::keep, "--keep")) return *choice;
  if (auto choice = withValue(LaunchCommand::unkeep, "--unkeep")) return *choice;
  if (auto choice = withValue(LaunchCommand::uploadSpeed, "--upload-speed")) return *choice;
  if (auto choice = present(LaunchCommand::unmount, "--unmount")) return *choice;
  if (auto choice = withValue(LaunchCommand::trayDrop, "--tray-drop")) return *choice;
  // Reached also by options that have no branch above, such as "--create-test-drive" and
  // "--exit-after-mount": they give normalStart with an empty option, although isCommandRun is
  // true for them.
  return LaunchChoice{};
}

// Testing "--dry" first means that a run given both options changes nothing. Whether
// "--move-to-account" itself is present is not looked at here.
MoveMode moveModeOf(const std::vector<std::string>& arguments) {
  if (hasLaunchOption(arguments, "--dry")) return MoveMode::dryRun;
  if (hasLaunchOption(arguments, "--finish")) return MoveMode::copyCheckAndSwitch;
  return MoveMode::copyAndCheck;
}

namespace {

// Lines of the help after the options, as "--help" prints them and the manual page's sections
// are made of: a term, then what it is. Paths are written with the defaults of the XDG folders.
struct HelpEntry {
  // Both pointers refer to string literals, so an entry owns nothing and can be copied freely.
  const char* term;
  const char* text;
};
struct HelpSection {
  const char* heading;
  std::vector<HelpEntry> entries;
};

// Fixed text that helpText prints in this order. None of it is computed from the code that reads
// these variables, links or paths, so it has to be edited by hand when they change.
const std::vector<HelpSection>& helpSections() {
  static const std::vector<HelpSection> sections = {
      {"Links:",
       {{"dodadoruder://settings", "open Settings"},
        {"dodadoruder://search", "open the search window"},
        {"dodadoruder://tray", "open the drop tray"},
        {"dodadoruder://free-up-space", "open the main window at Free Up Space"},
        {"dodadoruder://shared", "open the main window at what is shared"},
        {"dodadoruder://ACTION?path=PATH",
         "for the item at PATH in the drive: share (a link), share-with (a person), versions, "
         "suggest-name, tidy, whats, keep or unkeep"},
        {"dodadoruder://bring-back?app=NAME", "bring the offloaded app NAME back"}}},
      {"Exit status:",
       {{"0", "a command did what was asked, or the app ran until it was quit"},
        {"1",
         "a command did not (nothing set up, refused, failed, or not in this build), or "
         "the app could not open its windows"},
        {"2", "an option it does not take"}}},
      {"Environment:",
       {{"BREVANTO_SECRET_STORE",
         "where the drive's keys are kept: secret-service (the default: GNOME Keyring, KWallet "
         "or another Secret Service) or file (files under "
         "~/.local/share/com.orvane.drive/secrets, for a machine without one)"},
        {"BREVANTO_SERVICE_SITE", "the service's web site, in place of the built-in one"},
        {"BREVANTO_MOUNT_PROGRAM",
         "the mount program to start, in place of the mountelle "
         "beside the app"},
        {"BREVANTO_APPS_FOLDER",
         "an absolute path: the apps folder that Free Up Space and app "
         "offloading look in, in place of /opt"},
        {"XDG_DATA_HOME", "in place of ~/.local/share"},
        {"XDG_CONFIG_HOME", "in place of ~/.config"},
        {"XDG_CACHE_HOME", "in place of ~/.cache"},
        {"XDG_RUNTIME_DIR", "where the running app's socket is"},
        {"DISPLAY, WAYLAND_DISPLAY", "the desktop the windows open on"}}},
      {"Files:",
       {{"~/.local/share/com.orvane.drive/drive",
         "the drive's state folder: config.json, settings.json, status.json, the catalog "
         "and the caches"},
        {"~/.local/share/com.orvane.drive",
         "the app's own files: links, people, rules, drops, activity and the search indexes"},
        {"~/.local/share/com.orvane.drive/model.gguf",
         "the on-device model of names, tidying, summaries and plain-English searches: a GGUF "
         "instruction model that you put there or choose in Settings, under Suggestions; none "
         "comes with the app, and it runs on this computer only"},
        {"~/.local/share/com.orvane.drive/secrets",
         "the drive's keys, with BREVANTO_SECRET_STORE=file"},
        {"~/.config/com.orvane.drive/preferences.json", "the app's settings"},
        {"~/.config/autostart/com.orvane.drive.desktop",
         "there while Settings opens the app at login"},
        {"$XDG_RUNTIME_DIR/com.orvane.drive/app.socket",
         "where a later launch finds the running app"},
        {"~/Brevanto Drive", "the drive, mounted in a folder named after it"}}},
  };
  return sections;
}

// "  TERM  text", the text wrapped at 80 columns and aligned at `column`; a term too long for
// the column stands on a line of its own.
void appendEntry(std::string& text, const std::string& term, const std::string& help,
                 std::size_t column) {
  // Widths are compared with size(), which counts bytes; that equals columns only while the texts
  // are ASCII.
  constexpr std::size_t width = 80;
  std::string line = "  " + term;
  // At least two spaces must separate term and text. With column 28 a term of 24 characters, such
  // as "DISPLAY, WAYLAND_DISPLAY", just fits (2 + 24 + 2 = 28); one of 25 gets its own line.
  if (line.size() + 2 > column) {
    text += line + "\n";
    line.clear();
  }
  // Only ever pads: a line that reaches this point is empty or at least two characters shorter
  // than the column.
  line.resize(column, ' ');
  std::size_t at = 0;
  bool first = true;
  while (at < help.size()) {
    std::size_t end = help.find(' ', at);
    // The last word has no space after it; ending it at the text's end puts the next start beyond
    // the text, which ends the loop.
    if (end == std::string::npos) end = help.size();
    const std::string word = help.substr(at, end - at);
    // The 1 is the space before the word. On a line of 70 characters a word of 9 still fits,
    // making exactly 80, and one of 10 wraps. The first word of a line is exempt, so an overlong
    // word runs past the width instead of leaving an empty line before it.
    if (!first && line.size() + 1 + word.size() > width) {
      text += line + "\n";
      line = std::string(column, ' ');
      first = true;
    }
    line += (first ? "" : " ") + word;
    first = false;
    at = end + 1;
  }
  // The loop writes a line only when it wraps, so the last one is still pending here.
  text += line + "\n";
}

}  // namespace

std::string helpText() {
  std::string text =
      "Usage: Brevanto [OPTION [VALUE]...]... [dodadoruder://ACTION]...\n"
      "An end-to-end encrypted drive in your home folder, with its app in the tray.\n"
      "\n"
      "Without a command the app mounts the drive and stays in the tray; a later\n"
      "launch hands its dodadoruder: links to the running app and ends. A command runs\n"
      "once, prints what it did and ends with 0 when it did what was asked, or 1 when\n"
      "it did not. Installed, the command brevanto is the same program.\n";
  // Sets the order of the groups in the help. Options of a group without an entry here would be
  // left out of the help without notice, so a new Group value needs a heading too.
  constexpr std::array<std::pair<Group, const char*>, 4> headings = {{
      {Group::start, "Starting:"},
      {Group::command, "Commands:"},
      {Group::modifier, "With a command:"},
      {Group::other, "Other options:"},
  }};
  // Shared by the options and the sections below, so that all descriptions line up.
  constexpr std::size_t column = 28;
  for (const auto& [group, heading] : headings) {
    text += "\n";
    text += heading;
    text += "\n";
    // The table is scanned once for each heading, which keeps the table order within a group
    // although its rows are not sorted by group.
    for (const LaunchOption& row : kOptions) {
      if (row.group != group) continue;
      std::string term(row.option);
      if (!row.values.empty()) term += " " + std::string(row.values);
      appendEntry(text, term, std::string(row.help), column);
    }
  }
  for (const HelpSection& section : helpSections()) {
    text += "\n";
    text += section.heading;
    text += "\n";
    for (const HelpEntry& entry : section.entries)
      appendEntry(text, entry.term, entry.text, column);
  }
  text += "\nSee also: mountelle(1), glimmark(1)\n";
  return text;
}

std::optional<EarlyAnswer> answerBeforeStart(const std::vector<std::string>& arguments,
                                             std::string_view version) {
  // Starts after the program path; an empty list or one with only the path gives no answer.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Plain words are links and values; single dashes are left to Qt and the X session.
    if (argument.rfind("--", 0) != 0) continue;
    // A bare "--" also gets this far, matches no row and is refused.
    const LaunchOption* row = findOption(argument);
    if (row == nullptr)
      return EarlyAnswer{"",
                         "Brevanto: unknown option " + argument +
                             "\nTry 'Brevanto --help' for the options it takes.\n",
                         2};
    // The first of the two in argument order answers: "--version --help" prints the version. An
    // unknown option before them is refused instead.
    if (row->option == "--help") return EarlyAnswer{helpText(), "", 0};
    if (row->option == "--version")
      return EarlyAnswer{"Brevanto " + std::string(version) + "\n", "", 0};
    // Steps over the values so that they are not taken for options: for "--render" this adds 2 and
    // the loop's own step moves to the argument after FILE. A "--help" in a value's place is
    // therefore skipped. When values are missing the index passes the end and the loop stops
    // without an error.
    i += static_cast<std::size_t>(row->valueCount());
  }
  return std::nullopt;
}

}  // namespace brevanto
