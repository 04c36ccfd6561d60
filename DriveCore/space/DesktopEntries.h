// The desktop entries that start apps from an applications folder (/opt): which app folder
// each runs from, its name and icon, and the programs inside the folder it starts. Read
// afresh on every call; any thread.
#pragma once

#include <string>
#include <vector>

namespace drive {

struct AppEntry {
  std::string id;      // the desktop id: the entry's file name without ".desktop"
  std::string file;    // the entry's path
  std::string name;    // its Name=
  std::string icon;    // its Icon=, as written
  std::string folder;  // the app folder it runs from (straight inside an applications folder)
  std::vector<std::string> programs;  // Exec= and TryExec= programs inside `folder`, absolute
};

// The entries of `entryFolders` (earlier folders win for one id, as XDG orders them) whose
// program or working folder lies inside one of `applications`.
std::vector<AppEntry> appEntries(const std::vector<std::string>& entryFolders,
                                 const std::vector<std::string>& applications);

// The first entry that runs from `folder`, or nothing.
const AppEntry* entryFor(const std::vector<AppEntry>& entries, const std::string& folder);

// The program an Exec= line starts: its first word (past "env" and the variables it sets),
// quotes removed. Inside quotes a backslash (written doubled in the file, as the entry's string
// escapes want) keeps the next character.
std::string programOfExec(const std::string& exec);

// The app folder straight inside one of `applications` that holds `path`, or "".
std::string appFolderOf(const std::string& path, const std::vector<std::string>& applications);

}  // namespace drive
