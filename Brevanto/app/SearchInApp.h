// Search in the running app: the indexes, the rules and the suggestions over the app's
// preferences, its one language model and the drive as it is now; the search window and the suggestion sheet; what the
// set-up and the settings call when the smart features' switches change; the search shortcut;
// the main window's Rules and Suggestions pages; and the URL actions of search and
// suggestions. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Brevanto/app/AppShared.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/settings/GeneralTab.h"
#include "Brevanto/settings/SuggestionsTab.h"

namespace drive {
class Preferences;
}

namespace brevanto {

struct MainWindowParts;
namespace mainwindow {
class Hotkey;
class X11KeyGrabber;
}  // namespace mainwindow
namespace search {
class SearchPanel;
class SearchServices;
class SuggestPanel;
}  // namespace search

class SearchInApp {
 public:
  // The content index, the picture index, the rules and the suggestions (a normal start).
  explicit SearchInApp(AppShared& shared);
  ~SearchInApp();
  SearchInApp(const SearchInApp&) = delete;
  SearchInApp& operator=(const SearchInApp&) = delete;

  // The search window and the suggestion sheet (a start with a GUI).
  void makeWindows();
  // After each status poll: the indexes follow the drive's folder as it is named now.
  void statusPolled();

  search::SearchServices& services() { return *services_; }
  // None before makeWindows().
  search::SearchPanel* searchPanel() { return searchPanel_.get(); }
  search::SuggestPanel* suggestPanel() { return suggestPanel_.get(); }
  void showSearch();
  void toggleSearch();
  // A tidy sheet for the folder, starting at the idea's plan when the suggestions have one.
  void tidy(const std::string& folder);

  // What the settings window and the set-up's smart-features step call when the switches
  // change: the indexes follow their preferences, looking in the drive's folder as it is named
  // now, and the rules centre writes its key and re-arms.
  void contentIndexUpdate();
  void pictureIndexUpdate();
  void setRulesEnabled(bool on);

  // Who hears of the indexes' progress, and of a change of the ideas' count.
  Listeners& progress() { return progress_; }
  Listeners& ideasCount() { return ideasCount_; }

  // The search's part of the settings window: General's shortcut and index, and the
  // Suggestions tab. A window opened before the start registered the hot key makes it now.
  void giveSettings(settings::GeneralTab::Links& general,
                    settings::SuggestionsTab::Links& suggestions);

  // The main window's Rules and Suggestions pages over the live centres, their badges, the
  // sidebar's search button and what decides whether Rules is listed.
  void giveMainWindow(MainWindowParts& parts);

  // Registers the saved search shortcut, once (with a desktop).
  void startHotkey();
  // None before startHotkey().
  mainwindow::Hotkey* hotkey() { return hotkey_.get(); }

  // "search", "suggest-name", "tidy" and "whats".
  void ownUrlActions(DriveManager::UrlOwners& owners);

  // The drive is about to be ejected: the suggest sheet about one of its items closes and the
  // suggestions' look ends, each with its ask of the model.
  void driveLeaving();
  // The desktop's file dialog for a model file; the choice is kept in the preferences. True
  // when one was chosen.
  bool chooseModelFile();

 private:
  AppShared& shared_;
  drive::Preferences& preferences_;
  std::unique_ptr<search::SearchServices> services_;
  Listeners progress_;
  Listeners ideasCount_;
  std::unique_ptr<search::SearchPanel> searchPanel_;
  std::unique_ptr<search::SuggestPanel> suggestPanel_;
  std::unique_ptr<mainwindow::X11KeyGrabber> grabber_;
  std::unique_ptr<mainwindow::Hotkey> hotkey_;
};

}  // namespace brevanto
