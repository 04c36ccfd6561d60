// The picture index: what the drive's pictures on this computer show and the words written in
// them, in the FTS5 database pictures.sqlite with a small thumbnail and the date each was
// taken. Pictures whose bytes are only in the cloud are counted, never downloaded. Passes run
// on the index's work queue; search and look run on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DriveCore/catalog/CatalogRecords.h"
#include "DriveCore/common/Bytes.h"
#include "DriveCore/platform/Clock.h"

namespace drive {
class Preferences;
}

namespace brevanto::search {

class LiteStore;
class PictureReader;
class WorkQueue;

struct PictureStatus {
  std::int64_t seen = 0;       // pictures in the index
  std::int64_t waiting = 0;    // pictures the running pass still has to look at
  std::int64_t cloudOnly = 0;  // changed pictures whose bytes are not on this computer
  friend bool operator==(const PictureStatus&, const PictureStatus&) = default;
};

class PictureIndex {
 public:
  struct Look {
    std::vector<std::string> tags;  // at most 8
    std::string text;               // at most 600 characters
    double taken = 0;               // seconds since 1970
    std::optional<drive::Bytes> thumb;
    friend bool operator==(const Look&, const Look&) = default;
  };
  struct Picture {
    std::uint64_t id = 0;
    std::vector<std::string> tags;
    std::optional<drive::Bytes> thumb;
    friend bool operator==(const Picture&, const Picture&) = default;
  };
  struct Services {
    drive::Preferences* preferences = nullptr;  // aiPictures
    std::shared_ptr<drive::Clock> clock = drive::Clock::system();
    std::shared_ptr<PictureReader> reader;
    std::function<bool(const std::string&)> mounted;  // default: isMounted
    std::function<void(const PictureStatus&)> publish;
  };

  static constexpr int kPages = 10;
  static constexpr std::uint64_t kMaxBytes = 80'000'000;

  explicit PictureIndex(Services services);
  ~PictureIndex();
  PictureIndex(const PictureIndex&) = delete;
  PictureIndex& operator=(const PictureIndex&) = delete;

  // Sets the index file (none: pictures.sqlite beside the state folder), the catalog and the
  // mount point, then update().
  void start(const std::string& stateDir, const std::optional<std::string>& file,
             const std::string& mount);
  void update();
  // One pass, waited for (launch commands and tests). Not on the work queue.
  void runNow(bool force);
  std::vector<Picture> search(std::string_view query, std::int64_t limit);
  // What the reader found, cut to what the index keeps. Blocking.
  std::optional<Look> look(const std::string& path, double fallbackTaken);
  bool wanted() const;
  bool timerRunning() const;

  // Whether the item's bytes are on this computer: not yet stored, or every piece in the
  // chunk cache or the cache of kept files.
  static bool available(const drive::ItemRecord& item, const std::string& stateDir);

 private:
  void apply();
  void clear();
  void pass(bool force);
  void publish(std::int64_t waiting, std::int64_t cloudOnly);

  Services services_;
  mutable std::mutex lock_;  // guards file_, catalogPath_, stateDir_, mount_ and reader_
  std::optional<std::string> file_;
  std::optional<std::string> catalogPath_;
  std::optional<std::string> stateDir_;
  std::optional<std::string> mount_;
  std::unique_ptr<LiteStore> reader_;
  // Only on the work queue:
  std::unique_ptr<LiteStore> writer_;
  std::string lastStamp_;
  std::int64_t cloudOnly_ = 0;
  std::unique_ptr<WorkQueue> work_;
};

}  // namespace brevanto::search
