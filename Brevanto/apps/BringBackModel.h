// What the bring-back panel shows, read from the apps controller each time it changes: the
// waiting, coming-back and failed looks. A value; main thread.
#pragma once

#include <cstdint>
#include <string>

namespace brevanto {

class AppsCenter;

struct BringBackModel {
  bool hasApp = false;      // false: the "app.dashed" placeholder instead of the app's icon
  std::string appPath;      // whose icon is shown (the stand-in's while it comes back)
  std::string title;        // "Bringing back …", or "Could not bring back …" after a failure
  bool failed = false;      // the problem text instead of the bar and the byte line
  std::string problem;
  double value = 0;         // the bar, clamped to its total by the view
  double total = 1;
  std::string byteLine;
  std::string button;       // "Cancel", or "Close" after a failure

  static BringBackModel of(const AppsCenter& center);
};

}  // namespace brevanto
