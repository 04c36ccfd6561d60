// A second launch's hand-off, run on another thread while this thread serves the first.
#pragma once

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Brevanto/shell/SingleInstance.h"

namespace testing_shell {

// The caller's instance listens on `path` and serves from this thread's event loop, after
// `busyFor` in which the loop serves nothing (an app starting, or on a loaded machine); the loop
// runs until the hand-off (waiting `timeoutMs` to connect) returns, which is its result.
inline bool handOffWhileServing(const std::string& path, std::vector<std::string> arguments,
                                std::chrono::milliseconds busyFor = {}, int timeoutMs = 3000) {
  QEventLoop loop;
  auto second = std::async(std::launch::async, [&] {
    return brevanto::SingleInstance(path).handOff(arguments, timeoutMs);
  });
  std::this_thread::sleep_for(busyFor);
  // A guard against a hang, not a wait for timing: the loop ends when the hand-off returns.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (second.wait_for(std::chrono::seconds(0)) == std::future_status::ready) loop.quit();
  });
  poll.start(5);
  QTimer::singleShot(20000, &loop, &QEventLoop::quit);
  loop.exec();
  return second.get();
}

}  // namespace testing_shell
