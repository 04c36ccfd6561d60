// The app's record of finished uploads: every stretch of time in which the drive status showed
// files waiting becomes one burst (when it ended, the most files that waited at once, how much
// the drive grew), kept in "activity.json" beside the drive's state folder so the activity
// page can tell of uploads of earlier days and runs. The shell starts it once with the drive
// manager's present status and hands it every status of the one-second poll. Plain C++ over
// the injectable clock; main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace drive {
class Clock;
class FileSystem;
struct DriveStatus;
}  // namespace drive

namespace brevanto {

class UploadLog {
 public:
  using Date = std::chrono::system_clock::time_point;
  static constexpr std::size_t kKept = 200;

  struct Burst {
    std::string id;  // a UUID, 36 upper-case characters
    Date date;       // when it closed
    std::int64_t files = 0;
    std::uint64_t bytes = 0;
    friend bool operator==(const Burst&, const Burst&) = default;
  };

  // No clock: the system's; no file system: the process's own.
  explicit UploadLog(std::shared_ptr<drive::Clock> clock = nullptr,
                     drive::FileSystem* files = nullptr);

  // Loads `file` (a missing, unreadable or damaged file leaves the list empty) and begins to
  // follow the status with its present value. Only the first call does anything.
  void start(const std::filesystem::path& file, const drive::DriveStatus& current);
  // The burst rule, for each status the drive manager publishes.
  void note(const drive::DriveStatus& status);

  bool started() const { return file_.has_value(); }
  const std::vector<Burst>& bursts() const { return bursts_; }
  std::int64_t peak() const { return peak_; }
  // Told after every change of bursts().
  std::function<void()> changed;

  // "activity.json" in the folder that holds the state folder.
  static std::filesystem::path fileFor(const std::filesystem::path& stateDir);
  // The file's form: a compact JSON array, oldest first; dates in seconds since 2001-01-01
  // UTC. decode() gives none unless every element has all four keys of the right kinds.
  static std::string encode(const std::vector<Burst>& bursts);
  static std::optional<std::vector<Burst>> decode(const std::string& text);

 private:
  void save() const;

  std::shared_ptr<drive::Clock> clock_;
  drive::FileSystem* files_;
  std::vector<Burst> bursts_;
  std::int64_t peak_ = 0;
  std::uint64_t usedAtStart_ = 0;
  std::optional<std::filesystem::path> file_;
};

}  // namespace brevanto
