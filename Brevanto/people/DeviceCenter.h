// The approving side of device approval, on every computer that holds a drive on the
// signed-in account's storage: looks for asks of new devices (3 s after start, then every
// 3 s while one waits and every 60 s otherwise, and at once when the app becomes active),
// announces a new one with the panel and a notification, checks the six digits the person
// types against the code the new device shows, and sends the sealed pass with the drive's
// recovery code. Three wrong codes refuse the ask. Confined to the main thread: the server
// calls run on threads of its own and their results come back through `post`.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "DriveCore/common/SecretBytes.h"
#include "DriveCore/people/DeviceDoor.h"

namespace brevanto {

class DeviceCenter {
 public:
  // How the last ask ended without being allowed.
  struct Ended {
    enum class Kind { refused, ranOut };
    Kind kind = Kind::ranOut;
    std::string name;  // the device's, for `refused`
    friend bool operator==(const Ended&, const Ended&) = default;
  };

  struct Hooks {
    // Runs a task on the main thread after the current one.
    std::function<void(std::function<void()>)> post;
    // (Re)arms the one-shot timer of the next look; when it fires the owner calls lookNow().
    std::function<void(double seconds)> schedule;
    // The session token when this computer's drive is on the signed-in account's storage
    // (and of that account); none otherwise: such a drive takes no part in device approval.
    std::function<std::optional<drive::SecretString>()> accountToken;
    // The drive's recovery code and volume name; throws when they cannot be had.
    std::function<drive::DevicePass()> pass;
    // Brings the panel up (without taking focus from what the person is doing).
    std::function<void()> showPanel;
    // Posts a notification: identifier, title, body.
    std::function<void(const std::string&, const std::string&, const std::string&)> notify;
    // Told after any field changed.
    std::function<void()> changed;
    std::string appDisplayName = "Brevanto";
    // Where the door keeps the ids of the asks this computer answered (empty: memory only).
    std::string answeredFile;
  };

  static constexpr const char* notConnected =
      "It could not be allowed. Check the internet connection and try again.";
  static constexpr double soon = 3.0;
  static constexpr double later = 60.0;
  static constexpr int tries = 3;

  DeviceCenter(drive::PeopleClient client, Hooks hooks);
  // A sample for pictures: never talks to the server; allow() with the right code only sets
  // `allowed`.
  static std::unique_ptr<DeviceCenter> sample();
  ~DeviceCenter();
  DeviceCenter(const DeviceCenter&) = delete;
  DeviceCenter& operator=(const DeviceCenter&) = delete;

  // --- What the views read (and the sample fills directly).
  std::optional<drive::DeviceAsk> asking;
  std::optional<std::string> problem;
  std::optional<std::string> allowed;
  std::optional<Ended> ended;
  bool visible = false;
  bool working = false;
  std::string typed;
  int misses = 0;
  bool wrong = false;

  // Begins the looks (first one 3 s later); once per run.
  void start();
  // A look unless one is in flight (also on the app's becoming active).
  void lookNow();
  // Puts an ask on screen, or handles the disappearance of the one on screen.
  void show(const std::optional<drive::DeviceAsk>& ask);
  // The setter of the code field: the first six ASCII digits of the text.
  void update(const std::string& text);
  bool canAllow() const;
  void allow();
  // Refuses the ask on this computer and tells the server.
  void refuse(const drive::DeviceAsk& ask);
  // "Done" and "OK": clear the end states.
  void dismiss();
  // Six ASCII digits each, compared in all six positions.
  static bool codesMatch(const std::string& typed, const std::string& shown);

 private:
  struct Shared;
  void changed();
  void looked(const std::vector<drive::DeviceAsk>& asks);

  Hooks hooks_;
  bool isSample_ = false;
  bool started_ = false;
  bool looking_ = false;
  std::set<std::string> told_;
  std::set<std::string> refused_;
  // The door and the threads that use it outlive this object while a call is in flight.
  std::shared_ptr<Shared> shared_;
};

}  // namespace brevanto
