/*
 * Wraps a work queue with one worker; close() shuts the queue first, then waits for its thread
 * without a time limit.
 */
#include "DriveCore/sharing/OneAtATime.h"

namespace drive {

OneAtATime::OneAtATime() : queue_(threads_, "share-online", 1) {}

OneAtATime::~OneAtATime() { close(); }

void OneAtATime::close() {
  queue_.close();
  threads_.close(Clock::Duration::max());
}

bool OneAtATime::submit(std::function<void()> body) { return queue_.submit(std::move(body)); }

}  // namespace drive
