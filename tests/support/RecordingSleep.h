// A sleep for HttpClient that records each pause and returns at once, so retry tests never
// wait. It reports cancellation when the token is cancelled. Thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "DriveCore/platform/HttpClient.h"

namespace testing_support {

class RecordingSleep {
 public:
  drive::HttpClient::Sleep function() {
    return [this](std::chrono::milliseconds pause, drive::CancellationToken* token) {
      std::lock_guard<std::mutex> guard(lock_);
      pauses_.push_back(pause);
      return !(token && token->isCancelled());
    };
  }

  // A client of default options that pauses through this sleep.
  std::shared_ptr<drive::HttpClient> client() {
    drive::HttpClient::Options options;
    options.sleep = function();
    return std::make_shared<drive::HttpClient>(options);
  }

  std::vector<std::chrono::milliseconds> pauses() const {
    std::lock_guard<std::mutex> guard(lock_);
    return pauses_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::chrono::milliseconds> pauses_;
};

}  // namespace testing_support
