// The one system-wide hot key of the app: it makes the chosen search shortcut the only one
// registered and runs `action` on a later turn of the main loop when it is pressed. The
// desktop's part (grabbing keys) sits behind KeyGrabber. One instance for the process; main
// thread only.
#pragma once

#include <functional>
#include <optional>

#include "Brevanto/mainwindow/SearchShortcut.h"

namespace brevanto::mainwindow {

class KeyGrabber {
 public:
  virtual ~KeyGrabber() = default;
  // False where no key can be grabbed (under Wayland, or without a display).
  virtual bool available() const = 0;
  // Grabs the combination on the whole desktop; false when another program holds it (then
  // nothing of it stays grabbed).
  virtual bool grab(SearchShortcut shortcut) = 0;
  virtual void release() = 0;
  // Called with each press of the grabbed combination.
  std::function<void()> pressed;
};

class Hotkey {
 public:
  // `post` runs a task on a later turn of the main loop.
  Hotkey(KeyGrabber& grabber, std::function<void(std::function<void()>)> post);

  // What a press does; nothing until set.
  std::function<void()> action = [] {};

  // Drops the registered combination, then registers `shortcut`: true for `off` or when it
  // was grabbed; false when it is refused or the desktop has no grabbing (no key is left
  // registered then). A refused combination is kept for whoever tells the person.
  bool registerShortcut(SearchShortcut shortcut);
  bool registered() const { return registered_; }
  bool available() const { return grabber_.available(); }
  // The combination another program held at the last registration; none after any other
  // outcome (registered, off, or a desktop without grabbing).
  std::optional<SearchShortcut> refused() const { return refused_; }
  // A combination that is free now, while `refused` stands (tried as it is asked: the
  // desktop's windows, whose frames may hold keys, come and go); none when all are held.
  std::optional<SearchShortcut> offer();

 private:
  KeyGrabber& grabber_;
  std::function<void(std::function<void()>)> post_;
  bool registered_ = false;
  std::optional<SearchShortcut> refused_;
};

}  // namespace brevanto::mainwindow
