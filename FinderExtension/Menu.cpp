/*
 * Builds a menu in stages: it refuses unsuitable selections, chooses one keep entry from the
 * attributes of all selected items, and adds the app's commands only for a single item that is not
 * hidden. Places are compared as text, while attributes and lstat look at the disk. menuFor takes
 * the password-link preference as an argument; passwordLinksOn reads it from the user's file.
 */
#include "FinderExtension/Menu.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "FinderExtension/Attributes.h"
#include "FinderExtension/DriveVolumes.h"

namespace glimmark {

namespace {

constexpr const char* kSharedWithMe = "/Shared with Me";

bool insideSharedWithMe(const std::string& path, const std::vector<std::string>& volumes) {
  const std::string item = standardized(path);
  for (const std::string& volume : volumes) {
    const std::string base = standardized(volume) + kSharedWithMe;
    // The added slash keeps a sibling such as "Shared with Me 2" out of the match.
    if (item == base || item.rfind(base + "/", 0) == 0) return true;
  }
  return false;
}

std::string lastComponent(const std::string& path) {
  const std::string item = standardized(path);
  return item.substr(item.rfind('/') + 1);
}

}  // namespace

std::vector<MenuItem> menuFor(MenuKind kind, const std::vector<std::string>& selection,
                              const std::vector<std::string>& volumes, bool passwordLinks) {
  if (kind != MenuKind::contextualMenuForItems || selection.empty()) return {};
  for (const std::string& path : selection)
    if (!isOnDrive(path, volumes) || insideSharedWithMe(path, volumes)) return {};

  std::size_t marked = 0, kept = 0;
  for (const std::string& path : selection) {
    if (readAttribute(kKeepAttribute, path)) ++marked;
    if (readAttribute(kKeptAttribute, path)) ++kept;
  }
  std::vector<MenuItem> menu;
  // The attributes' presence counts, not their text. Of three items, three marked offer a stop;
  // none marked but three kept show the disabled entry; one marked offers Keep for all.
  if (marked == selection.size()) {
    menu.push_back({"Stop Keeping on This Computer", "unkeep", "weather-overcast-symbolic"});
  } else if (kept == selection.size() && marked == 0) {
    menu.push_back({"Kept on This Computer with Its Folder", "", "emblem-ok-symbolic", false});
  } else {
    menu.push_back({"Keep on This Computer", "keep", "folder-download-symbolic"});
  }
  if (selection.size() > 1) return menu;

  const std::string& path = selection.front();
  const bool hidden = lastComponent(path).rfind('.', 0) == 0;
  const bool root = isDriveRoot(path, volumes);
  if (hidden) return menu;
  struct stat info {};
  // After a failed lstat, folder and regular are both false: versions and tidying are left out,
  // but "What’s This?" can still be offered. The same holds for a symbolic link, which lstat does
  // not follow.
  const bool known = lstat(path.c_str(), &info) == 0;
  const bool folder = known && S_ISDIR(info.st_mode);
  const bool regular = known && S_ISREG(info.st_mode);
  if (!root) menu.push_back({"Share with…", "share-with", "contact-new-symbolic"});
  if (regular) menu.push_back({"Earlier Versions…", "versions", "document-open-recent-symbolic"});
  if (!root && !folder) menu.push_back({"What’s This?", "whats", "starred-symbolic"});
  if (!root) menu.push_back({"Suggest a Name…", "suggest-name", "starred-symbolic"});
  if (!root && folder) menu.push_back({"Tidy This Folder…", "tidy", "starred-symbolic"});
  if (passwordLinks && !root) menu.push_back({"Share…", "share", "insert-link-symbolic"});
  return menu;
}

std::string preferencesFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string folder;
  // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask.
  if (config != nullptr && config[0] == '/') {
    folder = config;
  } else {
    const char* home = std::getenv("HOME");
    folder = std::string(home != nullptr ? home : "") + "/.config";
  }
  return folder + "/com.orvane.drive/preferences.json";
}

bool passwordLinksIn(const std::string& file) {
  std::ifstream in(file);
  if (!in) return true;
  // With exceptions off, broken JSON gives a discarded value, which is no object and so leaves the
  // links on.
  const nlohmann::json preferences = nlohmann::json::parse(in, nullptr, false);
  if (!preferences.is_object()) return true;
  const auto found = preferences.find("PasswordLinks");
  if (found == preferences.end() || !found->is_boolean()) return true;
  return found->get<bool>();
}

bool passwordLinksOn() { return passwordLinksIn(preferencesFile()); }

}  // namespace glimmark
