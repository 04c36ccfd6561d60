// Offloading apps: an app folder in /opt moves into the drive's folder "Apps" as one checked
// archive and a small stand-in takes its place; starting the stand-in (its menu entry runs it)
// asks the app to bring the real one back. The stand-in is the only record of an offload.
// An AppOffloader holds only its options; its operations may run on any thread, several at
// once, and block the calling thread while they pack, wait and unpack.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DriveCore/common/Bytes.h"

namespace drive {

class CancellationToken;

struct OffloadedApp {
  using Date = std::chrono::system_clock::time_point;

  std::string path;                     // where the app stood; the stand-in stands there now
  std::string name;                     // the app's name as its menu entry shows it
  std::optional<std::string> bundleID;  // the desktop id of its menu entry
  std::optional<std::string> version;
  std::string archive;                  // the archive in the drive
  std::uint64_t bytes = 0;              // as counted before packing
  std::int64_t files = 0;
  Date offloadedAt;                     // whole seconds
  bool ownedBySystem = false;           // owned by root when it was offloaded

  friend bool operator==(const OffloadedApp&, const OffloadedApp&) = default;
};

// How a command run with administrator rights ended: its exit status and its error output.
struct AdminOutcome {
  int status = 0;
  std::string errorText;
};

// Runs a command (an absolute tool and its arguments) with administrator rights and answers
// how it ended; throws SpaceCleanError when the rights were not given ("You cancelled the
// password.") or the command could not be started.
using AdminRunner = std::function<AdminOutcome(const std::vector<std::string>& command)>;

struct AppOffloadOptions {
  std::string applications;  // the folder apps are offloaded from: /opt
  std::string drive;         // the mounted drive's folder
  std::string folderName = "Apps";
  std::function<bool(const std::string& file)> isStored;  // default: the drive's stored attribute
  double pollInterval = 2;
  std::function<std::optional<std::uint64_t>()> freeOnMac;
  std::function<std::optional<std::uint64_t>()> roomLeft = [] { return std::optional<std::uint64_t>(); };
  std::function<bool(const std::string& app)> isRunning = [](const std::string&) { return false; };
  // Empty: nothing that needs administrator rights can be done (no one to ask).
  AdminRunner asAdmin;
  // The root helper that asAdmin runs (brevanto-admin where this program finds it, the path
  // its installed policy names); see OffloadAdmin.h.
  std::string adminHelper;
  std::function<std::optional<Bytes>(const std::string& app)> badgeIcon = [](const std::string&) {
    return std::optional<Bytes>();
  };
  std::function<void(const Bytes& icon, const std::string& item)> setIcon = [](const Bytes&, const std::string&) {};
  std::string scheme = "dodadoruder";
  // Where the desktop entries lie (XDG order), and whether a package of the system placed a folder.
  std::vector<std::string> entryFolders;
  std::function<bool(const std::string& folder)> packaged;
  // Folder for private temporary folders (the cache home).
  std::string temporary;

  // Every other field at its default: the drive's stored attribute, the free space of "/",
  // the desktop's entry folders, dpkg's lists, the cache home.
  AppOffloadOptions(std::string applications, std::string drive);
};

class AppOffloader {
 public:
  // The file inside a stand-in that marks it and holds its record.
  static constexpr const char* kStandInKey = "BrevantoStandIn";
  // Where the stand-in keeps the badged icon.
  static constexpr const char* kIconFile = "Contents/Resources/stand-in.png";

  explicit AppOffloader(AppOffloadOptions options) : options_(std::move(options)) {}
  const AppOffloadOptions& options() const { return options_; }

  // The bytes free on the file system of `path`; nothing when unreadable.
  static std::optional<std::uint64_t> freeSpace(const std::string& path = "/");

  // The record of the stand-in at `app`, or nothing when no stand-in stands there.
  std::optional<OffloadedApp> standIn(const std::string& app) const;
  // Every stand-in straight inside the applications folder, newest offload first; hidden
  // ones left by an offload that could not put its stand-in in place are listed too.
  std::vector<OffloadedApp> offloaded() const;
  // Why the app may not be offloaded (a sentence that begins with its name), or nothing.
  std::optional<std::string> refusal(const std::string& app) const;
  // The name people know the app by: its menu entry's, else its folder's.
  std::string displayName(const std::string& app) const;

  // Moves the app into the drive and leaves the stand-in; phases "Packing", "Uploading",
  // "Checking". Throws SpaceCleanError, the archive layer's errors, CancelledError.
  OffloadedApp offload(const std::string& app, const std::function<void(const std::string&)>& progress,
                       const CancellationToken& cancel) const;
  // Brings the app of the stand-in at `app` back and removes its archive; `progress` hears
  // the bytes unpacked about every half second, and the app's size once it is in place.
  OffloadedApp bringBack(const std::string& app, const std::function<void(std::uint64_t)>& progress,
                         const CancellationToken& cancel) const;

  // The stand-in's files for `record` in the folder `at` (made here): Contents/Info.plist,
  // the script, the entry's programs linked to it, and the icon when given. Throws DriveError.
  void writeStandIn(const OffloadedApp& record, const std::string& at, const std::optional<Bytes>& icon) const;

 private:
  struct Found {
    OffloadedApp record;
    std::string at;  // where the stand-in lies: the app's place, or hidden beside it
  };
  // The stand-in at the app's place, or a hidden one of an offload that removed the app but
  // could not move the stand-in in.
  std::optional<Found> findStandIn(const std::string& app) const;

  AppOffloadOptions options_;
};

namespace detail {
// Info.plist of a stand-in, and its record read back (nothing when the key or a field is missing).
std::string standInPlist(const OffloadedApp& record);
std::optional<OffloadedApp> recordOfPlist(const std::string& xml);
// The bring-back script: "#!/bin/sh", the comment with the name (control characters
// removed) and the xdg-open of the link.
std::string standInScript(const OffloadedApp& record, const std::string& scheme);
// Letters and numbers of any script, ".", "-" kept.
std::string identifierText(const std::string& text);
// ASCII letters and numbers and "/._-" as they are, every other byte as %XX.
std::string percentEncodedPath(const std::string& path);
}  // namespace detail

}  // namespace drive
