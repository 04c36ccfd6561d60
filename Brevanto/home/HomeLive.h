// What the home page and the main window's sidebar read of the app's live controllers: the
// free-up model's figures and moves, the sharing and people controllers' shares for the shares
// card, and the counts behind the sidebar's badges. A controller the app has not made (a
// command run, no desktop) is passed as none and its card or badge is left out. Main thread.
#pragma once

#include "Brevanto/home/HomeModel.h"
#include "Brevanto/mainwindow/MainWindowModel.h"

namespace brevanto {
class PeopleCenter;
class SpaceModel;
namespace sharing {
class ShareCenter;
}
namespace search {
class RulesCenter;
class SuggestCenter;
}  // namespace search
}  // namespace brevanto

namespace brevanto::home {

SpaceFacts spaceFacts(const SpaceModel& model);
// The shares card's facts; without a people controller nothing is received, asked or pending
// and people are named by their addresses. The facts read `people` until they are used.
ShareFacts shareFacts(const sharing::ShareCenter& shares, const PeopleCenter* people);

}  // namespace brevanto::home

namespace brevanto::mainwindow {

// The badges' counts: every share record, every offload record, the ideas, and the moves the
// rules keep waiting. A missing controller leaves its count (and badge) out.
struct LiveControllers {
  const sharing::ShareCenter* shares = nullptr;
  const SpaceModel* space = nullptr;
  const search::SuggestCenter* ideas = nullptr;
  const search::RulesCenter* rules = nullptr;
};
void fillCounts(MainWindowFacts& facts, const LiveControllers& controllers);

}  // namespace brevanto::mainwindow
