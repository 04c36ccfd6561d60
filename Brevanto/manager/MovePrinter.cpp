#include "Brevanto/manager/MovePrinter.h"

#include <algorithm>
#include <cstdio>

namespace brevanto {

MovePrinter::MovePrinter(std::int64_t total, std::uint64_t totalBytes,
                         drive::Clock::TimePoint started, std::shared_ptr<drive::Clock> clock,
                         Print print)
    : total_(total),
      totalBytes_(totalBytes),
      started_(started),
      clock_(std::move(clock)),
      print_(std::move(print)) {}

void MovePrinter::progress(std::int64_t done, std::uint64_t bytes) {
  // Written under the lock: the transfers report out of order, and a line decided later must
  // not reach the terminal before one decided earlier. It holds up the transfers only for the
  // one line in 10 s.
  std::lock_guard<std::mutex> held(lock_);
  if (std::optional<std::string> text = line(held, done, bytes)) print_(*text);
}

std::optional<std::string> MovePrinter::line(const std::lock_guard<std::mutex>&, std::int64_t done,
                                             std::uint64_t bytes) {
  // A report that arrives after a later one's would step the count back.
  if (done <= highest_) return std::nullopt;
  highest_ = done;
  const drive::Clock::TimePoint now = clock_->now();
  if (last_ && now - *last_ < std::chrono::seconds(10) && done != total_) return std::nullopt;
  last_ = now;

  const double seconds = std::max(1.0, std::chrono::duration<double>(now - started_).count());
  const double rate = static_cast<double>(bytes) / seconds;
  std::uint64_t minutes = 0;
  if (rate > 0 && totalBytes_ > bytes)
    minutes = static_cast<std::uint64_t>(static_cast<double>(totalBytes_ - bytes) / rate) / 60;
  char rateText[32];
  std::snprintf(rateText, sizeof rateText, "%.1f", rate / 1048576.0);
  return std::to_string(done) + "/" + std::to_string(total_) + " objects, " +
         std::to_string(bytes >> 20) + " of " + std::to_string(totalBytes_ >> 20) + " MB, " +
         rateText + " MB/s, about " + std::to_string(minutes) + " min left";
}

}  // namespace brevanto
