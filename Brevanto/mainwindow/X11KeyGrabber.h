// Grabs the search shortcut on the X11 desktop: a passive grab of the space key on the root
// window with the shortcut's modifiers, also with Num Lock and Caps Lock on, and a native event
// filter that sees its presses. Unavailable on any other platform, and under a Wayland session
// even through XWayland (a grab there works only while our window has the focus). Main thread
// only; needs the application object.
#pragma once

#include <QAbstractNativeEventFilter>
#include <cstdint>

#include "Brevanto/mainwindow/Hotkey.h"

namespace brevanto::mainwindow {

class X11KeyGrabber : public KeyGrabber, public QAbstractNativeEventFilter {
 public:
  X11KeyGrabber();
  ~X11KeyGrabber() override;

  bool available() const override;
  bool grab(SearchShortcut shortcut) override;
  void release() override;
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 private:
  void ungrabAll();
  std::uint8_t keycode_ = 0;
  std::uint16_t modifiers_ = 0;
  bool grabbed_ = false;
};

}  // namespace brevanto::mainwindow
