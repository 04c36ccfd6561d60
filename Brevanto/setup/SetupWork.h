// Runs the set-up's and the account's blocking work on threads of its own and hands each
// result back to the main thread's event loop. One per app (the threads outlive a closed window);
// close() at shutdown waits a moment for the ones still running. Any thread may start work.
#pragma once

#include <functional>
#include <memory>

namespace drive {
class ThreadTracker;
}

namespace brevanto {

class SetupWork {
 public:
  SetupWork();
  ~SetupWork();
  SetupWork(const SetupWork&) = delete;
  SetupWork& operator=(const SetupWork&) = delete;

  // `work` on a new thread, then `done` on the main thread. After close(), nothing runs.
  void run(std::function<void()> work, std::function<void()> done);
  void close();

 private:
  std::unique_ptr<drive::ThreadTracker> tracker_;
};

}  // namespace brevanto
