// Cancellation of long operations (network requests and the pauses between their attempts).
// A token is shared by whoever may cancel and whoever checks; every member is thread-safe.
// Operations that take no token look at the calling thread's current one (set by a Scope),
// so a caller can cancel a store operation without the store's interface naming tokens.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace drive {

// Thrown by an operation that ended because its token was cancelled.
class CancelledError : public std::exception {
 public:
  const char* what() const noexcept override { return "cancelled"; }
};

class CancellationToken {
 public:
  // Cancels once and for all; wakes every sleepFor() at once.
  void cancel();
  bool isCancelled() const;
  // Waits for the duration or until cancelled; returns false when cancelled.
  bool sleepFor(std::chrono::milliseconds duration);
  // Throws CancelledError when cancelled.
  void check() const;

  // The token a Scope on this thread set; none outside every Scope.
  static std::shared_ptr<CancellationToken> current();

  // Makes `token` the thread's current token for the Scope's life (scopes nest).
  class Scope {
   public:
    explicit Scope(std::shared_ptr<CancellationToken> token);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    std::shared_ptr<CancellationToken> previous_;
  };

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool cancelled_ = false;
};

}  // namespace drive
