// What an open panel asks of the user: its message, its accept button, where it starts and
// what may be picked. Models hold a `ChooseItems` link and never the toolkit; the app's link is
// QtOpenPanel.h, tests answer with fixed paths. Main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace brevanto {

struct OpenPanelAsk {
  std::string message;
  std::string prompt;           // the accept button; empty: the toolkit's own
  std::filesystem::path start;  // empty: the toolkit's choice
  bool files = true;
  bool folders = false;
  bool several = false;
};

// The picked items, absolute; empty when the user cancelled.
using ChooseItems = std::function<std::vector<std::filesystem::path>(const OpenPanelAsk& ask)>;

}  // namespace brevanto
