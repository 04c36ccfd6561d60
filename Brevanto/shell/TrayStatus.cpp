/*
 * Turns the drive's last error into text for the tray; an unset or empty error counts as no
 * problem, leaving the name alone.
 */
#include "Brevanto/shell/TrayStatus.h"

namespace brevanto {

std::optional<std::string> trayProblemText(const drive::DriveStatus& status) {
  if (!status.lastError || status.lastError->empty()) return std::nullopt;
  return status.lastError;
}

std::string trayToolTip(const std::string& name, const drive::DriveStatus& status) {
  const std::optional<std::string> problem = trayProblemText(status);
  return problem ? name + "\n" + *problem : name;
}

}  // namespace brevanto
