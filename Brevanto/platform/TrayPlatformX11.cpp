#include "Brevanto/platform/TrayPlatformX11.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Brevanto/look/MenuIcon.h"

namespace brevanto {
namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
  const xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return value;
}

// A desktop where no program sees another's drag.
class UnavailablePlatform : public TrayPlatform {
 public:
  UnavailablePlatform(std::string why, std::function<std::optional<TrayRect>()> icon)
      : why_(std::move(why)), icon_(std::move(icon)) {}
  std::optional<std::string> unavailableReason() override { return why_; }
  bool start(Events) override { return false; }
  long dragChangeCount() override { return 0; }
  bool dragHasFiles() override { return false; }
  void dragFiles(std::function<void(std::vector<std::string>)> then) override { then({}); }
  std::pair<double, double> pointer() override { return {0, 0}; }
  std::vector<TrayScreen> screens() override {
    std::vector<TrayScreen> list;
    for (QScreen* screen : QGuiApplication::screens()) {
      const QRect f = screen->geometry(), a = screen->availableGeometry();
      list.push_back({{double(f.x()), double(f.y()), double(f.width()), double(f.height())},
                      {double(a.x()), double(a.y()), double(a.width()), double(a.height())}});
    }
    return list;
  }
  std::optional<TrayRect> trayIconGeometry() override { return icon_ ? icon_() : std::nullopt; }
  bool barIsDark() override { return MenuIcon::statusBarIsDark(); }

 private:
  std::string why_;
  std::function<std::optional<TrayRect>()> icon_;
};

// The paths of the file:// lines of a text/uri-list (%-escapes decoded); other lines skipped.
std::vector<std::string> filePaths(const std::string& text) {
  std::vector<std::string> files;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("file:///", 0) == 0) {
      std::string path;
      for (std::size_t i = 7; i < line.size(); ++i) {
        if (line[i] == '%' && i + 2 < line.size()) {
          path += static_cast<char>(std::strtol(line.substr(i + 1, 2).c_str(), nullptr, 16));
          i += 2;
        } else {
          path += line[i];
        }
      }
      files.push_back(path);
    }
    start = end + 1;
  }
  return files;
}

// The text the selection's answer left in `property` of `window` (deleted as it is read).
std::string takeProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  auto reply = xcb_get_property_reply(
      c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr);
  if (!reply) return {};
  std::string text(static_cast<const char*>(xcb_get_property_value(reply)),
                   static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  std::free(reply);
  return text;
}

// Why only: the way into the tray that is left depends on whether a tray icon shows, which
// the settings say beside it.
constexpr const char* kWayland = "This desktop does not let the app see drags in other programs.";
constexpr const char* kNoExtensions =
    "The X server lacks what the tray needs to see drags (XInput 2.1 and XFixes).";

}  // namespace

struct TrayPlatformX11::X {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  xcb_window_t helper = 0;  // receives the converted selection
  std::uint8_t xinputOpcode = 0;
  std::uint8_t xfixesEvent = 0;
  bool ready = false;
  xcb_atom_t xdndSelection = 0, xdndTypeList = 0, uriList = 0, property = 0, offerProperty = 0;
  xcb_window_t owner = 0;
  // A drag's source hands its data only to a request that carries a time it knows: the time
  // it took the selection, or (Qt) that of its latest position message, which is the time of
  // the pointer event it followed. A request at the current time looks like a stranger's. So
  // a refused question is asked again at the next pointer move, with that move's time, a few
  // times while the button is held.
  xcb_timestamp_t ownerTime = XCB_CURRENT_TIME;
  xcb_timestamp_t eventTime = XCB_CURRENT_TIME;  // of the latest raw pointer event
  static constexpr int kTries = 8;
  // The new drag's file list was asked for, to learn its offer: in flight, or waiting for the
  // next move to be asked again.
  bool probing = false, probeAgain = false;
  int probeTries = 0;
  bool filesAgain = false;  // the question for the dragged files waits for the next move
  int filesTries = 0;

