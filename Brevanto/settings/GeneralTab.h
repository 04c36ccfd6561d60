// The settings window's General tab: opening at login (the login item), the upload speed (the
// drive manager), the updates section (the updater), the search shortcut (the hot key) and
// the search switches (the content index). Plain C++, main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Brevanto/mainwindow/SearchShortcut.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/settings/SettingsPage.h"
#include "Brevanto/settings/UpdatesSection.h"

namespace brevanto::settings {

// How the hot key answered a registration.
enum class ShortcutAnswer { registered, taken, unavailable };

class GeneralTab : public SettingsTab {
 public:
  // Every member may be empty: an empty action does nothing, an empty reading reads as
  // nothing known.
  struct Links {
    // The login item: its status, and a request that throws the system's refusal.
    std::function<bool()> opensAtLogin;
    std::function<void(bool)> setOpensAtLogin;
    std::function<ShortcutAnswer(mainwindow::SearchShortcut)> registerShortcut;
    // Whether a global shortcut can work on this desktop at all.
    std::function<bool()> shortcutsAvailable;
    // Whether the desktop shows the app's tray icon (empty: it does).
    std::function<bool()> trayShown;
    // What the hot key's last registration (at the start, or the last choice) met: the
    // combination another program held, and one that was free then.
    std::function<std::optional<mainwindow::SearchShortcut>()> shortcutRefused;
    std::function<std::optional<mainwindow::SearchShortcut>()> shortcutOffer;
    std::function<void()> contentIndexUpdate;
    std::function<std::pair<std::int64_t, std::int64_t>()> inside;  // read, waiting
    std::function<DriveManager::UploadSpeed()> uploadSpeed;
    std::function<bool(const DriveManager::UploadSpeed&)> setUploadSpeed;
    // The software-update section: what it shows, and a check the user asks for.
    std::function<UpdatesSection()> updates;
    std::function<void()> checkForUpdates;
  };

  // `basics` must outlive the tab.
  GeneralTab(const TabBasics& basics, Links links);

  std::vector<Section> page() const override;
  bool setSwitch(const std::string& id, bool on) override;
  bool choose(const std::string& id, int index) override;
  bool press(const std::string& id) override;

  bool opensAtLogin() const { return opensAtLogin_; }
  const std::optional<std::string>& loginProblem() const { return loginProblem_; }
  mainwindow::SearchShortcut shortcut() const { return shortcut_; }
  std::string shortcutCaption() const;
  UpdatesSection updates() const;
  bool shortcutChoosable() const;

  void setOpensAtLogin(bool on);
  void chooseShortcut(mainwindow::SearchShortcut shortcut);
  static const std::vector<DriveManager::UploadSpeed>& uploadSpeeds();
  bool chooseUploadSpeed(int index);

  static std::string readSoFar(std::int64_t read, std::int64_t waiting);

 private:
  const TabBasics& basics_;
  Links links_;
  bool opensAtLogin_ = false;
  std::optional<std::string> loginProblem_;
  mainwindow::SearchShortcut shortcut_ = mainwindow::SearchShortcut::controlAltSpace;
  bool shortcutTaken_ = false;
  bool shortcutUnavailable_ = false;
  bool plainEnglish_ = false, searchInside_ = false, suggestions_ = false;
};

}  // namespace brevanto::settings
