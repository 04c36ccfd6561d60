/*
 * Opens windows by identifier through a WindowHost: open() looks up the description with spec(),
 * has the host create the window when none exists, and then raises it.
 */
#include "Brevanto/shell/WindowRegistry.h"

namespace brevanto {

std::vector<WindowSpec> WindowRegistry::appWindows(const std::string& displayName) {
  return {
      {"setup", "Set Up " + displayName, "setup/SetupView.qml", 0, 0, 0, kSmallestHeight},
      {"main", displayName, "MainWindow.qml", 1100, 690, kSmallestWidth, kSmallestHeight, true},
      {"settings", displayName + " Settings", "settings/SettingsWindow.qml", 0, 0, 0,
       kSmallestHeight},
      {"recovery", "Recovery Code", "RecoveryCodeView.qml", 0, 0, 0, kSmallestHeight},
  };
}

std::optional<std::string> WindowRegistry::windowForRequest(const std::string& name) {
  if (name == "com.orvane.drive.showMainWindow") return "main";
  if (name == "com.orvane.drive.showSettings") return "settings";
  if (name == "AccountWantsSignIn") return "setup";
  return std::nullopt;
}

WindowRegistry::WindowRegistry(WindowHost& host, std::vector<WindowSpec> specs) : host_(host) {
  for (auto& spec : specs) {
    // The identifier is copied out first because spec is moved from in the emplace call. A
    // repeated identifier keeps its first description, since emplace does not replace.
    const std::string id = spec.id;
    specs_.emplace(id, std::move(spec));
  }
}

const WindowSpec* WindowRegistry::spec(const std::string& id) const {
  const auto found = specs_.find(id);
  return found == specs_.end() ? nullptr : &found->second;
}

bool WindowRegistry::open(const std::string& id) {
  const WindowSpec* found = spec(id);
  if (found == nullptr) return false;
  // A failed create ends here, so raise() is not called for a window that does not exist.
  if (!host_.exists(id) && !host_.create(*found)) return false;
  host_.raise(id);
  return true;
}

}  // namespace brevanto
