#include "FinderExtension/GioOpener.h"

#include <gio/gio.h>
#include <syslog.h>

namespace glimmark {

bool openWithDesktop(const std::string& url) {
  GError* error = nullptr;
  const gboolean opened = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
  if (!opened) {
    // The URL names a file of the user's: only the reason is logged.
    syslog(LOG_WARNING, "the app could not be asked: %s", error != nullptr ? error->message : "");
    g_clear_error(&error);
  }
  return opened;
}

}  // namespace glimmark