  void ask(xcb_atom_t into, xcb_timestamp_t time) {
    xcb_convert_selection(c, helper, xdndSelection, uriList, into, time);
    xcb_flush(c);
  }
};

TrayPlatformX11::TrayPlatformX11(std::function<std::optional<TrayRect>()> iconGeometry)
    : x_(std::make_unique<X>()), iconGeometry_(std::move(iconGeometry)) {
  auto* native = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!native) return;
  X& x = *x_;
  // A connection of our own: Qt selects input events on the root window for its own needs and
  // would replace this selection; ours stays as made.
  x.c = xcb_connect(nullptr, nullptr);
  if (!x.c || xcb_connection_has_error(x.c)) {
    if (x.c) xcb_disconnect(x.c);
    x.c = nullptr;
    return;
  }
  x.root = xcb_setup_roots_iterator(xcb_get_setup(x.c)).data->root;
  const xcb_query_extension_reply_t* xi = xcb_get_extension_data(x.c, &xcb_input_id);
  const xcb_query_extension_reply_t* xf = xcb_get_extension_data(x.c, &xcb_xfixes_id);
  if (!xi || !xi->present || !xf || !xf->present) return;
  // A lower version than Qt announced on this connection is refused: ask for the highest.
  auto version = xcb_input_xi_query_version_reply(x.c, xcb_input_xi_query_version(x.c, 2, 4), nullptr);
  const bool xi21 = version && (version->major_version > 2 ||
                                (version->major_version == 2 && version->minor_version >= 1));
  std::free(version);
  auto fixes = xcb_xfixes_query_version_reply(x.c, xcb_xfixes_query_version(x.c, 5, 0), nullptr);
  std::free(fixes);
  if (!xi21) return;
  x.xinputOpcode = xi->major_opcode;
  x.xfixesEvent = xf->first_event;
  x.xdndSelection = atom(x.c, "XdndSelection");
  x.xdndTypeList = atom(x.c, "XdndTypeList");
  x.uriList = atom(x.c, "text/uri-list");
  x.property = atom(x.c, "BREVANTO_TRAY_DRAG");
  x.offerProperty = atom(x.c, "BREVANTO_TRAY_OFFER");
  x.ready = true;
}

TrayPlatformX11::~TrayPlatformX11() {
  notifier_.reset();
  if (x_->c) xcb_disconnect(x_->c);
}

std::optional<std::string> TrayPlatformX11::unavailableReason() {
  if (!x_->c) return std::string(kWayland);
  if (!x_->ready) return std::string(kNoExtensions);
  return std::nullopt;
}

bool TrayPlatformX11::start(Events events) {
  if (!x_->ready) return false;
  X& x = *x_;
  events_ = std::move(events);
  struct {
    xcb_input_event_mask_t head;
    std::uint32_t mask;
  } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
         XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE |
             XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
  xcb_input_xi_select_events(x.c, x.root, 1, &mask.head);
  xcb_xfixes_select_selection_input(x.c, x.root, x.xdndSelection,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
  x.helper = xcb_generate_id(x.c);
  xcb_create_window(x.c, XCB_COPY_FROM_PARENT, x.helper, x.root, -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_flush(x.c);
  notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(x.c), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readEvents(); });
  // A reply waited for outside the event loop reads the socket too, and may leave events in
  // xcb's queue where the notifier no longer sees them: such a wait empties the queue next.
  drain_.setSingleShot(true);
  drain_.setInterval(0);
  QObject::connect(&drain_, &QTimer::timeout, [this] { readEvents(); });
  readEvents();
  return true;
}

void TrayPlatformX11::readEvents() {
  while (xcb_generic_event_t* event = xcb_poll_for_event(x_->c)) {
    nativeEventFilter("xcb_generic_event_t", event, nullptr);
    std::free(event);
  }
}

