/*
 * Builds a posed App Backup tab for the two sample names, with invented apps and backups in place
 * of real ones. The sample state is filled in first, then moved into a controller, which is
 * wrapped in a model and that in an adapter. Everything is held by one shared scene that goes back
 * to the caller with the adapter. The data is picked so that the tab's special cases all have
 * something to show, such as a shared name, an app that is off, and one that waits.
 */
#include "Brevanto/apps/AppBackupShots.h"

#include "Brevanto/apps/AppBackupSettingsAdapter.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto {
namespace {

// A local time of day, today or some days back. mktime corrects a day that falls below 1 into the
// month before and settles summer time itself. The result may lie later than now, but dayAndTime()
// compares calendar days, so it still reads "Today".
drive::BackupDate atToday(int hour, int minute, int daysBack = 0) {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  localtime_r(&seconds, &parts);
  parts.tm_mday -= daysBack;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = 0;
  parts.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

drive::AppDataCandidate candidate(const char* id, const char* name, std::uint64_t bytes,
                                  const std::string& note, std::optional<std::string> off = {},
                                  const char* kind = "package") {
  return {id, name, "", {std::string(".config/") + id}, bytes, note, std::move(off), kind};
}

}  // namespace

std::optional<AppBackupShot> appBackupShot(const std::string& name) {
  if (name != "settings-backup" && name != "settings-backup-restore") return std::nullopt;
  // Members are destroyed in reverse order, so the adapter goes before the preferences its
  // controller was given.
  struct Scene {
    std::shared_ptr<drive::Preferences> preferences = std::make_shared<drive::Preferences>(
        std::filesystem::path("/nonexistent/app-backup-shot/preferences.json"));
    std::unique_ptr<AppBackupSettingsAdapter> adapter;
  };
  auto scene = std::make_shared<Scene>();
  AppBackupCenter::SampleState state;
  state.enabled = true;
  state.candidates = {
      candidate("org.mozilla.firefox", "Firefox", 310'000'000, "Settings and data, caches left out",
                "Your Firefox account syncs it"),
      candidate("org.gimp.GIMP", "GIMP", 48'200'000, "Settings and data"),
      candidate("org.inkscape.Inkscape", "Inkscape", 2'400'000, "Settings and data"),
      candidate("org.gnome.TextEditor", "Text Editor", 12'000, "Settings"),
      candidate("com.example.Notes", "Notes", 86'000'000, "Settings and data, caches left out"),
      // One name twice, and a note long enough to give way to its size.
      candidate("discord", "Discord", 4'200'000,
                "Settings and data, not the 1.4 GB it downloads again"),
      candidate("com.discordapp.Discord", "Discord", 3'000, "Settings", {}, "Flatpak"),
  };
  state.notFound = {{"htop", "Htop", "package"}, {"xterm", "XTerm", "package"}};
  drive::AppBackupManifest here{"This Computer", atToday(9, 41), {}};
  for (const auto& c : state.candidates)
    if (!c.offBecause)
      here.apps.push_back({c.bundleID, c.name, c.bytes, here.at, c.bundleID + ".zip"});
  drive::AppBackupManifest laptop{"Anna\u2019s Laptop", atToday(18, 5, 2), here.apps};
  // Krita is absent from the installed list below, which gives the sheet a row for an app that is
  // not installed.
  laptop.apps.push_back({"org.kde.krita", "Krita", 12'000'000, laptop.at, "org.kde.krita.zip"});
  state.manifest = here;
  // Two backups are the fewest for which the sheet shows its source picker. With no source chosen,
  // the default prefers one from another computer.
  state.backups = {here, laptop};
  state.waiting = {"com.example.Notes"};
  state.installed = {"org.gimp.GIMP", "org.inkscape.Inkscape", "org.gnome.TextEditor",
                     "com.example.Notes"};
  auto center = AppBackupCenter::sample(std::move(state), scene->preferences);
  // The real clock is used because the sample times are also set relative to today; a fixed clock
  // would lose "Today at".
  auto model = std::make_unique<AppBackupSettingsModel>(
      center, [] { return std::chrono::system_clock::now(); });
  // Opened on the model directly, before the adapter exists, so no change signal is needed: the
  // first read of the view already has the sheet open.
  if (name == "settings-backup-restore") model->openRestore();
  scene->adapter = std::make_unique<AppBackupSettingsAdapter>(std::move(model));
  // The bare adapter pointer stays valid as long as the caller keeps the scene next to it.
  return AppBackupShot{scene->adapter.get(), scene};
}

}  // namespace brevanto
