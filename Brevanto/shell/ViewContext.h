// What every view reads besides its own model: the look (dark or light), whether motion is to
// be reduced, whether this is a command run (a render), and whether the view shows samples.
// With reduced motion or in a command run, every entrance and looping animation stands at its
// final state from the first frame (`still`). A plain value; the QML adapter publishes it.
#pragma once

namespace brevanto {

struct ViewContext {
  bool dark = false;
  bool reduceMotion = false;
  bool commandRun = false;
  bool sample = false;

  bool still() const { return reduceMotion || commandRun; }
  friend bool operator==(const ViewContext&, const ViewContext&) = default;
};

}  // namespace brevanto