bool TrayPlatformX11::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t") return false;
  X& x = *x_;
  auto* event = static_cast<xcb_generic_event_t*>(message);
  const std::uint8_t type = event->response_type & 0x7F;
  if (type == XCB_GE_GENERIC) {
    auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
    if (generic->extension != x.xinputOpcode) return false;
    // The raw events share their layout up to the time.
    x.eventTime = reinterpret_cast<xcb_input_raw_button_press_event_t*>(event)->time;
    if (generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
      auto* raw = reinterpret_cast<xcb_input_raw_button_press_event_t*>(event);
      if (raw->detail == 1) {
        leftHeld_ = true;
        if (events_.mouseDown) events_.mouseDown();
      }
    } else if (generic->event_type == XCB_INPUT_RAW_BUTTON_RELEASE) {
      auto* raw = reinterpret_cast<xcb_input_raw_button_release_event_t*>(event);
      if (raw->detail == 1) {
        leftHeld_ = false;
        // Questions still refused get no more tries: the drag is over.
        if (x.probeAgain) {
          x.probeAgain = false;
          offerKnown(false);
        }
        if (x.filesAgain) {
          x.filesAgain = false;
          answerFiles({});
        }
        if (events_.mouseUp) events_.mouseUp();
      }
    } else if (generic->event_type == XCB_INPUT_RAW_MOTION) {
      if (x.probeAgain) {
        x.probeAgain = false;
        x.probing = true;
        x.ask(x.offerProperty, x.eventTime);
      }
      if (x.filesAgain) {
        x.filesAgain = false;
        x.ask(x.property, x.eventTime);
      }
      if (leftHeld_) {
        if (events_.dragMoved) events_.dragMoved();
      } else if (events_.mouseMoved) {
        events_.mouseMoved();
      }
    }
    return false;
  }
  if (type == x.xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY) {
    auto* notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
    if (notify->selection == x.xdndSelection && notify->owner != XCB_WINDOW_NONE) {
      x.owner = notify->owner;
      x.ownerTime = notify->selection_timestamp;
      // The count moves once the new drag's offer is known: from the source's type list, or,
      // for a source with at most three types (which by the protocol sets none, and need not
      // answer TARGETS on the drag's selection), from whether it gives a list of files.
      auto reply = xcb_get_property_reply(
          x.c, xcb_get_property(x.c, 0, x.owner, x.xdndTypeList, XCB_ATOM_ATOM, 0, 256), nullptr);
      if (reply && reply->type == XCB_ATOM_ATOM) {
        hasFiles_ = false;
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / static_cast<int>(sizeof(xcb_atom_t));
        for (int i = 0; i < count; ++i)
          if (atoms[i] == x.uriList) hasFiles_ = true;
        x.probing = x.probeAgain = false;
        ++changeCount_;
      } else {
        x.probing = true;
        x.probeAgain = false;
        x.probeTries = 0;
        x.ask(x.offerProperty, x.ownerTime);
      }
      std::free(reply);
    }
    return false;
  }
  if (type == XCB_SELECTION_NOTIFY) {
    auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
    if (notify->requestor != x.helper) return false;
    // A refusal names no property: it answers the offer's question while that is open.
    const bool offer =
        notify->property == x.offerProperty || (notify->property == XCB_ATOM_NONE && x.probing);
    if (offer) {
      if (!x.probing) return true;
      x.probing = false;
      if (notify->property == XCB_ATOM_NONE && leftHeld_ && ++x.probeTries < X::kTries) {
        x.probeAgain = true;
        return true;
      }
      offerKnown(notify->property != XCB_ATOM_NONE &&
                 !filePaths(takeProperty(x.c, x.helper, x.offerProperty)).empty());
      return true;
    }
    if (!pendingFiles_) return false;
    if (notify->property == XCB_ATOM_NONE && leftHeld_ && ++x.filesTries < X::kTries) {
      x.filesAgain = true;
      return true;
    }
    std::vector<std::string> files;
    if (notify->property != XCB_ATOM_NONE)
      files = filePaths(takeProperty(x.c, x.helper, x.property));
    answerFiles(std::move(files));
    return true;
  }
  return false;
}

void TrayPlatformX11::offerKnown(bool files) {
  hasFiles_ = files;
  ++changeCount_;
  if (leftHeld_ && events_.dragMoved) events_.dragMoved();
}

