// Where apps keep what is theirs, in one place: the well-known apps whose folders carry another
// name than their desktop entries, the names that are caches, locks and logs, and what of an
// app's folder is the user's own record, what the app fetches again and what is only bulk.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DriveCore/appbackup/AppBackup.h"
#include "DriveCore/space/CacheNames.h"

namespace drive {
namespace {

bool isVersionName(const std::string& name) {
  bool dot = false;
  for (char c : name) {
    if (c == '.')
      dot = true;
    else if (c < '0' || c > '9')
      return false;
  }
  return dot && !name.empty() && name.front() != '.' && name.back() != '.';
}

// The small files of a mail or browser profile that are the user's own: settings, address
// books, filters, passwords and certificates.
const std::set<std::string>& profileRecords() {
  static const std::set<std::string> names = {
      "prefs.js",           "user.js",      "abook.sqlite",       "history.sqlite",
      "msgFilterRules.dat", "training.dat", "virtualFolders.dat", "key4.db",
      "logins.json",        "cert9.db",     "handlers.json"};
  return names;
}

// An app's folder told by what it holds, with the entries that are the user's own records
// (kept when the app is over the limit too) and those the app fetches again or makes again.
struct KnownFolder {
  std::vector<std::string> markers;  // entries the folder holds, all of them
  std::string named;                 // the folder's own name; empty: any
  std::set<std::string> own;
  std::set<std::string> fetched;
  std::set<std::string> caches;
};

const std::vector<KnownFolder>& knownFolders() {
  static const std::vector<KnownFolder> folders = {
      // Signal: the message database and the key that opens it; the attachments are bulk.
      {{"sql", "attachments.noindex"}, "", {"sql", "config.json"}, {}, {"update-cache", "temp"}},
      // Anki: the profiles' list, and in each profile its cards (the media are bulk).
      {{"prefs21.db"}, "", {"prefs21.db"}, {}, {}},
      {{"collection.anki2"}, "", {"collection.anki2", "collection.anki2-wal"}, {}, {}},
      // Zotero's data folder: the library's database (the attached files are bulk).
      {{"zotero.sqlite"}, "", {"zotero.sqlite"}, {}, {}},
      // Joplin: the notes' database and settings (the attachments are bulk).
      {{"database.sqlite", "resources"}, "", {"database.sqlite", "settings.json"}, {}, {"cache"}},
      // Kodi: the user's settings and libraries; the add-ons' packages, the thumbnails and the
      // temporary files are made again.
      {{"userdata", "addons"}, "", {"userdata"}, {}, {"temp"}},
      {{"guisettings.xml"}, "", {}, {}, {"Thumbnails"}},
      {{"packages"}, "addons", {}, {}, {"packages"}},
      // Minecraft: the worlds, settings, servers and packs; the game itself comes again.
      {{"launcher_profiles.json"},
       "",
       {"saves", "options.txt", "optionsof.txt", "servers.dat", "screenshots", "resourcepacks",
        "shaderpacks", "launcher_profiles.json", "launcher_accounts.json"},
       {"versions", "libraries", "assets", "runtime", "launcher", "webcache2"},
       {"crash-reports"}},
  };
  return folders;
}

bool holdsAll(const std::set<std::string>& names, const std::vector<std::string>& markers) {
  for (const std::string& marker : markers)
    if (!names.count(marker)) return false;
  return true;
}

}  // namespace

bool AppBackup::holdsData(const std::set<std::string>& names) {
  if (names.count(kProfileMarker)) return true;
  for (const KnownFolder& known : knownFolders())
    if (!known.own.empty() && known.named.empty() && holdsAll(names, known.markers)) return true;
  return false;
}

const std::vector<AppBackup::KnownApp>& AppBackup::knownApps() {
  static const std::vector<KnownApp> apps = {
      {{"firefox", "firefox-esr"}, {".mozilla/firefox"}},
      {{"thunderbird"}, {".thunderbird"}},
      // Debian's Steam keeps its library here.
      {{"steam"}, {".steam/debian-installation"}},
      // The list of an editor's extensions lies beside the extensions themselves.
      {{"code"}, {".vscode/extensions"}},
      {{"code-oss", "codium"}, {".vscode-oss/extensions"}},
      {{"anki"}, {".local/share/Anki2"}},
      // Joplin's AppImage puts the program itself in ~/.joplin: its data is elsewhere.
      {{"joplin", "joplin-desktop", "@joplinapp-desktop"}, {".config/joplin-desktop"}},
      {{"zotero"}, {"Zotero", ".zotero/zotero"}},
      {{"kodi"}, {".kodi"}},
      {{"minecraft-launcher", "minecraft"}, {".minecraft"}},
      {{"zoom"}, {".zoom", ".config/zoomus.conf"}},
      {{"signal-desktop", "signal"}, {".config/Signal"}},
      {{"telegram-desktop", "telegram", "org.telegram.desktop"}, {".local/share/TelegramDesktop"}},
      {{"skypeforlinux", "skype"}, {".config/skypeforlinux"}},
      {{"gimp"}, {".config/GIMP"}},
  };
  return apps;
}

const std::set<std::string>& AppBackup::leftOutNames() {
  static const std::set<std::string> names = [] {
    std::set<std::string> made = profileCacheNames();
    for (const char* name :
         {"Caches", "CacheStorage", "Crashpad", "Logs", "logs", "tmp", "Service Worker",
          "blob_storage", ".DS_Store", "LOCK", "lockfile", "SingletonLock", "SingletonSocket",
          "SingletonCookie", "Saved Application State",
          // What browsers cache and crash reporters keep on Linux.
          "Crash Reports", "startupCache", "cache2"})
      made.insert(name);
    return made;
  }();
  return names;
}

bool AppBackup::isLeftOut(const std::string& name) {
  return leftOutNames().count(name) != 0 || name.ends_with(".lock");
}

AppBackup::Verdict AppBackup::judge(const std::string& folderName,
                                    const std::set<std::string>& names, Within within,
                                    const std::string& name, bool isFolder) {
  using Kind = Verdict::Kind;
  switch (within) {
    case Within::serverMail:
      // An IMAP account's folders hold the server's mail; its filters are the user's.
      if (isFolder) return {Kind::keep, false, Within::serverMail};
      if (name == "msgFilterRules.dat") return {Kind::keep, true, Within::plain};
      return {Kind::fetched};
    case Within::extensionList:
      if (!isFolder && name == "extensions.json") return {Kind::keep, true, Within::plain};
      return {Kind::fetched};
    case Within::plain:
      break;
  }
  if (isLeftOut(name)) return {Kind::cache};
  // A Steam library: the saves and settings are the user's, the client, its runtimes, Proton,
  // the games and their shader caches come from Steam again.
  if (names.count("steamapps") && (names.count("userdata") || names.count("ubuntu12_32"))) {
    if (name == "userdata" || name == "config") return {Kind::keep, true, Within::plain};
    return {Kind::fetched};
  }
  // A Mozilla profile (Thunderbird's, Firefox's, Zotero's): an IMAP account's mail and the
  // search database built from it come from the server again.
  if (names.count("prefs.js")) {
    if (name == "ImapMail" && isFolder) return {Kind::keep, false, Within::serverMail};
    if (name == "global-messages-db.sqlite") return {Kind::fetched};
    if (!isFolder && profileRecords().count(name)) return {Kind::keep, true, Within::plain};
  }
  for (const KnownFolder& known : knownFolders()) {
    if (!holdsAll(names, known.markers) || (!known.named.empty() && known.named != folderName))
      continue;
    if (known.caches.count(name)) return {Kind::cache};
    if (known.fetched.count(name)) return {Kind::fetched};
    if (known.own.count(name)) return {Kind::keep, true, Within::plain};
  }
  // Modules an Electron app downloads for its version (Discord's 0.0.35/modules).
  if (name == "modules" && isFolder && isVersionName(folderName)) return {Kind::fetched};
  // Extension packages VS Code downloaded; the extensions themselves beside their list.
  if (name == "CachedExtensionVSIXs") return {Kind::fetched};
  if (name == "extensions" && isFolder &&
      (folderName == ".vscode" || folderName == ".vscode-oss" || folderName == "vscode" ||
       folderName == "vscode-oss"))
    return {Kind::keep, false, Within::extensionList};
  return {};
}

}  // namespace drive
