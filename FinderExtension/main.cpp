// glimmark: what the file manager's module shows and does, from the command line.
//   glimmark badge PATH...           the badge of each item ("kept", "keeping" or "none")
//   glimmark menu PATH...            the context menu for the items as one selection
//   glimmark keep|unkeep PATH...     keep the items on this computer, or stop keeping them
//   glimmark open ACTION PATH        hand ACTION for the item to the app
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "FinderExtension/Commands.h"
#include "FinderExtension/DriveVolumes.h"
#include "FinderExtension/FinderSync.h"
#include "FinderExtension/GioOpener.h"
#include "FinderExtension/Menu.h"

namespace {

// Its manual page is made from this text at build time.
constexpr const char* kHelp =
    "Usage: glimmark badge PATH...\n"
    "       glimmark menu PATH...\n"
    "       glimmark keep PATH...\n"
    "       glimmark unkeep PATH...\n"
    "       glimmark open ACTION PATH\n"
    "What the file manager's Brevanto extension shows and does, from the command line.\n"
    "\n"
    "In the file manager, the items of a mounted Brevanto drive carry an emblem while they are\n"
    "kept on this computer or coming down, and their context menu hands commands to the app.\n"
    "glimmark prints or does what the file manager's extension would, for the items named by\n"
    "their absolute paths, as the file manager names them.\n"
    "\n"
    "Commands:\n"
    "  badge PATH...               print the badge of each item (kept, keeping or none), a tab\n"
    "                              and its path\n"
    "  menu PATH...                print the context menu for the items as one selection: each\n"
    "                              command's action, a tab and its title\n"
    "  keep PATH...                keep the items on this computer, or hand them to the app\n"
    "                              when it must weigh the room first\n"
    "  unkeep PATH...              stop keeping the items on this computer\n"
    "  open ACTION PATH            hand ACTION for the item to the app as a dodadoruder: link;\n"
    "                              ACTION is one of share, share-with, versions, suggest-name,\n"
    "                              whats, tidy\n"
    "\n"
    "Options:\n"
    "  --help                      print this help and end\n"
    "  --version                   print the version and end\n"
    "\n"
    "Exit status:\n"
    "  0                           it did what was asked\n"
    "  1                           an item is not on a mounted drive or not named by its\n"
    "                              absolute path, or the app could not be asked\n"
    "  2                           a command or option it does not take\n"
    "\n"
    "Environment:\n"
    "  XDG_CONFIG_HOME             in place of ~/.config\n"
    "\n"
    "Files:\n"
    "  ~/.config/com.orvane.drive/preferences.json\n"
    "                              the app's settings: with PasswordLinks false the menu\n"
    "                              leaves out sharing by link\n"
    "\n"
    "See also: Brevanto(1), nautilus(1)\n";

int usage() {
  std::fputs("Usage: glimmark COMMAND PATH...\nTry 'glimmark --help'.\n", stderr);
  return 2;
}

// The file manager names every item by its absolute path; a relative one would be read against
// whatever folder the command was started in, which the module never sees.
bool allAbsolute(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (!path.empty() && path[0] == '/') continue;
    std::fprintf(stderr, "glimmark: %s is not an absolute path: name the item by its full path.\n",
                 path.c_str());
    return false;
  }
  return true;
}

// Badges go out in large batches: one buffered write per line, no flush between.
int printBadges(const std::vector<std::string>& paths) {
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  for (const std::string& path : paths) {
    const std::string badge = glimmark::FinderSync::badgeOf(path);
    std::fputs(badge.empty() ? "none" : badge.c_str(), stdout);
    std::fputc('\t', stdout);
    std::fwrite(path.data(), 1, path.size(), stdout);
    std::fputc('\n', stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// Commands act only on items of a mounted drive, as the file manager offers them only there.
bool allOnDrives(const std::vector<std::string>& paths) {
  const std::vector<std::string> volumes = glimmark::driveVolumes();
  for (const std::string& path : paths) {
    if (!glimmark::isOnDrive(path, volumes)) {
      std::fprintf(stderr, "glimmark: not an item of a mounted drive: %s\n", path.c_str());
      return false;
    }
  }
  return true;
}

glimmark::CommandHooks printingHooks(bool& failed) {
  glimmark::CommandHooks hooks;
  hooks.open = [&failed](const std::string& url) {
    std::printf("open\t%s\n", url.c_str());
    if (!glimmark::openWithDesktop(url)) {
      std::fprintf(stderr, "glimmark: no program takes %s\n", url.c_str());
      failed = true;
    }
  };
  hooks.updateBadge = [](const std::string& path) {
    const std::string badge = glimmark::FinderSync::badgeOf(path);
    std::printf("%s\t%s\n", badge.empty() ? "none" : badge.c_str(), path.c_str());
  };
  return hooks;
}

}  // namespace

int main(int argc, char** argv) {
  // As the other programs: "--help" and "--version" answer wherever they stand. No item the
  // file manager names begins with a dash.
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help") return std::fputs(kHelp, stdout) < 0 ? 1 : 0;
    if (argument == "--version") return std::printf("glimmark %s\n", BREVANTO_VERSION) < 0 ? 1 : 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') continue;
    std::fprintf(stderr, "glimmark: unknown option %s\nTry 'glimmark --help'.\n", argv[i]);
    return 2;
  }
  if (argc < 3) return usage();
  const std::string command = argv[1];
  std::vector<std::string> paths(argv + 2, argv + argc);
  static const std::set<std::string> kCommands = {"badge", "menu", "keep", "unkeep", "open"};
  if (!kCommands.count(command)) {
    std::fprintf(stderr, "glimmark: unknown command %s\nTry 'glimmark --help'.\n", command.c_str());
    return 2;
  }
  if (command == "open") {
    static const std::set<std::string> kActions = {"share", "share-with",   "versions",
                                                   "whats", "suggest-name", "tidy"};
    if (paths.size() != 2 || !kActions.count(paths[0])) return usage();
    paths.erase(paths.begin());
  }
  if (!allAbsolute(paths)) return 1;

  if (command == "badge") return printBadges(paths);
  if (command == "menu") {
    const auto menu = glimmark::menuFor(glimmark::MenuKind::contextualMenuForItems, paths,
                                        glimmark::driveVolumes(), glimmark::passwordLinksOn());
    for (const glimmark::MenuItem& item : menu) {
      std::printf("%s\t%s%s\n", item.action.empty() ? "-" : item.action.c_str(), item.title.c_str(),
                  item.enabled ? "" : "\t(disabled)");
    }
    return 0;
  }
  if (!allOnDrives(paths)) return 1;
  bool failed = false;
  if (command == "open")
    glimmark::openAppAction(argv[2], paths, printingHooks(failed));
  else
    glimmark::setKeeping(command == "keep", paths, printingHooks(failed));
  return failed ? 1 : 0;
}
