// Storage moves in the running app: the move centre over the drive manager and the account,
// its sheets' windows, and an unfinished move resumed at launch. Main thread only.
#pragma once

#include "Brevanto/app/AppParts.h"

namespace brevanto {

// First among the background services of a normal start, once the account services exist.
void startMoves(AppParts& parts);

}  // namespace brevanto
