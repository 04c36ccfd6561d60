// The main window's decisions: its sections and their order, which are listed, their badges,
// the search field's tooltip, the account row at the foot of the sidebar, the page each section
// shows, and the requests that bring a section forward. The controllers of later parts of the
// app are optional; a badge whose controller is missing shows nothing. Plain C++, main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Brevanto/mainwindow/SearchShortcut.h"

namespace brevanto::mainwindow {

enum class Section { home, freeUp, shared, activity, suggestions, rules };

struct SectionInfo {
  Section section;
  const char* raw;
  const char* title;
  const char* symbol;
  // The QML page, relative to the views' folder; empty until the part of the app that owns it
  // exists (the window then shows the section's title alone).
  const char* page;
};
// Every section in the sidebar's order: a new section is a row here, its page and the part the
// feature that owns it gives the running app (MainWindowParts).
const std::vector<SectionInfo>& sections();
const SectionInfo& info(Section section);
std::optional<Section> sectionFromRaw(const std::string& raw);

// The QML page of a section (SectionInfo::page).
std::string pageFor(Section section);

// The language model's availability as the sidebar needs it.
enum class ModelState { available, notEligible, otherwiseUnavailable };

struct MainWindowFacts {
  bool sample = false;
  bool hasDrive = false;
  bool aiRules = false;  // the preference "aiRules"
  bool rulesIsSample = false;
  ModelState model = ModelState::available;
  // Counts of the controllers that exist; none: the controller is not part of this build.
  std::optional<int> shareRecords, spaceMoves, suggestions, rulesWaiting;
  bool signedIn = false;
  std::string accountEmail;
  std::optional<std::string> accountName;
  SearchShortcut shortcut = SearchShortcut::controlAltSpace;
};

struct AccountRow {
  std::string badgeName;  // what the initials are made from
  std::string title;      // the name line
  std::string accessibility;
  bool signIn = false;  // pressing asks for sign-in rather than opening the settings
};

class MainWindowModel {
 public:
  struct Links {
    std::function<void()> postWantsSignIn;
    // Sets the settings' pending tab to the account and posts the tab notice.
    std::function<void()> showAccountSettings;
    std::function<void()> openSettings;
    std::function<void()> showSearch;
    std::function<void()> openDriveFolder;
    // Reads and clears the sharing controller's wish for the Shared section.
    std::function<bool()> takeSharedWish;
  };

  MainWindowModel(Section first, Links links) : section_(first), links_(std::move(links)) {}

  static std::vector<Section> visible(const MainWindowFacts& facts);
  // The badge's text beside a row; none for a count below 1 or a missing controller.
  static std::optional<std::string> badge(Section section, const MainWindowFacts& facts);
  static std::string searchTooltip(SearchShortcut shortcut);
  static AccountRow accountRow(const MainWindowFacts& facts);
  static const char* finderTooltip() { return "Open the drive in the file manager"; }

  Section section() const { return section_; }
  void select(Section section) { section_ = section; }
  // `com.orvane.drive.showSection`: a string naming a section selects it; anything else (no
  // string, an unknown name) changes nothing. True when the section changed.
  bool showSection(const std::optional<std::string>& object);
  // `com.orvane.drive.showShared`, and the window coming on screen with the wish set.
  void showShared();
  void appeared();

  void pressAccount(const MainWindowFacts& facts);
  void pressSearch() {
    if (links_.showSearch) links_.showSearch();
  }
  void pressFinder(const MainWindowFacts& facts) {
    if (facts.hasDrive && links_.openDriveFolder) links_.openDriveFolder();
  }

 private:
  Section section_;
  Links links_;
};

}  // namespace brevanto::mainwindow
