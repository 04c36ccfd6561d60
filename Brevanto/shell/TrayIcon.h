// The menu-bar item on a Linux panel: a QSystemTrayIcon showing the animator's cloud in the
// colour that stands out on the tray's own background (or, where that background cannot be
// known, as on a StatusNotifierItem host, light with a dark rim that reads on any), fed with the
// drive's status once a second, with the panel on a click and Quit in its menu. Made only where
// a tray exists. Main thread only.
#pragma once

#include <QRect>

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Brevanto/shell/MenuIconAnimator.h"
#include "Brevanto/shell/TrayBackground.h"
#include "DriveCore/engine/DriveStatus.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace brevanto {

class TrayIcon : public QObject {
  Q_OBJECT

 public:
  // `status` reads the drive's current status (the label's source), `mounted` whether the
  // drive is mounted (Quit says it stays so); `clock` outlives this.
  TrayIcon(const drive::Clock& clock, std::function<drive::DriveStatus()> status,
           std::function<bool()> mounted, const QString& name);
  ~TrayIcon() override;

  MenuIconAnimator& animator() { return animator_; }
  void showMessage(const QString& title, const QString& text);
  // Where the icon sits on the screen; empty when the tray does not say.
  QRect iconGeometry() const;

 signals:
  void panelRequested();
  void dropTrayRequested();
  void quitRequested();

 private:
  void redraw();
  void poll();
  // Asks the tray host again (its pixels only when they may have changed) and redraws when
  // the tray turned from light to dark or back, or became known or unknown.
  void followTray();
  // Words Quit as the panel's menu does, for the drive as it is now.
  void wordQuit();

  MenuIconAnimator animator_;
  const drive::Clock& clock_;
  std::function<drive::DriveStatus()> status_;
  std::function<bool()> mounted_;
  std::optional<drive::DriveStatus> last_;
  std::string name_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  std::unique_ptr<QMenu> menu_;
  QAction* problem_ = nullptr;  // owned by menu_
  // The tray behind the icon is dark (the icon is drawn light), light, or not known.
  std::optional<bool> darkTray_;
  // The icon went to a StatusNotifierItem host.
  bool statusNotifier_ = false;
  TrayBackground::PacedReading pixels_{&TrayBackground::pixelsLookDark};
  QAction* quit_ = nullptr;      // owned by menu_
  QAction* quitNote_ = nullptr;  // owned by menu_: the panel's second line, as a disabled item
  QTimer frames_;
  QTimer statusPoll_;
};

}  // namespace brevanto
