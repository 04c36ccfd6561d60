// The file manager's context menu for a selection: which commands it offers, titled and
// enabled as the user sees them. Built afresh for every menu from the selection, the mounted
// drives, the items' attributes and the preferences; nothing is cached. Caller's thread.
#pragma once

#include <string>
#include <vector>

namespace glimmark {

// The places a menu may be asked for; only selected items get one.
enum class MenuKind { contextualMenuForItems = 0, contextualMenuForContainer, sidebar, toolbar };

struct MenuItem {
  std::string title;
  std::string action;  // the command's name ("keep", "share-with", ...); empty when none
  std::string icon;    // a symbolic icon name of the desktop's theme
  bool enabled = true;

  bool operator==(const MenuItem&) const = default;
};

// The menu's items; empty for no menu (another kind, nothing selected, an item that is not on
// one of `volumes`, or anything inside a drive's "Shared with Me").
std::vector<MenuItem> menuFor(MenuKind kind, const std::vector<std::string>& selection,
                              const std::vector<std::string>& volumes, bool passwordLinks);

// "PasswordLinks" of the user's preferences: false only when it holds false.
bool passwordLinksOn();
// The same from a given preferences file.
bool passwordLinksIn(const std::string& preferencesFile);
// $XDG_CONFIG_HOME (or ~/.config)/com.orvane.drive/preferences.json.
std::string preferencesFile();

}  // namespace glimmark
