// The app's own reads of the drive's files (its indexes reading documents and pictures), which
// an eject waits for and holds off: a read under way keeps the mount busy, and the unmount
// would then say the drive is in use for a file the person never opened. The drive manager
// owns one; any thread may enter or close it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

namespace brevanto {

class DriveUse {
 public:
  // A part taken of the use, given back when it goes: a read's hold (the eject waits until
  // it goes) or an eject's closing (while it lives no read begins).
  class Part {
   public:
    Part(DriveUse& use, void (DriveUse::*giveBack)()) : use_(&use), giveBack_(giveBack) {}
    Part(Part&& other) noexcept : use_(other.use_), giveBack_(other.giveBack_) {
      other.use_ = nullptr;
    }
    Part(const Part&) = delete;
    Part& operator=(const Part&) = delete;
    Part& operator=(Part&&) = delete;
    ~Part() {
      if (use_) (use_->*giveBack_)();
    }

   private:
    DriveUse* use_;
    void (DriveUse::*giveBack_)();
  };
  using Hold = Part;
  using Closing = Part;

  // A hold for one read of the drive, or none while an eject is under way (the reader then
  // takes the drive as unavailable for now).
  std::optional<Hold> enter();
  // Blocks until the reads under way have ended; none begins while the closing lives.
  Closing close();

 private:
  void leave();
  void open();

  std::mutex lock_;  // guards readers_ and closings_
  std::condition_variable ended_;
  int readers_ = 0;
  int closings_ = 0;
};

}  // namespace brevanto
