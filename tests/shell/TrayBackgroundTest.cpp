// The tray's pixels, read through a part of the screen, are read again only when they may have
// changed: at once for a new tray host or a moved icon, each second until three reads agree,
// then once a minute.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "Brevanto/shell/TrayBackground.h"

namespace brevanto {
namespace {

using namespace std::chrono_literals;
using TrayBackground::PacedReading;

TEST(TrayPixelReading, ReadsAtOnceForANewHostOrPlaceEachSecondUntilSettledThenOnceAMinute) {
  int reads = 0;
  std::optional<bool> pixels = true;
  PacedReading reading([&](const QRect&) {
    ++reads;
    return pixels;
  });
  const QRect docked(1500, 0, 32, 32), moved(1468, 0, 32, 32);
  PacedReading::Clock::time_point now{};
  struct Step {
    const char* what;
    PacedReading::Clock::duration after;
    std::uint32_t host;
    QRect place;
    std::optional<bool> pixels;
    int reads;  // in all, after the step
  };
  const Step steps[] = {
      {"the first ask", 0s, 7, docked, true, 1},
      {"a second later", 1s, 7, docked, true, 2},
      {"the third agreeing read", 1s, 7, docked, true, 3},
      {"settled", 1s, 7, docked, true, 3},
      {"half a minute on", 30s, 7, docked, true, 3},
      {"a minute after the last read", 29s, 7, docked, true, 4},
      {"a host started again", 1s, 9, docked, true, 5},
      {"within its second", 500ms, 9, docked, true, 5},
      {"the icon moved", 100ms, 9, moved, true, 6},
      {"again a second later", 1s, 9, moved, true, 7},
      {"settled again", 1s, 9, moved, true, 8},
      {"a minute on, the tray turned light", 60s, 9, moved, false, 9},
      {"which is read each second again", 1s, 9, moved, false, 10},
      {"a host that went and came back", 1s, 0, moved, false, 11},
      {"nothing to read: each second", 1s, 4, QRect(), std::nullopt, 12},
      {"still nothing", 1s, 4, QRect(), std::nullopt, 13},
      {"and again", 1s, 4, QRect(), std::nullopt, 14},
      {"and again, never settled", 1s, 4, QRect(), std::nullopt, 15},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    now += step.after;
    pixels = step.pixels;
    const std::optional<bool> dark = reading.looksDark(now, step.host, step.place);
    EXPECT_EQ(reads, step.reads);
    // Between reads the latest answer stands.
    EXPECT_EQ(dark, step.pixels);
  }
}

}  // namespace
}  // namespace brevanto
