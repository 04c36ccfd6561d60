// When each app was last seen open on this computer, keyed by the folder it runs from, and
// since when the record has been kept: one small JSON file beside the drive's state folder.
// The process uses shared(); one lock guards the record, so any thread may call any member,
// also while another records or saves.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace drive {

class AppLaunchLog {
 public:
  using Date = std::chrono::system_clock::time_point;
  using LastUsed = std::function<std::optional<Date>(const std::string& path)>;

  struct Saved {
    Date since;
    std::map<std::string, Date> opened;
  };

  // Reads `file`; when it is missing or does not decode whole, the record starts at `now`
  // with nothing opened. Writes nothing. Only folders straight inside one of `applications`
  // are ever recorded (the places apps are offloaded from).
  AppLaunchLog(std::filesystem::path file, Date now, std::vector<std::string> applications = {"/opt"});

  // The app's one log: "App Launches.json" in the app's data folder, of the apps in Places'
  // apps folder, made once on first use.
  static AppLaunchLog& shared();

  const std::filesystem::path& file() const { return file_; }
  Date since() const;
  // The date stored under the path's key, or nothing.
  std::optional<Date> last(const std::string& path) const;
  // Stores `at` for each path that is an app folder and whose stored date is missing or at
  // least an hour older; saves the file when anything changed. Never fails.
  void record(const std::vector<std::string>& paths, Date at);

  // The later of what the desktop's own record (`system`) and this log know of the app.
  std::optional<Date> lastOpened(const std::string& path, const LastUsed& system) const;
  // lastOpened() of shared() with the desktop's recently-used list; any thread.
  static std::optional<Date> lastOpened(const std::string& path);

  // The path with trailing "/" removed while it is longer than one character.
  static std::string key(const std::string& path);
  // The file's compact JSON: {"opened":{...},"since":N}, dates as seconds since 2001.
  static std::string encode(const Saved& saved);
  // Nothing when the text lacks either key or holds another type.
  static std::optional<Saved> decode(const std::string& text);

 private:
  bool isApp(const std::string& key) const;
  void save();

  const std::filesystem::path file_;
  const std::vector<std::string> applications_;
  mutable std::mutex lock_;
  Saved saved_;  // guarded by lock_
  // Held from the snapshot to the end of its write, so saves reach the file in snapshot order.
  std::mutex writing_;
};

}  // namespace drive
