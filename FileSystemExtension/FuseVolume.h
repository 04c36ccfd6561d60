// The thin glue between the kernel's FUSE requests (libfuse 3 low-level API) and DriveVolume.
// Node 1 is the drive's root (item 2) and item 1, should one exist, is node 2; every other
// node is its item id. Kernel references (lookup counts) are the volume's; the glue adds only
// the remote-change thread, which turns another machine's changes into invalidations.
// One per mount, owned by the program; request callbacks run on libfuse's worker threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "FileSystemExtension/VolumeEngine.h"

struct fuse_session;
struct fuse_lowlevel_ops;

namespace mountelle {

class DriveVolume;

class FuseVolume {
 public:
  // `finish` runs once when the kernel says the mount is going away (before the engine may be
  // shut down); the program runs it too after the session loop ends.
  FuseVolume(DriveVolume& volume, std::function<void()> finish);
  ~FuseVolume();
  FuseVolume(const FuseVolume&) = delete;
  FuseVolume& operator=(const FuseVolume&) = delete;

  static const fuse_lowlevel_ops& operations();
  static std::uint64_t nodeOf(ItemID id) { return id == 2 ? 1 : id == 1 ? 2 : id; }
  static ItemID itemOf(std::uint64_t node) { return node == 1 ? 2 : node == 2 ? 1 : node; }

  // Starts the thread that sends invalidations on `session`.
  void startNotices(fuse_session* session);
  // Queues another machine's changes; returns at once (the engine's thread does no work here).
  void remoteChanged(const std::vector<ItemID>& changed, const std::vector<ItemID>& removed);
  // Ends the thread; queued notices are dropped. Idempotent.
  void stopNotices();

  DriveVolume& volume() { return volume_; }
  void finish();

 private:
  void runNotices();

  DriveVolume& volume_;
  std::function<void()> finish_;
  std::once_flag finished_;
  fuse_session* session_ = nullptr;

  std::mutex noticesLock_;
  std::condition_variable noticesWake_;
  // ---- Guarded by noticesLock_ ----
  std::deque<std::pair<std::vector<ItemID>, std::vector<ItemID>>> notices_;
  bool stopping_ = false;
  std::thread noticesThread_;
};

}  // namespace mountelle
