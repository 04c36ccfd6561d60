#include "Brevanto/mainwindow/Hotkey.h"

namespace brevanto::mainwindow {

Hotkey::Hotkey(KeyGrabber& grabber, std::function<void(std::function<void()>)> post)
    : grabber_(grabber), post_(std::move(post)) {
  // The action is read at the press, so a later `action` is the one that runs; it never runs
  // inside the desktop's event dispatch.
  grabber_.pressed = [this] {
    post_([this] {
      if (action) action();
    });
  };
}

bool Hotkey::registerShortcut(SearchShortcut shortcut) {
  if (registered_) {
    grabber_.release();
    registered_ = false;
  }
  if (shortcut == SearchShortcut::off) return true;
  if (!grabber_.available()) return false;
  registered_ = grabber_.grab(shortcut);
  return registered_;
}

}  // namespace brevanto::mainwindow
