// What the panel reads of the drop store and does with it: the drops whose originals wait for
// the keep-or-remove choice, and the two answers. The store is made after the panel in the
// app's start (and not at all without a desktop), so it is asked for at each use; none leaves
// the originals out and the buttons idle. Main thread.
#pragma once

#include <functional>
#include <vector>

#include "Brevanto/panel/PanelAdapter.h"

namespace brevanto::tray {
class DropStore;
}

namespace brevanto::panel {

// The waiting originals in the store's order.
std::vector<WaitingDrop> waitingDrops(const tray::DropStore& store);
// Keep and Remove over the store given by `store`; Remove's problem text, when the store
// leaves items behind, goes to the panel's callback (the manager's message line).
void linkDropStore(PanelLinks& links, std::function<tray::DropStore*()> store);

}  // namespace brevanto::panel
