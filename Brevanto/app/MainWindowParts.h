// The main window as the sum of what the features give it, as the settings window is the sum of
// its tabs: each page with the section it fills, and what a feature adds to the sidebar's facts,
// the home page's facts and the window's actions. A feature with a part fills it once
// (giveMainWindow) when the running app makes the window's composition; MainWindowInApp sums
// the parts and knows none of the features. Main thread only.
#pragma once

#include <QVariantMap>
#include <functional>
#include <vector>

#include "Brevanto/home/HomeModel.h"
#include "Brevanto/mainwindow/MainWindowModel.h"

namespace brevanto {

namespace mainwindow {
class MainWindowAdapter;
}

// Hands a listener to a feature's change; called once, as the window's composition is made.
using MainWindowFollow = std::function<void(std::function<void()> listener)>;

struct MainWindowPage {
  mainwindow::Section section;
  // The page's properties for a new window ("model": its adapter), made anew with each window;
  // what they point at lives until the next window's. `window` is the one being made, for a
  // page whose changes move its badge.
  std::function<QVariantMap(mainwindow::MainWindowAdapter& window)> make;
  // The shown page follows what it reads: `refresh` runs after each change `follows` hears of;
  // it does nothing before a window was made.
  std::function<void()> refresh;
  std::vector<MainWindowFollow> follows;
};

struct MainWindowParts {
  std::vector<MainWindowPage> pages;
  // Each adds what its feature knows; read at each refresh of the sidebar, of the home page.
  std::vector<std::function<void(mainwindow::MainWindowFacts&)>> facts;
  std::vector<std::function<void(home::HomeFacts&)>> homeFacts;
  // What the sidebar's badges and the home page follow.
  std::vector<MainWindowFollow> sidebarFollows;
  std::vector<MainWindowFollow> homeFollows;
  // Each time the home page shows.
  std::vector<std::function<void()>> homeAppeared;
  // The actions of the window that features own; each may be empty.
  std::function<void()> showSearch;
  // Reads and clears the wish for the Shared section; sets it (the "shared" URL action).
  std::function<bool()> takeSharedWish;
  std::function<void()> wishShared;
};

}  // namespace brevanto
