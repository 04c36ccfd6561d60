// How the app comes to its windows: where its diagnostics go, the application object that opens
// windows on the desktop it was started in, and the one line it ends with when it cannot open
// any. Called from main before the rest of Qt, on the main thread; the pure parts from any.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QApplication;

namespace brevanto {

// The app's diagnostics and Qt's go to the system log (ident "com.orvane.drive"); with
// `alsoToStandardError` (a person reads it on a terminal), to standard error as well. Once,
// before the application object.
void startDiagnostics(bool alsoToStandardError);

// The application object of a run with windows, on the platform Qt picks (DISPLAY,
// WAYLAND_DISPLAY, XDG_SESSION_TYPE, QT_QPA_PLATFORM). When Qt can start none, the process
// prints windowlessLine() of Qt's reasons on standard error and ends with 1, in place of Qt's
// abort.
std::unique_ptr<QApplication> makeWindowedApplication(int& argc, char** argv);

// The line a start that cannot open a window ends with; `reasons`: Qt's words for each platform
// that failed, in order (none: no display is named at all).
std::string windowlessLine(const std::vector<std::string>& reasons);

// Prints `line` on standard error and puts it in the system log, once.
void sayWindowless(const std::string& line);

// Whether the Wayland compositor at `display` (as WAYLAND_DISPLAY names one: a socket name in
// XDG_RUNTIME_DIR or an absolute path; empty: the default) offers a seat. None when it cannot
// be reached.
std::optional<bool> waylandHasSeat(const std::string& display);

}  // namespace brevanto