void TrayPlatformX11::answerFiles(std::vector<std::string> files) {
  auto then = std::move(pendingFiles_);
  pendingFiles_ = nullptr;
  if (then) then(std::move(files));
}

bool TrayPlatformX11::dragHasFiles() { return hasFiles_; }

void TrayPlatformX11::dragFiles(std::function<void(std::vector<std::string>)> then) {
  X& x = *x_;
  if (!x.ready || !x.helper) {
    then({});
    return;
  }
  // One question at a time: a newer drag's replaces an unanswered one. Asked with the time
  // of the move that made the tray ask, which the source has just followed.
  pendingFiles_ = std::move(then);
  x.filesAgain = false;
  x.filesTries = 0;
  x.ask(x.property, x.eventTime != XCB_CURRENT_TIME ? x.eventTime : x.ownerTime);
}

std::pair<double, double> TrayPlatformX11::pointer() {
  X& x = *x_;
  if (!x.c) return {0, 0};
  auto reply = xcb_query_pointer_reply(x.c, xcb_query_pointer(x.c, x.root), nullptr);
  if (notifier_) drain_.start();
  if (!reply) return {0, 0};
  const std::pair<double, double> at{reply->root_x, reply->root_y};
  std::free(reply);
  // Qt's screen geometry is in device-independent pixels.
  const double ratio = qGuiApp && qGuiApp->primaryScreen() ? qGuiApp->primaryScreen()->devicePixelRatio() : 1;
  return {at.first / ratio, at.second / ratio};
}

std::vector<TrayScreen> TrayPlatformX11::screens() {
  std::vector<TrayScreen> list = UnavailablePlatform("", nullptr).screens();
  if (!x_->c) return list;
  // What the desktop's bars keep, read afresh from the window manager's work area: Qt's copy
  // follows a bar that just came (a tray host started a moment ago) only later.
  auto reply = xcb_get_property_reply(
      x_->c,
      xcb_get_property(x_->c, 0, x_->root, atom(x_->c, "_NET_WORKAREA"), XCB_ATOM_CARDINAL, 0, 4),
      nullptr);
  if (reply != nullptr && reply->format == 32 && xcb_get_property_value_length(reply) >= 16) {
    const auto* area = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    const double ratio =
        qGuiApp && qGuiApp->primaryScreen() ? qGuiApp->primaryScreen()->devicePixelRatio() : 1;
    const TrayRect work{area[0] / ratio, area[1] / ratio, area[2] / ratio, area[3] / ratio};
    for (TrayScreen& screen : list) {
      TrayRect& free = screen.available;
      const double x0 = std::max(free.x, work.x), y0 = std::max(free.y, work.y);
      const double x1 = std::min(free.maxX(), work.maxX()), y1 = std::min(free.maxY(), work.maxY());
      if (x1 > x0 && y1 > y0) free = TrayRect{x0, y0, x1 - x0, y1 - y0};
    }
  }
  std::free(reply);
  return list;
}

std::optional<TrayRect> TrayPlatformX11::trayIconGeometry() {
  return iconGeometry_ ? iconGeometry_() : std::nullopt;
}

bool TrayPlatformX11::barIsDark() { return MenuIcon::statusBarIsDark(); }

std::unique_ptr<TrayPlatform> makeTrayPlatform(std::function<std::optional<TrayRect>()> iconGeometry) {
  // BREVANTO_TRAY_PLATFORM=none: the desktop as Wayland shows it (the menu's tray only).
  const char* chosen = std::getenv("BREVANTO_TRAY_PLATFORM");
  if (chosen != nullptr && std::string(chosen) == "none")
    return std::make_unique<UnavailablePlatform>(kWayland, std::move(iconGeometry));
  if (!qGuiApp || QGuiApplication::platformName() != QStringLiteral("xcb") ||
      !qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
    return std::make_unique<UnavailablePlatform>(kWayland, std::move(iconGeometry));
  return std::make_unique<TrayPlatformX11>(std::move(iconGeometry));
}

}  // namespace brevanto
