// A NetworkMonitor that a test drives by hand: set() reports a state to the handler on the
// calling thread, as the real monitor's thread would. Thread-safe.
#pragma once

#include <mutex>
#include <utility>

#include "DriveCore/platform/NetworkMonitor.h"

namespace testing_support {

class FakeNetworkMonitor : public drive::NetworkMonitor {
 public:
  // The state reported at start.
  explicit FakeNetworkMonitor(bool satisfied = true) : satisfied_(satisfied) {}

  void start(Handler handler) override {
    std::lock_guard<std::mutex> guard(lock_);
    handler_ = std::move(handler);
    started_ = true;
    if (!cancelled_) handler_(satisfied_);
  }

  void cancel() override {
    std::lock_guard<std::mutex> guard(lock_);
    cancelled_ = true;
    handler_ = nullptr;
  }

  // Reports `satisfied` when it differs from the last state, while started and not cancelled.
  void set(bool satisfied) {
    std::lock_guard<std::mutex> guard(lock_);
    if (satisfied == satisfied_) return;
    satisfied_ = satisfied;
    if (started_ && !cancelled_) handler_(satisfied_);
  }

  bool started() const {
    std::lock_guard<std::mutex> guard(lock_);
    return started_;
  }
  bool cancelled() const {
    std::lock_guard<std::mutex> guard(lock_);
    return cancelled_;
  }

 private:
  // Held while the handler runs, as the real monitor runs one call at a time and cancel()
  // waits for a running call.
  mutable std::mutex lock_;
  Handler handler_;
  bool satisfied_;
  bool started_ = false;
  bool cancelled_ = false;
};

}  // namespace testing_support
