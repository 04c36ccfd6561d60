// The system notifications the app gives (the Mac's user notifications; freedesktop
// notifications on Linux), behind one seam so the models that decide them are tested with a
// recording fake.
#pragma once

#include <optional>
#include <string>

namespace brevanto {

// One notice: a later one with the same identifier replaces the earlier one on screen.
struct Notice {
  std::string identifier;
  std::string title;
  std::optional<std::string> body;
  friend bool operator==(const Notice&, const Notice&) = default;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows the notice when the desktop lets it; otherwise (no notification service, the user
  // turned notifications off) nothing happens. Never throws, never waits for the desktop.
  virtual void show(const Notice& notice) = 0;
};

}  // namespace brevanto
