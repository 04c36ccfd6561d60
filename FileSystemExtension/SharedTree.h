// The read-only tree of what other people share with this user, as the volume sees it: a
// folder "Shared with Me" in the drive's root whose node ids start at 2^62, above every
// catalog id. Implementations guard their own state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DriveCore/common/Bytes.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <chrono>

namespace drive {
class ChunkCache;
class SharedReader;
class ThreadTracker;
class WorkQueue;
struct SharedList;
struct ShareManifest;
}  // namespace drive

namespace mountelle {

class SharedTree {
 public:
  struct Node {
    std::uint64_t id = 0;
    std::uint64_t parent = 0;
    std::string name;
    bool isFolder = false;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds since 1970
  };

  static constexpr std::uint64_t rootID = std::uint64_t{1} << 62;
  static constexpr const char* folderName = "Shared with Me";
  static constexpr bool owns(std::uint64_t id) { return id >= rootID; }

  virtual ~SharedTree() = default;

  virtual bool isEmpty() = 0;
  // Unknown ids throw drive::DriveError(ENOENT); children of a file: ENOTDIR.
  virtual Node node(std::uint64_t id) = 0;
  // In ascending id order.
  virtual std::vector<Node> children(std::uint64_t id) = 0;
  virtual std::optional<Node> lookup(std::uint64_t parent, std::string_view name) = 0;
  virtual drive::Bytes read(std::uint64_t id, std::int64_t offset, std::int64_t length) = 0;
};

// The tree while nothing shared by others can be opened yet: always empty, so the folder
// never shows and no node id is ever handed out.
class EmptySharedTree final : public SharedTree {
 public:
  bool isEmpty() override { return true; }
  Node node(std::uint64_t id) override;
  std::vector<Node> children(std::uint64_t id) override;
  std::optional<Node> lookup(std::uint64_t parent, std::string_view name) override;
  drive::Bytes read(std::uint64_t id, std::int64_t offset, std::int64_t length) override;
};

// The tree of what others share, from "shared.json" in the state directory and each share's
// manifest, fetched from the website when a listing or lookup needs it. Node ids come from
// stable keys (SHA-256), so they survive rebuilds and restarts. Reads fetch the sealed
// chunks a range touches, keep them in a chunk cache ("shared-cache") and open them.
// Concurrent: one lock guards the tree, held only for bookkeeping; fetches and file reads run
// without it. Manifests are fetched on a few workers of the tree's own, however many shares
// are due. Everything received is the sender's word: a file whose manifest lacks what a read
// needs fails that read with EIO.
class ListedSharedTree final : public SharedTree {
 public:
  using ReaderMaker = std::function<drive::SharedReader(const std::string& site)>;
  using Steady = std::chrono::steady_clock;

  static constexpr std::uint64_t cacheBudget = 268'435'456;
  // At most this many manifests are fetched at once.
  static constexpr std::size_t fetchWorkers = 4;

  ListedSharedTree(std::string stateDir, std::uint64_t budget, ReaderMaker makeReader = nullptr);
  ~ListedSharedTree() override;

  // How long a fetched manifest is used before it is fetched again.
  void setFreshFor(std::chrono::milliseconds freshFor);

  bool isEmpty() override;
  Node node(std::uint64_t id) override;
  std::vector<Node> children(std::uint64_t id) override;
  std::optional<Node> lookup(std::uint64_t parent, std::string_view name) override;
  drive::Bytes read(std::uint64_t id, std::int64_t offset, std::int64_t length) override;

  static std::uint64_t nodeID(std::string_view kind, std::string_view key);

 private:
  struct State;
  void reloadList(bool force);
  void rebuild();  // lock held
  std::vector<std::string> sharesNeeded(std::uint64_t id);  // lock held
  void refresh(const std::vector<std::string>& shares);

  const std::string stateDir_;
  ReaderMaker makeReader_;
  std::unique_ptr<drive::ChunkCache> cache_;
  std::unique_ptr<State> state_;
  // The fetchers' threads; the queue refers to them, so it goes first.
  std::unique_ptr<drive::ThreadTracker> threads_;
  std::unique_ptr<drive::WorkQueue> fetchers_;
};

}  // namespace mountelle
