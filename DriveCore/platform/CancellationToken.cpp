/*
 * Keeps a cancelled flag under a mutex, with a condition variable to wake sleepers, and a separate
 * pointer for each thread that scopes swap in and out.
 */
#include "DriveCore/platform/CancellationToken.h"

#include <utility>

namespace drive {

namespace {
thread_local std::shared_ptr<CancellationToken> currentToken;
}

void CancellationToken::cancel() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
}

bool CancellationToken::isCancelled() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return cancelled_;
}

bool CancellationToken::sleepFor(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate makes an already cancelled token return at once and ignores spurious wake-ups.
  return !changed_.wait_for(lock, duration, [this] { return cancelled_; });
}

void CancellationToken::check() const {
  if (isCancelled()) throw CancelledError();
}

std::shared_ptr<CancellationToken> CancellationToken::current() { return currentToken; }

// Scopes must end on their own thread, innermost first, or the wrong token is put back.
CancellationToken::Scope::Scope(std::shared_ptr<CancellationToken> token)
    : previous_(std::exchange(currentToken, std::move(token))) {}

CancellationToken::Scope::~Scope() { currentToken = std::move(previous_); }

}  // namespace drive
