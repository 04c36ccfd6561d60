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
  refused_.reset();
  if (shortcut == SearchShortcut::off) return true;
  if (!grabber_.available()) return false;
  registered_ = grabber_.grab(shortcut);
  if (registered_) return true;
  refused_ = shortcut;
  return false;
}

std::optional<SearchShortcut> Hotkey::offer() {
  if (!refused_ || registered_) return std::nullopt;
  // Only a grab tells whether a combination is free: each other one is taken for a moment
  // and let go at once, so nothing stays registered.
  for (SearchShortcut other : allShortcuts()) {
    if (other == *refused_ || other == SearchShortcut::off || !grabber_.grab(other)) continue;
    grabber_.release();
    return other;
  }
  return std::nullopt;
}

}  // namespace brevanto::mainwindow
