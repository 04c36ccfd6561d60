#include "DriveCore/platform/SlidingWindow.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/CancellationToken.h"

namespace drive {

namespace {

// How often the waiting caller looks at its own token. A token has no way to notify another
// token, so the caller relays its cancellation into the run's token.
constexpr std::chrono::milliseconds kRelayInterval{10};

}  // namespace

void runSlidingWindow(std::size_t count, int parallel,
                      const std::function<void(std::size_t index)>& task) {
  if (parallel < 1) throw DriveError(EINVAL, "at least one task must run at a time");
  const std::shared_ptr<CancellationToken> caller = CancellationToken::current();
  if (caller) caller->check();
  if (count == 0) return;

  // One at a time needs no threads: the task runs under the caller's own token.
  if (parallel == 1 || count == 1) {
    for (std::size_t i = 0; i < count; ++i) {
      if (caller) caller->check();
      task(i);
    }
    return;
  }

  const auto run = std::make_shared<CancellationToken>();
  std::mutex lock;  // guards next, running, firstError
  std::condition_variable ended;
  std::size_t next = 0;
  std::size_t running = 0;
  std::exception_ptr firstError;

  auto work = [&] {
    CancellationToken::Scope scope(run);
    for (;;) {
      std::size_t index;
      {
        std::lock_guard<std::mutex> guard(lock);
        if (firstError || run->isCancelled() || next >= count) break;
        index = next++;
      }
      try {
        task(index);
      } catch (...) {
        {
          std::lock_guard<std::mutex> guard(lock);
          if (!firstError) firstError = std::current_exception();
        }
        run->cancel();
      }
    }
    std::lock_guard<std::mutex> guard(lock);
    --running;
    ended.notify_all();
  };

  const std::size_t workers = std::min(count, static_cast<std::size_t>(parallel));
  std::vector<std::jthread> threads;
  threads.reserve(workers);
  try {
    for (std::size_t i = 0; i < workers; ++i) {
      {
        std::lock_guard<std::mutex> guard(lock);
        ++running;
      }
      try {
        threads.emplace_back(work);
      } catch (...) {
        std::lock_guard<std::mutex> guard(lock);
        --running;
        throw;
      }
    }
  } catch (...) {
    // The workers already started stop at their next task and are joined below.
    run->cancel();
    throw;
  }

  {
    std::unique_lock<std::mutex> guard(lock);
    while (running > 0) {
      if (ended.wait_for(guard, kRelayInterval, [&] { return running == 0; })) break;
      if (caller && caller->isCancelled()) run->cancel();
    }
  }
  threads.clear();

  if (firstError) std::rethrow_exception(firstError);
  // Without a failure, tasks left unstarted mean the caller's cancellation stopped the run.
  if (next < count) throw CancelledError();
}

}  // namespace drive
