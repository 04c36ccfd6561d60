#include "Brevanto/shell/DisplayStart.h"

#include <syslog.h>
#include <wayland-client.h>

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace brevanto {

namespace {

constexpr const char* kIdent = "com.orvane.drive";

void openSystemLog(bool toStandardError) {
  openlog(kIdent, LOG_PID | (toStandardError ? LOG_PERROR : 0), LOG_USER);
}

void toSystemLog(QtMsgType type, const QMessageLogContext&, const QString& message) {
  const int level = type == QtDebugMsg || type == QtInfoMsg ? LOG_DEBUG
                    : type == QtWarningMsg                  ? LOG_WARNING
                                                            : LOG_ERR;
  syslog(level, "%s", message.toUtf8().constData());
}

// What Qt says while the application object is made: kept back, so that a start that fails
// ends with one line of its own, and handed on as usual once the start has succeeded.
struct HeldMessage {
  QtMsgType type;
  QByteArray category, file, function;
  int line;
  QString text;
};
// The start under way, if any; Qt may log from a thread of its own meanwhile.
struct PlatformStart {
  std::mutex lock;
  bool underWay = false;             // guarded by lock
  std::vector<HeldMessage> held;     // guarded by lock
  std::vector<std::string> reasons;  // guarded by lock
};
PlatformStart platformStart;

void duringPlatformStart(QtMsgType type, const QMessageLogContext& context,
                         const QString& message) {
  PlatformStart& start = platformStart;
  std::unique_lock<std::mutex> held(start.lock);
  if (!start.underWay) {
    // Called just as the start ended: the handler before is back in place.
    held.unlock();
    qt_message_output(type, context, message);
    return;
  }
  if (type == QtFatalMsg) {
    // Qt aborts once this returns: its text blames the installation and lists plugins, where
    // the person needs the reason and a status a script can read.
    sayWindowless(windowlessLine(start.reasons));
    std::_Exit(1);
  }
  const char* category = context.category ? context.category : "";
  // Each platform that does not start says why in a warning of the platform's own (its
  // category "qt.qpa..."), or Wayland's in a critical message with none.
  if ((type == QtWarningMsg && std::strncmp(category, "qt.qpa", 6) == 0) || type == QtCriticalMsg) {
    std::string reason = message.section(QLatin1Char('\n'), 0, 0).trimmed().toStdString();
    if (!reason.empty()) start.reasons.push_back(std::move(reason));
  }
  start.held.push_back({type, category, context.file ? context.file : "",
                        context.function ? context.function : "", context.line, message});
}

// Qt's platform order: "-platform NAME" among the arguments, else QT_QPA_PLATFORM (a list
// separated by ";"), else Wayland first when the session says it is one.
bool platformMayBeWayland(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "-platform") == 0) return std::strstr(argv[i + 1], "wayland");
  const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
  if (!chosen.isEmpty()) return chosen.contains("wayland");
  return qgetenv("XDG_SESSION_TYPE") == "wayland";
}

// A compositor without a seat (weston's headless backend, remote and kiosk sessions before a
// client connects) may still offer text input: Qt 6.4's Wayland input context then reads the
// seat that is not there as soon as the first text is laid out, and the app dies at start.
// There the compose input context, which needs no seat and is what Qt falls back to without a
// text-input protocol, is asked for while the application object is made; nothing started
// from the app inherits the choice. A person's own QT_IM_MODULE is left alone.
class ComposeWithoutASeat {
 public:
  ComposeWithoutASeat(int argc, char** argv) {
    // A compositor that hands its socket over (WAYLAND_SOCKET) hands it once: to Qt.
    if (qEnvironmentVariableIsSet("QT_IM_MODULE") || qEnvironmentVariableIsSet("WAYLAND_SOCKET") ||
        !platformMayBeWayland(argc, argv))
      return;
    if (waylandHasSeat(qgetenv("WAYLAND_DISPLAY").toStdString()).value_or(true)) return;
    syslog(LOG_INFO, "the Wayland display has no seat: text input through the compose context");
    set_ = qputenv("QT_IM_MODULE", "compose");
  }
  ~ComposeWithoutASeat() {
    if (set_) qunsetenv("QT_IM_MODULE");
  }
  ComposeWithoutASeat(const ComposeWithoutASeat&) = delete;
  ComposeWithoutASeat& operator=(const ComposeWithoutASeat&) = delete;

