// The content index: the words inside the drive's documents on this computer, in the FTS5
// database inside.sqlite, filled by passes over the drive's catalog that read the documents
// through the mounted drive. The app owns one; passes, starts, stops, runNow and reset run on
// its work queue; the queries run on any thread under the configuration lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Brevanto/search/TextReading.h"
#include "DriveCore/platform/Clock.h"

namespace drive {
class Preferences;
class Catalog;
}  // namespace drive

namespace brevanto::search {

class LiteStore;
class WorkQueue;

// The progress the settings window shows.
struct InsideStatus {
  std::int64_t read = 0;     // files whose words are in the index
  std::int64_t waiting = 0;  // files the running pass still has to read
  friend bool operator==(const InsideStatus&, const InsideStatus&) = default;
};

class ContentIndex {
 public:
  // One content hit.
  struct Inside {
    std::uint64_t id = 0;
    std::string snippet;
    friend bool operator==(const Inside&, const Inside&) = default;
  };
  // What the index uses of the world, each replaceable by a test.
  struct Services {
    drive::Preferences* preferences = nullptr;  // searchInsideFiles, smartSuggestions
    std::shared_ptr<drive::Clock> clock = drive::Clock::system();
    std::function<TextResult(const std::string&)> read = readText;
    std::function<bool(const std::string&)> mounted;  // default: isMounted
    // Called on the work queue; the app hands the value to its main thread.
    std::function<void(const InsideStatus&)> publish;
  };
  struct Config {
    std::optional<std::string> file;         // inside.sqlite
    std::optional<std::string> catalogPath;  // the drive's catalog.sqlite
    std::optional<std::string> mount;        // the mount point
    std::optional<std::string> only;         // a folder below the root; passes look only there
  };

  static constexpr std::int64_t kPageRows = 4000;
  static constexpr int kPages = 8;
  static constexpr std::uint64_t kMaxBytes = 60'000'000;
  static constexpr std::uint64_t kMaxPlainBytes = 5'000'000;

  explicit ContentIndex(Services services);
  ~ContentIndex();
  ContentIndex(const ContentIndex&) = delete;
  ContentIndex& operator=(const ContentIndex&) = delete;

  void configure(Config config);
  Config config() const;
  // Whether either preference wants the index.
  bool wanted() const;

  // Queues the apply step: start or stop the timer (first pass after 2 s, then every 90 s).
  void update();
  // One forced pass, waited for. Not on the work queue.
  void runNow();
  // Closes both connections and deletes the index files, waited for.
  void reset();

  std::vector<Inside> snippets(const std::vector<std::string>& words, std::int64_t limit);
  std::vector<std::int64_t> matching(std::string_view text, std::int64_t limit);
  std::int64_t countRead();

  // Whether the pass timer runs (tests).
  bool timerRunning() const;

 private:
  void apply();
  void clear();
  void pass(bool force);
  void publish(std::int64_t waiting);
  // Opens the reader when it can; needs lock_.
  LiteStore* readerLocked();

  Services services_;
  mutable std::mutex lock_;  // guards config_ and reader_
  Config config_;
  std::unique_ptr<LiteStore> reader_;
  // Only on the work queue:
  std::unique_ptr<LiteStore> writer_;
  std::string lastStamp_;
  bool settled_ = false;
  // Last, so that its thread ends before the fields its tasks use go.
  std::unique_ptr<WorkQueue> work_;
};

}  // namespace brevanto::search
