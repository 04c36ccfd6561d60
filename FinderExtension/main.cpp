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

constexpr const char* kUsage =
    "usage: glimmark badge PATH...\n"
    "       glimmark menu PATH...\n"
    "       glimmark keep PATH...\n"
    "       glimmark unkeep PATH...\n"
    "       glimmark open ACTION PATH\n"
    "ACTION is one of share, share-with, versions, suggest-name, whats, tidy.\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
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
    if (!glimmark::isOnDrive(path, volumes) || path.empty() || path[0] != '/') {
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
  if (argc < 3) return usage();
  const std::string command = argv[1];
  std::vector<std::string> paths(argv + 2, argv + argc);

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
  if (command == "keep" || command == "unkeep") {
    if (!allOnDrives(paths)) return 1;
    bool failed = false;
    glimmark::setKeeping(command == "keep", paths, printingHooks(failed));
    return failed ? 1 : 0;
  }
  if (command == "open") {
    static const std::set<std::string> kActions = {"share", "share-with",   "versions",
                                                   "whats", "suggest-name", "tidy"};
    if (paths.size() != 2 || !kActions.count(paths[0])) return usage();
    const std::vector<std::string> item = {paths[1]};
    if (!allOnDrives(item)) return 1;
    bool failed = false;
    glimmark::openAppAction(paths[0], item, printingHooks(failed));
    return failed ? 1 : 0;
  }
  return usage();
}