 private:
  bool set_ = false;
};

void noticeGlobal(void* seat, wl_registry*, uint32_t, const char* interface, uint32_t) {
  if (std::strcmp(interface, wl_seat_interface.name) == 0) *static_cast<bool*>(seat) = true;
}

void noticeRemoval(void*, wl_registry*, uint32_t) {}

}  // namespace

void startDiagnostics(bool alsoToStandardError) {
  openSystemLog(alsoToStandardError);
  qInstallMessageHandler(toSystemLog);
}

void sayWindowless(const std::string& line) {
  // Once on standard error, also when the log writes there too.
  openSystemLog(false);
  syslog(LOG_ERR, "%s", line.c_str());
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

std::unique_ptr<QApplication> makeWindowedApplication(int& argc, char** argv) {
  ComposeWithoutASeat compose(argc, argv);
  PlatformStart& start = platformStart;
  {
    std::lock_guard<std::mutex> held(start.lock);
    start.underWay = true;
  }
  const QtMessageHandler before = qInstallMessageHandler(duringPlatformStart);
  auto app = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(before);
  std::vector<HeldMessage> said;
  {
    std::lock_guard<std::mutex> held(start.lock);
    start.underWay = false;
    said.swap(start.held);
    start.reasons.clear();
  }
  for (const HeldMessage& message : said) {
    const QMessageLogContext context(message.file.constData(), message.line,
                                     message.function.constData(), message.category.constData());
    qt_message_output(message.type, context, message.text);
  }
  return app;
}

std::string windowlessLine(const std::vector<std::string>& reasons) {
  std::string line = "Brevanto: cannot open a window: ";
  if (reasons.empty())
    return line +
           "no display is named (neither DISPLAY nor WAYLAND_DISPLAY is set); its commands "
           "need none (Brevanto --help)";
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    std::string reason = reasons[i];
    // Qt names a platform it does not have: Wayland's comes in a package of its own.
    constexpr const char* missing = "Could not find the Qt platform plugin \"";
    if (reason.rfind(missing, 0) == 0) {
      const std::size_t from = std::strlen(missing);
      const std::string name = reason.substr(from, reason.find('"', from) - from);
      reason = name == "wayland" || name.rfind("wayland-", 0) == 0
                   ? "Qt's Wayland platform is not installed (the package qt6-wayland)"
                   : "Qt has no platform named \"" + name + "\"";
    } else if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
               !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z')) {
      reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    }
    line += (i == 0 ? "" : "; ") + reason;
  }
  return line;
}

std::optional<bool> waylandHasSeat(const std::string& display) {
  // A socket name is looked for in the runtime folder: without one the library would only
  // complain on standard error.
  if (display.rfind('/', 0) != 0 && qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
    return std::nullopt;
  wl_display* connection = wl_display_connect(display.empty() ? nullptr : display.c_str());
  if (connection == nullptr) return std::nullopt;
  bool seat = false;
  wl_registry* registry = wl_display_get_registry(connection);
  static const wl_registry_listener listener = {noticeGlobal, noticeRemoval};
  wl_registry_add_listener(registry, &listener, &seat);
  // One round trip: the compositor announces every global before it answers.
  const bool answered = wl_display_roundtrip(connection) >= 0;
  wl_registry_destroy(registry);
  wl_display_disconnect(connection);
  if (!answered) return std::nullopt;
  return seat;
}

}  // namespace brevanto
