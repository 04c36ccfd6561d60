// Bounded parallelism for every caller that runs many small jobs against a store or a
// server: a sliding window of worker threads over a list of tasks. Blocking; any thread.
#pragma once

#include <cstddef>
#include <functional>

namespace drive {

// Runs task(0) ... task(count - 1), starting them in index order with at most `parallel`
// running at once; the next starts as soon as one ends. Each task runs under a cancellation
// token of the run (its thread's current token, CancellationToken::current()), which is
// cancelled when a task fails or when the caller's own current token is cancelled; retry
// pauses and requests inside the tasks therefore end early. The first failure stops further
// starts; every task already started is waited for before this returns or throws. Throws
// the first failure, CancelledError when the caller's token was cancelled before every task
// ran, and DriveError(EINVAL) when `parallel` is below 1.
void runSlidingWindow(std::size_t count, int parallel,
                      const std::function<void(std::size_t index)>& task);

}  // namespace drive
