#include "setup/windows/SetupSteps.h"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QUrl>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Brevanto/manager/DriveManager.h"

namespace setup_windows {

using namespace std::chrono_literals;

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string getenvOr(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The set-up window's adapter (the model the view was made with).
QObject* setupAdapter(const Window& window) {
  return window.view()->rootObject()->property("model").value<QObject*>();
}

// What the sign-in pages' adapter publishes, for a failure's message.
std::string signInState(const Window& window) {
  QObject* pages = setupAdapter(window)->property("signIn").value<QObject*>();
  std::string all;
  const QVariantMap view = pages->property("view").toMap();
  for (auto it = view.begin(); it != view.end(); ++it)
    all += it.key().toStdString() + "=" + it.value().toString().toStdString() + "; ";
  return all;
}

// The sign-in pages of the set-up window: e-mail, the code the fake server mailed, a name.
void signIn(const Window& window, Shots& shots, const std::function<std::string()>& mailedCode) {
  window.waitFor("signInPage");
  shots.take(window, "sign-in");
  window.type("emailField", QString::fromLatin1(kEmail));
  window.click("sendCodeButton");
  window.waitFor("codePage");
  shots.take(window, "sign-in-code");
  window.type("codeField", QString::fromStdString(mailedCode()));
  // The boxes turn green for a moment, then the name page when the account asks for a name.
  ASSERT_TRUE(waitUntil([&] { return window.shows("namePage") || window.shows("readyPage"); }))
      << "the code was not taken: " << signInState(window);
  if (window.shows("namePage")) {
    window.type("nameField", "Ann");
    window.click("continueButton");
  }
  window.waitFor("readyPage");
  shots.take(window, "signed-in");
  window.click("finishButton");
}

// Writes a file through the mount; the time just before.
fs::file_time_type writeThroughMount(const fs::path& file, const std::string& text) {
  const auto before = fs::file_time_type::clock::now();
  std::ofstream out(file, std::ios::binary);
  out << text;
  out.close();
  EXPECT_TRUE(out.good()) << file;
  return before;
}

// The last three steps of a new drive: smart features, last choices, space; "Not now" closes.
void lastSteps(const Window& window, Shots& shots, const Home& home, RealApp& app) {
  window.waitFor("aiStep");
  shots.take(window, "smart-features");
  window.click("goButton");
  window.waitFor("choicesStep");
  // No notification server on this display's session: the choice offers "Allow…".
  EXPECT_TRUE(waitUntil([&] { return window.shows("allowButton"); }, 5s));
  EXPECT_FALSE(window.shows("notificationsOnTag"));
  shots.take(window, "last-choices");
  window.click("goButton");
  window.waitFor("spaceStep");
  // "Open at login" was on: the autostart entry names the app.
  EXPECT_TRUE(fs::is_regular_file(home.autostartFile())) << home.autostartFile();
  shots.take(window, "space");
  window.click("otherButton");
  EXPECT_TRUE(waitUntil([&] { return !window.isOpen(); }, 5s)) << "the window stayed";
  EXPECT_TRUE(app.opened().contains(
      QUrl::fromLocalFile(QString::fromStdString(app.manager().mountPoint().string())).toString()))
      << app.opened().join(", ").toStdString();
}

}  // namespace setup_windows
