// What the drop tray needs of the app's run loop: the time, work on the next turn of the main
// queue, delayed and repeating main-queue actions, and work away from the main thread whose
// results come back through post(). The app's loop is Qt's; tests use a loop whose time moves
// only when they advance it. Every member but the two off-main queues is called on the main
// thread.
#pragma once

#include <functional>
#include <memory>

namespace brevanto::tray {

class TrayRunLoop {
 public:
  // A repeating action; it fires until invalidated.
  class Timer {
   public:
    void invalidate() { valid_ = false; }
    bool valid() const { return valid_; }

   private:
    bool valid_ = true;
  };

  virtual ~TrayRunLoop() = default;

  // Seconds since 1970-01-01 00:00 UTC.
  virtual double now() const = 0;
  // Runs `action` on the main thread at the queue's next turn.
  virtual void post(std::function<void()> action) = 0;
  // Runs `action` on the main thread `seconds` from now.
  virtual void after(double seconds, std::function<void()> action) = 0;
  // Runs `action` on the main thread every `seconds` until the timer is invalidated.
  virtual std::shared_ptr<Timer> every(double seconds, std::function<void()> action) = 0;
  // Runs `work` off the main thread on the store's one serial queue ("com.orvane.drive.drops").
  virtual void serial(std::function<void()> work) = 0;
  // Runs `work` off the main thread as a task of its own (a copy, a folder proposal).
  virtual void task(std::function<void()> work) = 0;
};

}  // namespace brevanto::tray
