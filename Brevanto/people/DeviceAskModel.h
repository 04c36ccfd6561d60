// A new computer's side of asking the user's other computers for the drive's key: opens the
// ask on the people server, checks it every 2 seconds, publishes the step the ask view shows
// and hands the pass that arrives to its owner, which opens the drive. Owned by first-run
// setup (one per set-up window) and by the screen renderer (a fixed step, never started).
// Confined to the main thread: server calls run on threads of its own and their results
// come back through `post`. A running ask keeps the model's state alive until it ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "DriveCore/common/SecretBytes.h"
#include "DriveCore/people/DeviceDoor.h"

namespace brevanto {

class DeviceAskModel {
 public:
  struct Step {
    enum class Kind { code, failed, waiting, opening, denied, gone };
    Kind kind = Kind::waiting;
    std::string text;  // the code, or the failure's message
    static Step of(Kind kind, std::string text = {}) { return Step{kind, std::move(text)}; }
    friend bool operator==(const Step&, const Step&) = default;
  };

  // Opens the drive with the pass and then calls `done` on the main thread: none when the
  // drive was opened, else the message to show.
  using Done = std::function<void(std::optional<std::string>)>;
  using Open = std::function<void(const drive::DevicePass& pass, Done done)>;

  struct Hooks {
    // Runs a task on the main thread after the current one.
    std::function<void(std::function<void()>)> post;
    // The signed-in account's session token, read under the session's lock.
    std::function<std::optional<drive::SecretString>()> token;
    // This computer's name as the system gives it; none when it gives none.
    std::function<std::optional<std::string>()> hostName;
    // Told after the step changed.
    std::function<void()> changed;
    std::chrono::milliseconds interval{2000};
  };

  static constexpr const char* notSignedIn = "This computer is no longer signed in.";
  static constexpr const char* noConnection =
      "Your other devices could not be asked. Check the internet connection and try again.";
  static constexpr const char* unnamedComputer = "A computer";

  DeviceAskModel(drive::PeopleClient client, Hooks hooks);
  // A model that shows `step` and never talks to the server (previews, the screen renderer).
  explicit DeviceAskModel(Step step);
  // Releasing the model cancels nothing: a running ask ends at its own outcome.
  ~DeviceAskModel();
  DeviceAskModel(const DeviceAskModel&) = delete;
  DeviceAskModel& operator=(const DeviceAskModel&) = delete;

  const Step& step() const;
  // The ask open on the server, if any (for tests and the owner's logs).
  bool hasOpenAsk() const;

  // Cancels a running ask (withdrawing it), then asks anew.
  void start(Open open);
  // Ends the running ask quietly and withdraws its open ask when a token is at hand; the
  // step stays as it is.
  void cancel();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace brevanto
