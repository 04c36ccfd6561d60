// The real app on real desktops (openbox with the trayer tray host, with and without a
// compositing manager; icewm with its task bar and tray at the bottom, at two pixels per point on
// a larger screen; Wayland, weston's headless compositor), every window and sheet opened through
// the app's own actions (its URL actions, the tray, the set-up's, settings', pages' and sheets'
// buttons; a new computer of the account asking through the people server; another program
// taking the keyboard), with a home after a year of use, an apps folder of its own (a big app not
// opened for months, an offloaded app's stand-in) and another computer's app backup in the
// drive, and each one looked at as a person sees it:
//   - a text cut short (`truncated`), painted beyond its box, or painted over another text;
//   - a painted item outside its window;
//   - without a compositing manager, a pixel the window left transparent that the screen shows
//     black (the X server's picture against the window's own rendering);
//   - with one, the page under the search window showing through its results;
//   - a word of another platform (the table below);
//   - a page that shows nothing but its background (a settings tab, a main-window section,
//     a window).
// And handled as a person handles windows: each window with a title bar is framed by the
// desktop, moved by its title bar and resized by its corner with the pointer, each drag ending
// at the release; every window carries the app's icon and only the framed ones are in the task
// bar; the tray's panel closes on Escape and on a click outside; a window nothing moves in
// draws nothing. Under Wayland the app says what Wayland does not let it do.
// Both pictures of every window (the window's own and the screen's) are saved under
// <build>/tests/RealDesktop/<session>/, named in the log.
#include <gtest/gtest.h>

#include "setup/windows/DesktopSession.h"
#include "setup/windows/RealApp.h"

namespace setup_windows::real_desktop {
namespace {

TEST(RealDesktop, WithoutACompositingManager) {
  if (ranInAChild()) return;
  desktopSession({"without-compositor", "openbox", false, Storage::account, true});
}

TEST(RealDesktop, WithACompositingManager) {
  if (ranInAChild()) return;
  desktopSession({"with-compositor", "openbox", true, Storage::ownBucket, true});
}

TEST(RealDesktop, IceWmAtTwoPixelsAPointWithItsTrayAtTheBottom) {
  if (ranOnADisplayOfItsOwn(false)) return;
  desktopSession({"icewm-twice", "icewm", false, Storage::account, false});
}

TEST(RealDesktop, UnderWayland) {
  if (ranOnADisplayOfItsOwn(true)) return;
  desktopSession({"wayland", "", false, Storage::testDrive, false});
}

}  // namespace
}  // namespace setup_windows::real_desktop
