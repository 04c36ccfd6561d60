/*
 * Gives each line to the sink if one is set, otherwise to syslog.
 */
#include "Brevanto/tray/TrayLog.h"

#include <syslog.h>

#include <mutex>

namespace brevanto::tray {
namespace {

std::mutex sinkLock;
std::function<void(int, const std::string&)> sinkValue;  // guarded by sinkLock

}  // namespace

void trayLog(int priority, const std::string& line) {
  {
    // The sink runs under this lock, so it must not call trayLog or setTrayLogSink itself.
    std::lock_guard<std::mutex> guard(sinkLock);
    if (sinkValue) {
      sinkValue(priority, line);
      return;
    }
  }
  syslog(priority, "tray: %s", line.c_str());
}

void setTrayLogSink(std::function<void(int, const std::string&)> sink) {
  std::lock_guard<std::mutex> guard(sinkLock);
  sinkValue = std::move(sink);
}

}  // namespace brevanto::tray
