/*
 * Works out from desktop entries which apps run from an applications folder. appEntries walks the
 * entry folders in the order given, has readEntry parse a file into key and value pairs, reduces
 * Exec, TryExec and Path to a path and asks appFolderOf which app folder holds it. A program lying
 * elsewhere is tried once more after programTarget has searched PATH and followed links. Entries
 * that lead to no app folder are dropped, and a folder or file that cannot be read adds nothing.
 */
#include "DriveCore/space/DesktopEntries.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/FileSystem.h"

namespace drive {
namespace {

// Reads the main group alone; emplace keeps the first value of a repeated key. A translated
// "Name[de]" is a key of its own, so it does not replace "Name".
std::map<std::string, std::string> readEntry(const std::string& file) {
  std::map<std::string, std::string> values;
  std::ifstream in(file);
  bool inMain = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '[') {
      // Another header, such as "[Desktop Action new]", turns reading off, so an action's Exec is
      // not taken for the app's.
      inMain = line == "[Desktop Entry]";
      continue;
    }
    const auto equals = line.find('=');
    if (!inMain || equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    std::string value = line.substr(equals + 1);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    values.emplace(key, value);
  }
  return values;
}

std::vector<std::string> entryNamesIn(const std::string& folder) {
  std::vector<std::string> names;
  try {
    FileSystem& fs = FileSystem::standard();
    // The temporary descriptor lives until the end of the full expression, so the folder is still
    // open while list reads it.
    names = fs.list(fs.open(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY).get());
  } catch (const DriveError&) {
    // A folder that cannot be read holds no entries.
  }
  // Sorted, so the entry that entryFor meets first does not depend on the directory's own order.
  std::sort(names.begin(), names.end());
  return names;
}

// The file a program of an entry runs: a bare name is looked up in PATH as the desktop would,
// and links are followed, so a launcher in /usr/bin finds its app in /opt. "" when not found.
std::string programTarget(const std::string& program) {
  std::string found = program;
  if (program.find('/') == std::string::npos) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
    found.clear();
    for (std::string folder; std::getline(folders, folder, ':');) {
      if (folder.empty() || folder[0] != '/') continue;
      // As the desktop looks it up: what this user may run (access(2), not the seam's status).
      if (::access((folder + "/" + program).c_str(), X_OK) == 0) {
        found = folder + "/" + program;
        break;
      }
    }
    if (found.empty()) return {};
  }
  char resolved[PATH_MAX];
  // When realpath fails, a path written with a slash comes back as it was.
  return ::realpath(found.c_str(), resolved) ? std::string(resolved) : found;
}

}  // namespace

std::string programOfExec(const std::string& exec) {
  std::vector<std::string> words;
  std::string word;
  // `any` tells an empty quoted word, which counts, from no word at all, as between two spaces.
  bool quoted = false, any = false;
  for (std::size_t at = 0; at < exec.size(); ++at) {
    const char c = exec[at];
    // The whole run of backslashes counts as one escape: "a\\$b" in quotes gives a$b.
    if (quoted && c == '\\') {
      while (at + 1 < exec.size() && exec[at + 1] == '\\') ++at;
      if (++at < exec.size()) word += exec[at];
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
      any = true;
      continue;
    }
    if ((c == ' ' || c == '\t') && !quoted) {
      if (any) words.push_back(std::move(word));
      word.clear();
      any = false;
      continue;
    }
    word += c;
    any = true;
  }
  if (any) words.push_back(std::move(word));
  // "env NAME=value ... program" runs the program with those variables set.
  std::size_t first = 0;
  if (first < words.size() && (words[first] == "env" || words[first] == "/usr/bin/env")) {
    ++first;
    while (first < words.size() && words[first].find('=') != std::string::npos) ++first;
  }
  return first < words.size() ? words[first] : std::string();
}

std::string appFolderOf(const std::string& path, const std::vector<std::string>& applications) {
  for (const std::string& apps : applications) {
    // The slash after the prefix is required, so "/opt" does not claim "/optional/x".
    if (path.size() <= apps.size() + 1 || path.compare(0, apps.size(), apps) != 0 || path[apps.size()] != '/') continue;
    const std::string rest = path.substr(apps.size() + 1);
    const std::string name = rest.substr(0, rest.find('/'));
    // A ".." further along could lead out of the app folder again, so such a path is refused.
    if (name.empty() || name == "." || name == ".." || rest.find("/../") != std::string::npos) continue;
    return apps + "/" + name;
  }
  return {};
}

std::vector<AppEntry> appEntries(const std::vector<std::string>& entryFolders,
                                 const std::vector<std::string>& applications) {
  std::vector<AppEntry> entries;
  std::set<std::string> seen;
  for (const std::string& folder : entryFolders) {
    for (const std::string& name : entryNamesIn(folder)) {
      if (name.size() <= 8 || name.compare(name.size() - 8, 8, ".desktop") != 0) continue;
      const std::string id = name.substr(0, name.size() - 8);
      // The id is taken before the file is read, so an entry in an earlier folder hides later ones
      // even when it leads to no app.
      if (!seen.insert(id).second) continue;
      const auto values = readEntry(folder + "/" + name);
      AppEntry entry{id, folder + "/" + name, {}, {}, {}, {}};
      for (const char* key : {"Exec", "TryExec", "Path"}) {
        const auto found = values.find(key);
        if (found == values.end()) continue;
        const bool isPath = std::string(key) == "Path";
        // The added slash lets appFolderOf catch a final "..": "/opt/a/.." becomes "/opt/a/../".
        std::string program = isPath ? found->second + "/" : programOfExec(found->second);
        std::string app = appFolderOf(program, applications);
        if (app.empty() && !isPath) {
          program = programTarget(program);
          app = appFolderOf(program, applications);
        }
        // The first key that gives an app folder decides; a later key pointing to another one is
        // ignored.
        if (app.empty() || (!entry.folder.empty() && app != entry.folder)) continue;
        entry.folder = app;
        if (!isPath && std::find(entry.programs.begin(), entry.programs.end(), program) == entry.programs.end())
          entry.programs.push_back(program);
      }
      if (entry.folder.empty()) continue;
      const auto title = values.find("Name");
      entry.name = title != values.end() ? title->second : entry.folder.substr(entry.folder.rfind('/') + 1);
      if (const auto icon = values.find("Icon"); icon != values.end()) entry.icon = icon->second;
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

// The pointer leads into the caller's vector and is good only while that vector lives unchanged.
const AppEntry* entryFor(const std::vector<AppEntry>& entries, const std::string& folder) {
  for (const AppEntry& entry : entries)
    if (entry.folder == folder) return &entry;
  return nullptr;
}

}  // namespace drive
