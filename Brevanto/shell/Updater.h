// Runs update checks off the main thread and reports on it: at start (in a normal run, when
// checking automatically is on), then once a day, and whenever the user asks. Owns the thread
// of the check under way and joins it on destruction. Main thread only.
#pragma once

#include <QObject>
#include <QTimer>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Brevanto/shell/UpdateCheck.h"

namespace drive {
class Clock;
class HttpClient;
}  // namespace drive

namespace brevanto {

class Updater : public QObject {
  Q_OBJECT

 public:
  Updater(std::shared_ptr<drive::HttpClient> client, std::shared_ptr<drive::Clock> clock,
          UpdateSettings settings, std::string currentVersion);
  ~Updater() override;

  // Starts the automatic checks; nothing in a command run. Once.
  void start(bool commandRun);
  // A check the user asked for; starts the updater first if needed. Ignored while a check runs.
  void checkNow();
  bool started() const { return started_; }
  // The settings' status line now: when the last check did not get through, its reason first.
  std::string statusText() const;

 signals:
  void checked(int outcome, const QString& text);

 private:
  void finish(UpdateCheck::Result result);

  std::shared_ptr<drive::HttpClient> client_;
  std::shared_ptr<drive::Clock> clock_;
  std::unique_ptr<UpdateCheck> check_;
  std::thread worker_;
  bool running_ = false;
  // The last check that got through, as the main thread knows it.
  std::optional<std::int64_t> lastChecked_;
  // Why the last check did not get through; empty after one that did.
  std::string lastProblem_;
  bool started_ = false;
  QTimer daily_;
};

}  // namespace brevanto
