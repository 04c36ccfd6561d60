#include "FinderExtension/GioOpener.h"

#include <gio/gio.h>
#include <syslog.h>

#ifdef GLIMMARK_LOAD_GIO_LATE
#include <dlfcn.h>
#endif

namespace glimmark {

namespace {

void logFailure(const char* reason) {
  // The URL names a file of the user's: only the reason is logged.
  syslog(LOG_WARNING, "the app could not be asked: %s", reason);
}

}  // namespace

#ifdef GLIMMARK_LOAD_GIO_LATE
// The command line loads GIO only when it opens a URL: a badge run over many files starts the
// program once per batch, and GLib's start-up would weigh on each.
bool openWithDesktop(const std::string& url) {
  static void* gio = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (gio == nullptr) {
    logFailure("GIO cannot be loaded");
    return false;
  }
  const auto launch = reinterpret_cast<decltype(&g_app_info_launch_default_for_uri)>(
      dlsym(gio, "g_app_info_launch_default_for_uri"));
  const auto freeError = reinterpret_cast<decltype(&g_error_free)>(dlsym(gio, "g_error_free"));
  if (launch == nullptr || freeError == nullptr) {
    logFailure("GIO lacks what opens a URL");
    return false;
  }
  GError* error = nullptr;
  const bool opened = launch(url.c_str(), nullptr, &error);
  if (!opened) logFailure(error != nullptr ? error->message : "");
  if (error != nullptr) freeError(error);
  return opened;
}
#else
bool openWithDesktop(const std::string& url) {
  GError* error = nullptr;
  const gboolean opened = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
  if (!opened) logFailure(error != nullptr ? error->message : "");
  g_clear_error(&error);
  return opened;
}
#endif

}  // namespace glimmark
