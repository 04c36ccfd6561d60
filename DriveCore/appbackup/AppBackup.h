// The app-data backup engine: finds installed apps with settings and data in the home folder,
// packs them into this computer's folder of the drive's "App Backup", lists every computer's
// backup, forgets apps and restores them. Its only state is its options; everything else
// lives in files, so an instance may be made for every call. Any thread may call; the caller
// runs one backUp/forget/restore at a time on one computer's folder.
//
// Its own failures are SpaceCleanError sentences; file-system errors
// (std::filesystem::filesystem_error, DriveError) and CancelledError pass through.
#pragma once

#include <map>
#include <set>
#include <utility>

#include "DriveCore/appbackup/AppBackupTypes.h"
#include "DriveCore/platform/CancellationToken.h"

namespace drive {

class AppBackup {
 public:
  struct BackUpResult {
    AppBackupManifest manifest;
    std::vector<std::string> open;  // skipped because they were open, in the given order
  };
  struct RestoreResult {
    std::vector<std::string> restored;
    std::vector<std::string> open;
  };

  explicit AppBackup(AppBackupOptions options) : options_(std::move(options)) {}
  const AppBackupOptions& options() const { return options_; }

  // A computer name or an app id made into a folder or archive name.
  static std::string fileName(const std::string& name);
  // App id -> why its own account keeps its data.
  static const std::map<std::string, std::string>& syncedBrowsers();
  // Names never measured nor copied, at any depth (and any name ending in ".lock"): the
  // disk map's cache names and the names of locks, logs and crash reports.
  static const std::set<std::string>& leftOutNames();
  static bool isLeftOut(const std::string& name);

  // Where a walk below a backed-up item stands: inside a mail server's copy only the mail
  // filters are the user's, in an editor's extensions folder only its list of extensions.
  enum class Within { plain, serverMail, extensionList };
  // What a backup does with one entry of a folder it walks.
  struct Verdict {
    enum class Kind { keep, cache, fetched };
    Kind kind = Kind::keep;
    // The user's own record (saves, address books, filters, an extension list): kept when
    // the app is over the limit too.
    bool own = false;
    Within inner = Within::plain;  // for the entries below it
  };
  // The verdict on the entry `name` of the folder `folderName`, whose entries are `names` (they
  // tell a game library or a mail profile). What the app fetches again (games, runtimes, an
  // IMAP server's mail, downloaded modules and extensions) stays out like its caches.
  static Verdict judge(const std::string& folderName, const std::set<std::string>& names,
                       Within within, const std::string& name, bool isFolder);
  // Where the walk below a backed-up item starts, from the folder the item lies in.
  static Within startOf(const std::filesystem::path& item);

  // A well-known app whose folders carry another name than its desktop entry: the names that
  // tell it (a desktop id, the program its entry runs or its name, in lower case) and its
  // folders, relative to the home.
  struct KnownApp {
    std::vector<std::string> names;
    std::vector<std::string> folders;
  };
  static const std::vector<KnownApp>& knownApps();
  // Whether a folder with these entries is an app's data though it lies among settings: a
  // browser or Electron profile (its "Local State"), a database of notes or messages.
  static bool holdsData(const std::set<std::string>& names);

  // An installed app shown in menus.
  struct InstalledApp {
    std::string bundleID;
    std::string name;
    std::string kind;  // as AppDataCandidate::kind
    friend bool operator==(const InstalledApp&, const InstalledApp&) = default;
  };
  struct Survey {
    std::vector<AppDataCandidate> candidates;  // by name (case ignored)
    // The apps shown in menus whose data was found nowhere, by name: named, not left out.
    std::vector<InstalledApp> notFound;
  };
  // Every installed app: those with something to back up, and those without. Never fails.
  Survey survey() const;
  // Installed apps with something to back up, by name (case ignored). Never fails.
  std::vector<AppDataCandidate> candidates() const { return survey().candidates; }
  // (id, name) of a desktop entry; none for an unreadable one, one without a name to use or
  // one left by offloading.
  static std::optional<std::pair<std::string, std::string>> appInfo(
      const std::filesystem::path& entry);
  std::optional<AppDataCandidate> candidate(const std::string& bundleID, const std::string& name,
                                            const std::filesystem::path& app) const;
  // Logical bytes under the path, and whether a left-out name was met. Never fails.
  static std::pair<std::uint64_t, bool> measureData(const std::filesystem::path& item);

  // Packs each app not open into this computer's folder, then rewrites its manifest.
  BackUpResult backUp(const std::vector<AppDataCandidate>& apps,
                      const CancellationToken& cancel) const;
  // This computer's manifest; none when missing or unreadable.
  std::optional<AppBackupManifest> manifestHere() const;
  // Copies a file, folder or relative link, leaving out what judge() leaves out and absolute
  // links; a missing source copies nothing.
  static void copyData(const std::filesystem::path& from, const std::filesystem::path& to);

  // Every computer's readable manifest, newest first.
  std::vector<AppBackupManifest> backups() const;
  // Takes the app out of this computer's backup (its archive removed for good).
  void forget(const std::string& bundleID) const;
  // Puts the apps' data from `from`'s backup back under the home folder.
  RestoreResult restore(const std::vector<BackedUpApp>& apps, const AppBackupManifest& from,
                        const CancellationToken& cancel) const;

  // Where things lie.
  std::filesystem::path backupRoot() const { return options_.drive / options_.folderName; }
  std::filesystem::path macFolder(const std::string& macName) const {
    return backupRoot() / fileName(macName);
  }

 private:
  // `only`: the one folder of the home the archive may put back (a flatpak's own), or empty.
  void putBack(const std::filesystem::path& unpacked, const std::string& relative,
               const std::filesystem::path& keep, const std::string& only) const;

  AppBackupOptions options_;
};

namespace detail {
// The manifest in `folder`: none when missing; `unreadable` set when a file is there but
// does not decode.
std::optional<AppBackupManifest> readManifest(const std::filesystem::path& folder,
                                              bool* unreadable = nullptr);
void writeManifest(const std::filesystem::path& folder, const AppBackupManifest& manifest);
// Sorted by name as people read it: case ignored, equal names in their order.
void sortByName(std::vector<BackedUpApp>& apps);
// A name that stays one path component: not empty, no "/", not "." or "..".
bool isOneComponent(const std::string& name);
// A private new folder "<prefix>XXXXXX" (0700) in `parent`, made with its parents.
std::filesystem::path makeTemporaryFolder(const std::filesystem::path& parent,
                                          const std::string& prefix);
}  // namespace detail

}  // namespace drive
