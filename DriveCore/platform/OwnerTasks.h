// Tasks that work for an owner without keeping it alive: they hold it through std::weak_ptr,
// take a strong reference only while they do work, and end once the owner is gone or its
// StopSignal is set. They run on the owner's ThreadTracker, so shutdown waits for them.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "DriveCore/platform/StopSignal.h"
#include "DriveCore/platform/ThreadTracker.h"

namespace drive {

// Runs `body(Owner&)` once on a new tracked thread, when the owner still exists by then.
// Returns false when the tracker is closed and nothing was started.
template <class Owner, class Body>
bool startOwnerTask(ThreadTracker& threads, std::string name, std::weak_ptr<Owner> owner,
                    Body body) {
  return threads.start(std::move(name), [owner = std::move(owner), body = std::move(body)] {
    if (std::shared_ptr<Owner> strong = owner.lock()) body(*strong);
  });
}

// Runs passes on a new tracked thread: each pass locks the owner (the loop ends when it is
// gone), returns at once when `stop` is set, runs `pass(Owner&)`, drops the owner, then
// sleeps `period` on `stop`. The first pass runs at once; passes never overlap; the owner is
// never held while sleeping. stop.wake() starts the next pass early. `pass` returning false
// ends the loop.
template <class Owner, class Pass>
bool startOwnerLoop(ThreadTracker& threads, std::string name, std::weak_ptr<Owner> owner,
                    std::shared_ptr<StopSignal> stop, Clock::Duration period, Pass pass) {
  return threads.start(std::move(name), [owner = std::move(owner), stop = std::move(stop), period,
                                         pass = std::move(pass)] {
    for (;;) {
      {
        std::shared_ptr<Owner> strong = owner.lock();
        if (!strong || stop->stopped()) return;
        if (!pass(*strong)) return;
      }
      if (!stop->sleepFor(period)) return;
    }
  });
}

}  // namespace drive
