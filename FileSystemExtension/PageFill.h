// Hands the whole plain chunks that reads of stored content brought in to the system's cache of
// the file's pages, so that a chunk opened once serves every later read inside it for as long
// as the system has memory for it (a database or a disk image read at random reads a few KiB
// of each chunk at a time). The system keeps them like any page it read; nothing of it reaches
// a disk. Knows nothing of FUSE: the glue gives it the call that stores the bytes.
//
// The bytes are never put over newer ones. A fill is sent only while nobody has the file open
// for writing, and only when nothing changed the file since the read that brought it in began
// (the read takes a stamp first); an open for writing, its close, a size change and another
// machine's change each move the stamp and first wait for a fill of the file being sent. The
// kernel locks the pages a fill writes, and keeps those of a read locked until the read is
// answered, so fills go out on a thread of their own, never from a request's. Thread-safe.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <utility>

#include "DriveCore/catalog/CatalogRecords.h"
#include "DriveCore/common/Bytes.h"

namespace mountelle {

using drive::ItemID;

class PageFill {
 public:
  // Puts the bytes at `offset` of the file into the system's cache; failures are its own.
  using Send =
      std::function<void(ItemID id, std::uint64_t offset, const std::uint8_t* data, std::size_t size)>;

  // `size` bytes of `bytes` (from its start) are the file's bytes from `offset` on.
  struct Offer {
    ItemID id = 0;
    std::uint64_t stamp = 0;
    std::uint64_t offset = 0;
    std::shared_ptr<const drive::Bytes> bytes;
    std::size_t size = 0;
  };

  // Fills waiting to be sent at most; more are dropped (each holds a chunk in memory).
  static constexpr std::size_t kQueued = 16;

  PageFill() = default;
  ~PageFill();
  PageFill(const PageFill&) = delete;
  PageFill& operator=(const PageFill&) = delete;

  // Starts the thread that sends; before it, offers are dropped.
  void start(Send send);
  // Ends it: queued fills are dropped, a fill being sent is waited for. Idempotent.
  void stop();

  // The file's stamp, taken before a read of it begins.
  std::uint64_t stamp(ItemID id);
  // Queues the fill unless the file changed since its stamp, is open for writing, the same
  // bytes wait or are being sent (the reads inside a chunk come until its fill lands), or the
  // queue is full. A read of bytes filled before means the system let them go: they go again.
  void offer(Offer offer);

  void openedForWriting(ItemID id);
  void closedForWriting(ItemID id);
  // The file's bytes or size change by another way than a write (a size change, another
  // machine's content).
  void changing(ItemID id);

  // Fills sent so far, for tests.
  std::size_t sent() const;

 private:
  // Per file, by a hash of its id: two files that share a slot only drop more fills.
  struct Slot {
    std::uint64_t stamp = 0;
    int writers = 0;
    bool sending = false;
  };
  static constexpr std::size_t kSlots = 1024;
  Slot& slotOf(ItemID id) { return slots_[id % kSlots]; }
  // Moves the stamp and waits until no fill of the file is being sent. The caller holds
  // mutex_ through `held`.
  void fence(std::unique_lock<std::mutex>& held, Slot& slot);
  bool isUnderWay(const Offer& offer) const;
  void run();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // ---- Guarded by mutex_ ----
  std::array<Slot, kSlots> slots_{};
  std::deque<Offer> queued_;
  std::optional<std::pair<ItemID, std::uint64_t>> sending_;  // the file and offset being sent
  std::size_t sent_ = 0;
  bool running_ = false;
  bool stopping_ = false;
  Send send_;
  std::thread thread_;
};

}  // namespace mountelle
