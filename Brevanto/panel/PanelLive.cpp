/*
 * Connects the panel to the drop store: one function copies the waiting drops into plain rows, the
 * other fills the keep and remove links, which fetch the store at each click and do not hold on to
 * it.
 */
#include "Brevanto/panel/PanelLive.h"

#include "Brevanto/tray/DropStore.h"

namespace brevanto::panel {

std::vector<WaitingDrop> waitingDrops(const tray::DropStore& store) {
  std::vector<WaitingDrop> waiting;
  for (const tray::DropRecord& record : store.waitingForDecision())
    waiting.push_back({record.id, record.label, record.bytes});
  return waiting;
}

void linkDropStore(PanelLinks& links, std::function<tray::DropStore*()> store) {
  links.keepOriginal = [store](const std::string& id) {
    if (tray::DropStore* drops = store()) drops->keep(id);
  };
  links.removeOriginals = [store](const std::string& id,
                                  std::function<void(const std::optional<std::string>&)> done) {
    tray::DropStore* drops = store();
    // The callback is still answered, with no problem, so a caller waiting for it is not left
    // hanging.
    if (drops == nullptr) return done(std::nullopt);
    // The freed bytes are not shown here; only a problem reaches the user.
    drops->removeOriginals(id, [done = std::move(done)](std::uint64_t, std::optional<std::string> problem) {
      done(problem);
    });
  };
}

}  // namespace brevanto::panel
