// The steps of the real app's set-up window that several roads take: signing in by e-mail code
// with the fake account server, writing through the mount, and the last three steps of a new
// drive. Each step fails the test where the window does not answer as a person expects.
#pragma once

#include <unistd.h>

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <string>

#include "setup/windows/RealApp.h"

namespace setup_windows {

inline const QString kSetupTitle = QStringLiteral("Set Up Brevanto");
inline const char* const kEmail = "ann@example.com";

std::string readFile(const fs::path& path);
std::string getenvOr(const char* name);

// The roads mount for real: CI runs as root with /dev/fuse, so there a missing FUSE fails the
// road; elsewhere it is skipped.
#define REQUIRE_FUSE_OR_SKIP()                                                      \
  do {                                                                              \
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {                                  \
      if (getenvOr("CI") == "true") FAIL() << "FUSE is needed in CI: no /dev/fuse"; \
      GTEST_SKIP() << "no real mount possible here: no /dev/fuse";                  \
    }                                                                               \
  } while (false)

// The set-up window's adapter (the model the view was made with).
QObject* setupAdapter(const Window& window);
// What the sign-in pages' adapter publishes, for a failure's message.
std::string signInState(const Window& window);
// The sign-in pages of the set-up window: e-mail, the code the fake server mailed, a name.
void signIn(const Window& window, Shots& shots, const std::function<std::string()>& mailedCode);
// Writes a file through the mount; the time just before.
fs::file_time_type writeThroughMount(const fs::path& file, const std::string& text);
// The last three steps of a new drive: smart features, last choices, space; "Not now" closes.
void lastSteps(const Window& window, Shots& shots, const Home& home, RealApp& app);

}  // namespace setup_windows
