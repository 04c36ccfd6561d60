// The drop tray's lines in the system log (category "tray" of the app's ident). Tests may
// catch the lines instead. Any thread.
#pragma once

#include <functional>
#include <string>

namespace brevanto::tray {

// `priority` is a syslog level (LOG_INFO, LOG_ERR).
void trayLog(int priority, const std::string& line);
// Sends the lines to `sink` instead of the system log; an empty one restores the log.
void setTrayLogSink(std::function<void(int priority, const std::string& line)> sink);

}  // namespace brevanto::tray
