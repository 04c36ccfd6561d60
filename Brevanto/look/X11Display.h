// The X display the app runs on, as the look and the tray icon ask it: Qt's own connection,
// the screen DISPLAY names and atoms by name. Main thread only.
#pragma once

#include <xcb/xcb.h>

#include <string>

namespace brevanto::x11 {

// Qt's connection to the X server; null off X11.
xcb_connection_t* connection();

// The screen of the X display the app was started on: DISPLAY's ":N.S", 0 without ".S".
int screenNumber();

// The atom of `name`; with `make` false, XCB_ATOM_NONE while nobody ever named it.
xcb_atom_t atom(xcb_connection_t* connection, const std::string& name, bool make);

}  // namespace brevanto::x11
