// The tray's run loop over Qt: main-queue actions through the event loop of `context`'s
// thread, the store's serial queue and the tasks on thread pools of their own, whose results
// come back through post(). Owned by the app's tray; waits for running work when it goes.
#pragma once

#include <QObject>
#include <QThreadPool>

#include "Brevanto/tray/TrayRunLoop.h"

namespace brevanto::tray {

class QtTrayRunLoop : public TrayRunLoop {
 public:
  QtTrayRunLoop();
  ~QtTrayRunLoop() override;

  double now() const override;
  void post(std::function<void()> action) override;
  void after(double seconds, std::function<void()> action) override;
  std::shared_ptr<Timer> every(double seconds, std::function<void()> action) override;
  void serial(std::function<void()> work) override;
  void task(std::function<void()> work) override;

 private:
  QObject context_;  // lives on the main thread; queued actions die with it
  QThreadPool serial_;
  QThreadPool tasks_;
};

}  // namespace brevanto::tray
