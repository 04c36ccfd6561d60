// The search hot key: one registered combination at a time, presses run the action on a later
// turn; on a real X server (Xvfb) Ctrl+Alt+Space typed by xdotool reaches the action, and a
// combination another client holds is refused.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>

#include "Brevanto/mainwindow/Hotkey.h"
#include "Brevanto/mainwindow/X11KeyGrabber.h"
#include "support/PrivateXServer.h"
#include "support/QtApp.h"

namespace brevanto::mainwindow {
namespace {

struct FakeGrabber : KeyGrabber {
  bool available() const override { return present; }
  bool grab(SearchShortcut s) override {
    if (s == taken) return false;
    held = s;
    return true;
  }
  void release() override { held.reset(); }
  bool present = true;
  std::optional<SearchShortcut> held, taken;
};

TEST(Hotkey, OneCombinationAtATimeAndPressesRunLater) {
  FakeGrabber grabber;
  std::deque<std::function<void()>> queue;
  Hotkey hotkey(grabber, [&](std::function<void()> task) { queue.push_back(std::move(task)); });
  int runs = 0;
  hotkey.action = [&] { ++runs; };
  EXPECT_TRUE(hotkey.registerShortcut(SearchShortcut::controlAltSpace));
  EXPECT_TRUE(hotkey.registerShortcut(SearchShortcut::altSpace));
  EXPECT_EQ(grabber.held, SearchShortcut::altSpace);
  EXPECT_TRUE(hotkey.registerShortcut(SearchShortcut::altSpace));
  grabber.pressed();
  EXPECT_EQ(runs, 0);
  ASSERT_EQ(queue.size(), 1u);
  queue.front()();
  EXPECT_EQ(runs, 1);
  // Off drops the key and succeeds.
  EXPECT_TRUE(hotkey.registerShortcut(SearchShortcut::off));
  EXPECT_FALSE(grabber.held);
  EXPECT_FALSE(hotkey.registered());
  // A refused combination leaves no key registered; it is kept with the first other one a
  // trial grab found free, and forgotten at the next registration.
  ASSERT_TRUE(hotkey.registerShortcut(SearchShortcut::controlAltSpace));
  EXPECT_EQ(hotkey.refused(), std::nullopt);
  grabber.taken = SearchShortcut::altShiftSpace;
  EXPECT_FALSE(hotkey.registerShortcut(SearchShortcut::altShiftSpace));
  EXPECT_FALSE(grabber.held);
  EXPECT_FALSE(hotkey.registered());
  EXPECT_EQ(hotkey.refused(), SearchShortcut::altShiftSpace);
  EXPECT_EQ(hotkey.offer(), SearchShortcut::controlAltSpace);
  EXPECT_TRUE(hotkey.registerShortcut(SearchShortcut::off));
  EXPECT_EQ(hotkey.refused(), std::nullopt);
  EXPECT_EQ(hotkey.offer(), std::nullopt);
  // No grabbing on this desktop (Wayland): refused, off still fine.
  grabber.present = false;
  EXPECT_FALSE(hotkey.registerShortcut(SearchShortcut::controlAltSpace));
  EXPECT_TRUE(hotkey.registerShortcut(SearchShortcut::off));
}

// An Xvfb of its own for the test, and the Qt application on it.
class XServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0) return;
    server_ = testing_support::PrivateXServer::start(640, 480);
    if (!server_) return;
    display_ = server_->display();
    app_ = std::make_unique<testing_support::QtApp>(display_, testing_support::QtApp::Options{});
  }
  static void TearDownTestSuite() {
    app_.reset();
    server_.reset();
  }
  void SetUp() override {
    if (app_ == nullptr) GTEST_SKIP() << "no Xvfb or xdotool";
  }
  // Types `keys` with xdotool and runs the event loop until `done` or two seconds pass.
  static void type(const std::string& keys, const std::function<bool()>& done) {
    const std::string command = "xdotool key " + keys;
    ASSERT_EQ(std::system(command.c_str()), 0);
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }

  static inline std::unique_ptr<testing_support::PrivateXServer> server_;
  static inline std::string display_;
  static inline std::unique_ptr<testing_support::QtApp> app_;
};

TEST_F(XServer, CtrlAltSpaceReachesTheActionAlsoWithCapsLock) {
  X11KeyGrabber grabber;
  Hotkey hotkey(grabber, [](std::function<void()> task) {
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(task));
  });
  int runs = 0;
  hotkey.action = [&] { ++runs; };
  ASSERT_TRUE(hotkey.available());
  ASSERT_TRUE(hotkey.registerShortcut(SearchShortcut::controlAltSpace));
  type("ctrl+alt+space", [&] { return runs == 1; });
  EXPECT_EQ(runs, 1);
  // Another combination does not fire it.
  type("alt+space", [] { return false; });
  EXPECT_EQ(runs, 1);
  type("Caps_Lock ctrl+alt+space Caps_Lock", [&] { return runs == 2; });
  EXPECT_EQ(runs, 2);
  // Off releases it: the key goes to whoever has the focus.
  ASSERT_TRUE(hotkey.registerShortcut(SearchShortcut::off));
  type("ctrl+alt+space", [] { return false; });
  EXPECT_EQ(runs, 2);
}

