// The drop tray's controller: follows the mouse of the whole desktop through the platform,
// recognises a drag of files, places the tray's panel under the top of the screen or the tray
// icon, answers the drag over the panel and takes the drop, proposes a folder for the dragged
// files, settles the tray when the drag is over and lets the pointer peek at a running drop.
// Owns the tray's model for the life of the app. Main thread only, except the folder
// proposal, which runs as a task and comes back through the run loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Brevanto/platform/TrayPlatform.h"
#include "Brevanto/tray/TrayModel.h"
#include "Brevanto/tray/TrayPreferences.h"

namespace brevanto::tray {

// The tray's window: a transparent panel above everything that never takes the focus.
class TrayPanel {
 public:
  virtual ~TrayPanel() = default;
  // Shows the panel with the tray's canvas at `frame` (screen coordinates), above the
  // desktop's bar or not. The window covers `window`, the part of the frame inside the
  // screen (the frame itself for a window the desktop places).
  virtual void place(const TrayRect& frame, const TrayRect& window, bool aboveBar) = 0;
  virtual void orderOut() = 0;
  // From now on the whole frame takes the pointer, transparent parts included; until then
  // only the tray's outline does.
  virtual void takeAll() = 0;
  virtual TrayRect frame() const = 0;
};

struct DropTrayLinks {
  std::function<bool()> mounted;
  std::function<std::filesystem::path()> stateDir;
  std::function<std::filesystem::path()> mountPoint;
  // The folder suggester (force off); blocking, any thread; none when nothing clearly fits.
  std::function<std::optional<std::string>(const std::vector<std::string>& files)> suggestFolder;
  // The language model's choice among the names; blocking, any thread; none when none fits.
  std::function<std::optional<std::string>(const std::string& file,
                                           const std::vector<std::string>& names)> choosePlace;
  std::function<bool()> modelAvailable;
  // A new panel each time one is needed.
  std::function<std::unique_ptr<TrayPanel>()> makePanel;
  // The ordinary window that shows the tray opened from the tray icon's menu; made once.
  std::function<std::unique_ptr<TrayPanel>()> makeMenuWindow;
  // The style the tray is drawn in; none: the stored choice (trayStyle), which on Linux is
  // never the top of the screen. Tests of that style's compact tray reach it here.
  std::function<TrayStyle()> style;
};

struct TrayPlacement {
  // The canvas: 680 wide, bar + 252 high, hanging from the screen's top edge, or standing on
  // its bottom edge when the tray host is there.
  TrayRect panel;
  // The part of `panel` inside the screen: the window. The tray's body lies inside the
  // screen's free area, 12 points from its sides; the canvas's room for the shadow beside it
  // may not, and is cut off.
  TrayRect window;
  bool notch = false;
  bool light = false;
  TrayLayout layout;
};

class DropTray {
 public:
  DropTray(TrayRunLoop& loop, DropStore& store, drive::Preferences& preferences,
           TrayPlatform& platform, TrayLinks trayLinks, DropTrayLinks links);
  ~DropTray();
  DropTray(const DropTray&) = delete;
  DropTray& operator=(const DropTray&) = delete;

  TrayModel& model() { return model_; }

  // Once at launch: the hooks, the platform's events, and the compact tray for drops still
  // uploading from an earlier run.
  void start();
  void connect();

  // Where the panel goes for `style` with these screens, pointer and tray icon.
  static std::optional<TrayPlacement> placement(TrayStyle style,
                                                const std::vector<TrayScreen>& screens,
                                                std::pair<double, double> pointer,
                                                const std::optional<TrayRect>& icon,
                                                bool barIsDark);
  void place();
  void panelHidden();
  void panelCompacted();
  void dropUploaded(const DropRecord& record);

  // The platform's events.
  void mouseDown();
  void dragMoved();
  void dragEnded();
  void mouseMoved();
  void restCheck();
  std::optional<TrayRect> restZone();

  // A click on the panel in tray coordinates: the ask stage's buttons answer its question.
  void clicked(double x, double y);

  // The panel's drag destination, in tray coordinates. True when a tile would take it.
  bool dragEntered(double x, double y);
  bool dragUpdated(double x, double y);
  // The drop at (x, y) with the addresses the drag offered; false when refused.
  bool performDrop(double x, double y, const std::vector<std::string>& urls);

  // The tray opened from the tray icon's menu as an ordinary window (every desktop; the only
  // way in where drags cannot be followed). While that window is up it is the tray's only
  // window and takes every drag; it goes when the tray settles.
  void openFromMenu();
  // The person closed the menu's window.
  void menuWindowClosed();

  bool dragging() const { return dragging_; }
  bool takesAll() const { return takesAll_; }
  TrayPanel* panel() { return panel_.get(); }
  TrayPanel* menuWindow() { return menuWindow_.get(); }

 private:
  TrayStyle style() const;
  void proposeFolder(std::vector<std::string> files, bool smart, bool useModel, long count);
  void followPointer();

  TrayRunLoop& loop_;
  DropStore& store_;
  drive::Preferences& preferences_;
  TrayPlatform& platform_;
  DropTrayLinks links_;
  TrayModel model_;
  std::unique_ptr<TrayPanel> panel_;
  std::unique_ptr<TrayPanel> menuWindow_;
  bool monitors_ = false;
  long dragCount_ = 0;
  bool dragging_ = false;
  bool takesAll_ = false;
  bool wired_ = false;
  bool fromMenu_ = false;  // the menu's window shows the tray until it hides again
  std::optional<double> restingSince_;
  std::optional<bool> lastAnswer_;
  std::shared_ptr<DropTray*> self_;
};

}  // namespace brevanto::tray
