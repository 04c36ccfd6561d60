// One session of the real app on a real desktop: the desktop started (its window manager, a
// compositing manager when asked, a tray host), the app started in a home after a year of use,
// and every window and sheet opened through the app's own actions and looked at, then the
// findings reported. Main thread only; one session per process (see RealApp.h).
#pragma once

#include <string>

namespace setup_windows::real_desktop {

// Where the drive of the set-up goes: the user's own bucket, or the account's storage (after a
// look at the bucket step and "Back"); or a test drive in a local folder made before the app
// starts (Wayland, where the test cannot type into the set-up: no keyboard reaches a headless
// compositor's windows).
enum class Storage { ownBucket, account, testDrive };

// One desktop's session: where its pictures go, its window manager, whether a compositing
// manager runs, where the drive goes, and how far it goes: the whole tour (every page of Free
// Up Space over a home after a year of use, the backup's restore sheet, the storage move, the
// device approval, the drop tray), or every window once.
struct Session {
  std::string name;
  std::string windowManager;
  bool composited = false;
  Storage storage = Storage::account;
  bool whole = true;
};

// One session on a desktop, with one start of the app. On the account's storage a new computer
// of the account asks for the drive through the device-approval panel, a frameless window whose
// clear corners must not show black; in an own bucket "Change Bucket…" opens the own-storage
// sheet and moves the drive into another bucket (the whole tour only).
void desktopSession(const Session& session);

// ---- a desktop of its own: a display this process was not started on

// The session's test ran in a child on a display of its own, started here (a larger X screen
// for two pixels per point, or a headless Wayland compositor), and its result is this test's;
// false in that child, which runs the session itself.
bool ranOnADisplayOfItsOwn(bool wayland);

}  // namespace setup_windows::real_desktop
