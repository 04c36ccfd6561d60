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
  // One read under way; the eject waits until it goes.
  class Hold {
   public:
    explicit Hold(DriveUse& use) : use_(&use) {}
    Hold(Hold&& other) noexcept : use_(other.use_) { other.use_ = nullptr; }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (use_) use_->leave();
    }

   private:
    DriveUse* use_;
  };

  // While it lives no read begins, and it began only once every read under way had ended.
  class Closing {
   public:
    explicit Closing(DriveUse& use) : use_(&use) {}
    Closing(Closing&& other) noexcept : use_(other.use_) { other.use_ = nullptr; }
    Closing(const Closing&) = delete;
    Closing& operator=(const Closing&) = delete;
    Closing& operator=(Closing&&) = delete;
    ~Closing() {
      if (use_) use_->open();
    }

   private:
    DriveUse* use_;
  };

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
