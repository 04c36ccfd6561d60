#include "Brevanto/mainwindow/X11KeyGrabber.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include <string>

namespace brevanto::mainwindow {

namespace {

constexpr std::uint32_t kSpace = 0x0020;  // the keysym of the space bar

xcb_connection_t* connection() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app == nullptr) return nullptr;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootWindow(xcb_connection_t* c) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  return xcb_setup_roots_iterator(setup).data->root;
}

// The keycode that types a space on this keyboard; 0 when none does.
std::uint8_t spaceKeycode(xcb_connection_t* c) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
  std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> map(
      xcb_get_keyboard_mapping_reply(
          c, xcb_get_keyboard_mapping(c, static_cast<xcb_keycode_t>(first), static_cast<std::uint8_t>(count)),
          nullptr),
      &std::free);
  if (!map) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
  const int per = map->keysyms_per_keycode;
  for (int k = 0; k < count; ++k)
    for (int i = 0; i < per; ++i)
      if (syms[k * per + i] == kSpace) return static_cast<std::uint8_t>(first + k);
  return 0;
}

std::uint16_t modifiersOf(SearchShortcut shortcut) {
  switch (shortcut) {
    case SearchShortcut::controlAltSpace: return XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
    case SearchShortcut::altSpace: return XCB_MOD_MASK_1;
    case SearchShortcut::altShiftSpace: return XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT;
    case SearchShortcut::off: return 0;
  }
  return 0;
}

// Caps Lock and Num Lock (Mod2 on the usual keymaps) must not stop the shortcut.
constexpr std::uint16_t kLocks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                    XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(
          c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
      &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The frames the window manager put around the windows it manages (_NET_CLIENT_LIST): each
// managed window's ancestor just under the root, where it is not the window itself.
std::vector<xcb_window_t> managerFrames(xcb_connection_t* c, xcb_window_t root) {
  std::vector<xcb_window_t> frames;
  const xcb_atom_t list = atom(c, "_NET_CLIENT_LIST");
  if (list == XCB_ATOM_NONE) return frames;
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> clients(
      xcb_get_property_reply(
          c, xcb_get_property(c, 0, root, list, XCB_ATOM_WINDOW, 0, 64), nullptr),
      &std::free);
  if (!clients || clients->format != 32) return frames;
  const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(clients.get()));
  const int count = xcb_get_property_value_length(clients.get()) / 4;
  for (int i = 0; i < count; ++i) {
    xcb_window_t at = windows[i];
    for (int depth = 0; depth < 8; ++depth) {
      std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
          xcb_query_tree_reply(c, xcb_query_tree(c, at), nullptr), &std::free);
      if (!tree || tree->parent == XCB_WINDOW_NONE) break;
      if (tree->parent == root) {
        if (at != windows[i] && std::find(frames.begin(), frames.end(), at) == frames.end())
          frames.push_back(at);
        break;
      }
      at = tree->parent;
    }
  }
  return frames;
}

// Whether another client grabbed the combination on `window`: a trial grab of ours answers
// BadAccess then; one that succeeds is let go at once.
bool heldOn(xcb_connection_t* c, xcb_window_t window, std::uint8_t keycode,
            std::uint16_t modifiers) {
  xcb_generic_error_t* error = xcb_request_check(
      c, xcb_grab_key_checked(c, 1, window, modifiers, keycode, XCB_GRAB_MODE_ASYNC,
                              XCB_GRAB_MODE_ASYNC));
  if (error != nullptr) {
    const bool taken = error->error_code == XCB_ACCESS;
    std::free(error);
    return taken;
  }
  xcb_ungrab_key(c, keycode, window, modifiers);
  return false;
}

}  // namespace

X11KeyGrabber::X11KeyGrabber() {
  if (QCoreApplication::instance() != nullptr)
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11KeyGrabber::~X11KeyGrabber() {
  release();
  if (QCoreApplication::instance() != nullptr)
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool X11KeyGrabber::available() const {
  // Under Wayland the X server is XWayland, whose grabs see keys only while one of our own
  // windows has the focus: no global shortcut, so none is offered.
  for (const char* name : {"WAYLAND_DISPLAY", "WAYLAND_SOCKET"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return false;
  }
  const char* session = std::getenv("XDG_SESSION_TYPE");
  if (session != nullptr && std::string(session) == "wayland") return false;
  return connection() != nullptr;
}

bool X11KeyGrabber::grab(SearchShortcut shortcut) {
  release();
  xcb_connection_t* c = connection();
  if (c == nullptr || !available() || shortcut == SearchShortcut::off) return false;
  keycode_ = spaceKeycode(c);
  if (keycode_ == 0) return false;
  modifiers_ = modifiersOf(shortcut);
  const xcb_window_t root = rootWindow(c);
  // Each variant is checked: another client's grab answers BadAccess, and then none stays.
  xcb_void_cookie_t cookies[4];
  for (int i = 0; i < 4; ++i)
    cookies[i] = xcb_grab_key_checked(c, 1, root, static_cast<std::uint16_t>(modifiers_ | kLocks[i]),
                                      keycode_, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  bool refused = false;
  for (auto& cookie : cookies)
    if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
      refused = true;
      std::free(error);
    }
  grabbed_ = true;
  // A window manager keeps its own keys (icewm's window menu on Alt+Space) on the frames of
  // the windows it manages rather than on the root, where nothing would refuse us; a key it
  // uses there is not free either.
  if (!refused)
    for (const xcb_window_t frame : managerFrames(c, root))
      if (heldOn(c, frame, keycode_, modifiers_)) {
        refused = true;
        break;
      }
  if (refused) {
    ungrabAll();
    return false;
  }
  return true;
}

void X11KeyGrabber::ungrabAll() {
  xcb_connection_t* c = connection();
  if (c != nullptr && grabbed_) {
    const xcb_window_t root = rootWindow(c);
    for (std::uint16_t lock : kLocks)
      xcb_ungrab_key(c, keycode_, root, static_cast<std::uint16_t>(modifiers_ | lock));
    // A round trip: once it returns the server has let the keys go, so another client (or
    // this one, a moment later) can take them.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  grabbed_ = false;
}

void X11KeyGrabber::release() { ungrabAll(); }

bool X11KeyGrabber::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (!grabbed_ || type != "xcb_generic_event_t") return false;
  auto* event = static_cast<xcb_generic_event_t*>(message);
  if ((event->response_type & ~0x80) != XCB_KEY_PRESS) return false;
  auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
  const auto state = static_cast<std::uint16_t>(press->state & ~(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2));
  if (press->detail != keycode_ || state != modifiers_) return false;
  if (pressed) pressed();
  return true;
}

}  // namespace brevanto::mainwindow
