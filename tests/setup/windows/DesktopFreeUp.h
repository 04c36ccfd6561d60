// The Free Up Space part of the real-desktop session: the fixture's apps folder and the drive's
// app stand-in and backup it looks at, and the tour of the section's pages. Main thread only.
#pragma once

#include <filesystem>

class QQuickWindow;

namespace setup_windows::real_desktop {

class Inspector;

// What the apps folder holds for Free Up Space's Apps page: a big app not opened for months,
// and the stand-in of an app offloaded before.
struct AppsFolder {
  std::filesystem::path idle;     // the big app
  std::filesystem::path standIn;  // where the offloaded app stood
};

// The Free Up Space section of the main window: the overview once the fixture home is
// measured, each category's page (the Apps page with its offload sheet), Documents' duplicates,
// and the confirmation of a Free (cancelled: nothing is freed).
void freeUpPages(Inspector& inspector, QQuickWindow* main, const AppsFolder& folder);
// The fixture's apps folder, where the app looks for apps in place of /opt: a big app whose menu
// entry lies in the home and which the desktop's recently-used list last saw opened four months
// ago, so that Free Up Space offers to offload it. Its bytes are allocated, never written.
AppsFolder makeAppsFolder(const std::filesystem::path& apps, const std::filesystem::path& home);
// The stand-in of Notes, offloaded into the drive; its copy is not there, so it cannot come back.
void writeStandIn(const std::filesystem::path& at, const std::filesystem::path& mountPoint);
// A backup of another computer in the drive, with one app installed here and one not: the App
// Backup tab then offers the restore sheet.
void writeOtherComputersBackup(const std::filesystem::path& mountPoint,
                               const std::filesystem::path& home);

}  // namespace setup_windows::real_desktop
