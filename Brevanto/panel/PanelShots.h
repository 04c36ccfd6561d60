// The tray panel's shots for the screen renderer: fixed sample states (normal, signed out,
// full, uploading, not set up) and the live panel drawn from what the launch knows. Main thread.
#pragma once

#include <QVariantMap>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Brevanto/panel/PanelModel.h"

namespace brevanto::panel {

struct PanelShot {
  QVariantMap properties;      // for PanelView.qml
  std::shared_ptr<void> keep;  // the adapter the properties point to
};

// The shot names, in the table's order.
const std::vector<std::string>& panelShotNames();
// The sample state of a shot name; none for another name.
std::optional<PanelState> samplePanelState(const std::string& name);
// The panel over a fixed state.
PanelShot panelShot(const PanelState& state);

}  // namespace brevanto::panel
