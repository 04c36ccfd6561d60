#include "Brevanto/shell/ShotTable.h"

#include "Brevanto/shell/RecoveryCodeText.h"

namespace brevanto {

const std::vector<std::string>& ShotTable::names() {
  static const std::vector<std::string> list = {"menu-icons", "recovery"};
  return list;
}

const std::string& ShotTable::sampleRecoveryCode() {
  static const std::string code =
      "K7QF-2MXA-9TRD-H4WN-P3ZE-6BJC-8LUV-Q5YS-T2GK-M9XR-A4DF-W7NH-C3PE-R6JB";
  return code;
}

std::string ShotTable::panelState(const PanelFacts& panel) {
  if (!panel.message.empty()) return panel.message;
  if (!panel.hasDrive) return "No drive is set up on this computer.";
  if (panel.mounted) return "Mounted at " + panel.mountPoint;
  return "Not mounted";
}

Shot ShotTable::build(const std::string& name, const PanelFacts& panel) {
  if (name == "menu-icons") return {QStringLiteral("MenuIcons.qml"), {}};
  if (name == "recovery") {
    const std::string& code = sampleRecoveryCode();
    return {QStringLiteral("RecoveryCodeView.qml"),
            {{"code", QString::fromStdString(code)},
             {"drive", QStringLiteral("Brevanto")},
             {"shownCode", QString::fromStdString(RecoveryCodeText::shown(code))}}};
  }
  return {QStringLiteral("Panel.qml"),
          {{"title", QString::fromStdString(panel.driveName)},
           {"state", QString::fromStdString(panelState(panel))}},
          false};
}

}  // namespace brevanto
