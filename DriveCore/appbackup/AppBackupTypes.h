// The records of the app-data backup: what an installed app could back up, what a computer's
// backup holds and its manifest, and the options of the engine. Plain values, copied freely;
// any thread may use its own copies.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace drive {

using BackupDate = std::chrono::system_clock::time_point;

// One installed app (a desktop entry) whose settings or data could be backed up.
struct AppDataCandidate {
  std::string bundleID;            // the desktop entry's id; also its identity in lists
  std::string name;                // the entry's Name=
  std::string appPath;             // the desktop entry file
  std::vector<std::string> paths;  // items relative to the home folder, in the order found
  std::uint64_t bytes = 0;
  std::string note;
  std::optional<std::string> offBecause;
  // How it is installed: "Flatpak", "Snap", "AppImage", "package" (a desktop entry of the
  // system) or "local" (one in the home); tells two apps of one name apart.
  std::string kind;

  friend bool operator==(const AppDataCandidate&, const AppDataCandidate&) = default;
};

// One app held in a computer's backup.
struct BackedUpApp {
  std::string bundleID;
  std::string name;
  std::uint64_t bytes = 0;  // allocated size of the staged data, not of the archive
  BackupDate at;
  std::string archive;  // a bare file name inside the computer's backup folder

  friend bool operator==(const BackedUpApp&, const BackedUpApp&) = default;
};

// A computer's manifest.json.
struct AppBackupManifest {
  std::string mac;
  BackupDate at;
  std::vector<BackedUpApp> apps;

  std::uint64_t bytes() const;
  friend bool operator==(const AppBackupManifest&, const AppBackupManifest&) = default;
};

// Pretty-printed, keys sorted, dates ISO 8601 in UTC with whole seconds.
std::string toJson(const AppBackupManifest& manifest);
// None for anything that does not parse, lacks a key or holds a date in another form.
std::optional<AppBackupManifest> manifestFromJson(const std::string& text);
std::string toJson(const AppDataCandidate& candidate);
std::optional<AppDataCandidate> candidateFromJson(const std::string& text);

struct AppBackupOptions {
  // Every item path is relative to it; restored items go back under it.
  std::filesystem::path home;
  // Folders whose desktop entries (directly inside, not below) are the installed apps.
  std::vector<std::filesystem::path> applications;
  std::filesystem::path drive;  // the mounted drive's root
  std::string folderName = "App Backup";
  std::string macName;
  std::filesystem::path keepBefore;  // where a restore keeps the files it replaces
  // Whether the app with this id is open; called from the working thread, any thread.
  std::function<bool(const std::string&)> isRunning = [](const std::string&) { return false; };
  std::uint64_t largestApp = 2'000'000'000;
  // Where private staging and unpacking folders are made ($XDG_CACHE_HOME by default).
  std::filesystem::path temporary;
  // The time stamps of runs and restores.
  std::function<BackupDate()> now = [] { return std::chrono::system_clock::now(); };

  // The standard desktop-entry folders and the cache home of the environment.
  AppBackupOptions(std::filesystem::path home, std::filesystem::path drive, std::string macName,
                   std::filesystem::path keepBefore);
};

}  // namespace drive