TEST_F(XServer, ACombinationAnotherClientHoldsIsRefused) {
  xcb_connection_t* other = xcb_connect(display_.c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(other));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
  // The other client takes Alt+Space on the space key of this keyboard.
  X11KeyGrabber probe;
  ASSERT_TRUE(probe.grab(SearchShortcut::altSpace));
  probe.release();
  xcb_generic_error_t* error = nullptr;
  // Keycode 65 is the space bar of Xvfb's default keymap.
  error = xcb_request_check(other, xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_1, 65,
                                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  ASSERT_EQ(error, nullptr);

  X11KeyGrabber grabber;
  Hotkey hotkey(grabber, [](std::function<void()> task) { task(); });
  int runs = 0;
  hotkey.action = [&] { ++runs; };
  EXPECT_TRUE(hotkey.registerShortcut(SearchShortcut::controlAltSpace));
  EXPECT_FALSE(hotkey.registerShortcut(SearchShortcut::altSpace));
  EXPECT_FALSE(hotkey.registered());
  // The refusal is seen at the grab, and the trial found Ctrl+Alt+Space free and let it go:
  // another client can take it now.
  EXPECT_EQ(hotkey.refused(), SearchShortcut::altSpace);
  EXPECT_EQ(hotkey.offer(), SearchShortcut::controlAltSpace);
  const std::uint16_t controlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
  error = xcb_request_check(other, xcb_grab_key_checked(other, 1, root, controlAlt, 65,
                                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  EXPECT_EQ(error, nullptr) << "the trial grab stayed";
  std::free(error);
  xcb_ungrab_key(other, 65, root, controlAlt);
  std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
  // Nothing of the refused combination stays grabbed: with Caps Lock on (a variant the other
  // client does not hold) the key is not ours either.
  type("Caps_Lock alt+space Caps_Lock", [&] { return runs > 0; });
  EXPECT_EQ(runs, 0);
  xcb_disconnect(other);
  // Once the other client is gone the combination is free.
  QCoreApplication::processEvents();
  EXPECT_TRUE(hotkey.registerShortcut(SearchShortcut::altSpace));
}

// A window manager that keeps its window menu on Alt+Space grabs it on the frames of the
// windows it manages, not on the root: the combination is still not free, neither to register
// nor to offer, and the offer is asked again once the frames are gone.
TEST_F(XServer, AKeyTheWindowManagerHoldsOnItsFramesIsNotFree) {
  xcb_connection_t* manager = xcb_connect(display_.c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(manager));
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(manager)).data;
  const xcb_window_t root = screen->root;
  // A frame under the root holding a managed window, listed as the managers do.
  const xcb_window_t frame = xcb_generate_id(manager), client = xcb_generate_id(manager);
  xcb_create_window(manager, XCB_COPY_FROM_PARENT, frame, root, 0, 0, 200, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  xcb_create_window(manager, XCB_COPY_FROM_PARENT, client, frame, 0, 20, 200, 80, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  const char name[] = "_NET_CLIENT_LIST";
  xcb_intern_atom_reply_t* list = xcb_intern_atom_reply(
      manager, xcb_intern_atom(manager, 0, sizeof name - 1, name), nullptr);
  ASSERT_NE(list, nullptr);
  xcb_change_property(manager, XCB_PROP_MODE_REPLACE, root, list->atom, XCB_ATOM_WINDOW, 32, 1,
                      &client);
  // Keycode 65 is the space bar of Xvfb's default keymap.
  ASSERT_EQ(xcb_request_check(manager, xcb_grab_key_checked(manager, 1, frame, XCB_MOD_MASK_1, 65,
                                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
            nullptr);

  X11KeyGrabber grabber;
  Hotkey hotkey(grabber, [](std::function<void()> task) { task(); });
  EXPECT_FALSE(hotkey.registerShortcut(SearchShortcut::altSpace));
  EXPECT_FALSE(hotkey.registered());
  // Ctrl+Alt+Space refused (as another app's), Alt+Space is not offered: Alt+Shift+Space is.
  {
    xcb_connection_t* other = xcb_connect(display_.c_str(), nullptr);
    const std::uint16_t controlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
    ASSERT_EQ(xcb_request_check(other, xcb_grab_key_checked(other, 1, root, controlAlt, 65,
                                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
              nullptr);
    EXPECT_FALSE(hotkey.registerShortcut(SearchShortcut::controlAltSpace));
    EXPECT_EQ(hotkey.offer(), SearchShortcut::altShiftSpace);
    // The manager's frame goes: Alt+Space is free again, and offered first.
    xcb_destroy_window(manager, frame);
    xcb_delete_property(manager, root, list->atom);
    std::free(xcb_get_input_focus_reply(manager, xcb_get_input_focus(manager), nullptr));
    EXPECT_EQ(hotkey.offer(), SearchShortcut::altSpace);
    xcb_disconnect(other);
  }
  std::free(list);
  xcb_disconnect(manager);
}

}  // namespace
}  // namespace brevanto::mainwindow
