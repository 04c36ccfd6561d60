// The real app as a person starts it (its drive manager, controllers and windows, the fake
// account server, a tray host on the X display), every window opened through the app's own
// actions: each set of links that the app's wiring hands a window, a controller or the URL
// actions must leave no link empty; an empty one fails, named. The few that may stay empty
// say why below.
#include <gtest/gtest.h>

#include <QString>
#include <QSystemTrayIcon>
#include <any>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/shell/AppShell.h"
#include "setup/windows/LinkIndex.h"
#include "setup/windows/RealApp.h"
#include "support/ChildProcess.h"
#include "support/FakeAccountServer.h"

namespace setup_windows {
namespace {

using namespace std::chrono_literals;

// The links that may stay empty in the running app, and why.
const std::map<std::string, std::map<std::string, std::string>>& allowedEmpty() {
  static const std::map<std::string, std::map<std::string, std::string>> allowed = {
      {"panel",
       {{"openApprovalSettings", "no mount here waits for an approval: FUSE asks for none"},
        {"changed", "nothing besides the panel shows what the panel itself changes"}}},
      {"main", {{"showAccountSettings", "openSettings opens the settings on the account tab"}}},
      {"setup", {{"log", "empty: the set-up notes to the system log"}}},
      {"settings", {{"changed", "the window's adapter sets it over the model"}}},
      {"main.shared", {{"choose", "the page's adapter gives the model the desktop's open panel"}}}};
  return allowed;
}

template <typename T>
void expectConnected(const std::map<std::string, std::any>& wired, const std::string& place) {
  EXPECT_EQ(namedMembers<T>(), fieldCount<T>())
      << place << ": a member of its links is not named in LinkIndex.h";
  const auto found = wired.find(place);
  ASSERT_NE(found, wired.end()) << place << ": the app never wired it";
  const T* links = std::any_cast<T>(&found->second);
  ASSERT_NE(links, nullptr) << place << ": wired with links of another type";
  const auto allowed = allowedEmpty().find(place);
  for (const std::string& name : emptyLinks(*links))
    EXPECT_TRUE(allowed != allowedEmpty().end() && allowed->second.contains(name))
        << place << "." << name << " is left empty";
}

TEST(RealAppWiring, EveryWindowControllerAndUrlActionIsConnected) {
  if (ranInAChild()) return;
  const NoneLeftBehind reaper;
  // A tray host on the display: the app then has its tray icon and panel.
  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr);
  testing_support::ChildProcess tray({"trayer", "--edge", "top", "--align", "right",
                                      "--widthtype", "request", "--height", "32", "--SetDockType",
                                      "false", "--transparent", "false", "--expand", "false"},
                                     true);
  ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20s))
      << "trayer gave no system tray";

  testing_support::FakeAccountServer account;
  Home home(account.site());
  RealApp app;
  // With no account the set-up window opens by itself; the others open as a person opens them.
  Window::find(QStringLiteral("Set Up Brevanto"));
  app.manager().handleURL("dodadoruder://free-up-space");
  Window::find(QStringLiteral("Brevanto"));
  app.manager().handleURL("dodadoruder://settings");
  Window::find(QStringLiteral("Brevanto Settings"));
  const std::map<std::string, std::any>* wired = app.shell().wiredLinks();
  ASSERT_NE(wired, nullptr);
  const auto settings = wired->find("settings");
  ASSERT_NE(settings, wired->end());
  std::any_cast<const brevanto::settings::SettingsLinks&>(settings->second).security.openRecovery();
  Window::find(QStringLiteral("Recovery Code"));

  expectConnected<brevanto::DriveManager::UrlOwners>(*wired, "url");
  expectConnected<brevanto::SetupModel::Links>(*wired, "setup");
  expectConnected<brevanto::mainwindow::MainWindowModel::Links>(*wired, "main");
  expectConnected<brevanto::home::HomeAdapter::Links>(*wired, "main.home");
  expectConnected<brevanto::sharing::SharedSectionModel::Seams>(*wired, "main.shared");
  expectConnected<brevanto::settings::SettingsLinks>(*wired, "settings");
  expectConnected<brevanto::AccountPaneModel::Surroundings>(*wired, "settings.account");
  expectConnected<brevanto::panel::PanelLinks>(*wired, "panel");
  expectConnected<brevanto::SpaceCenter::Links>(*wired, "space");
  expectConnected<brevanto::sharing::ShareShellLinks>(*wired, "sharing");
  expectConnected<brevanto::PeopleServices::Links>(*wired, "people");
}

}  // namespace
}  // namespace setup_windows
