// The progress lines of the command-line move: at most one every 10 s while objects are
// copied, and always one for the last object, in the order of their counts. Owned by one run;
// progress() is called from the copy's threads at once, their reports out of order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "DriveCore/platform/Clock.h"

namespace brevanto {

class MovePrinter {
 public:
  using Print = std::function<void(const std::string&)>;

  // `total` objects and `totalBytes` bytes to copy, copying since `started` on `clock`.
  // `print` writes one line and its newline.
  MovePrinter(std::int64_t total, std::uint64_t totalBytes, drive::Clock::TimePoint started,
              std::shared_ptr<drive::Clock> clock, Print print);

  // After each copied object: `done` objects and `bytes` bytes so far. Any thread.
  void progress(std::int64_t done, std::uint64_t bytes);

  // The line to print now, or none when none is due or a higher count came before; marks it
  // printed.
  std::optional<std::string> line(const std::lock_guard<std::mutex>& held, std::int64_t done,
                                  std::uint64_t bytes);

 private:
  std::mutex lock_;                              // guards last_, highest_ and printing
  std::optional<drive::Clock::TimePoint> last_;  // none: the distant past
  std::int64_t highest_ = 0;                     // the highest count reported
  const std::int64_t total_;
  const std::uint64_t totalBytes_;
  const drive::Clock::TimePoint started_;
  const std::shared_ptr<drive::Clock> clock_;
  const Print print_;
};

}  // namespace brevanto
