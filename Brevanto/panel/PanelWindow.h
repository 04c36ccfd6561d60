// The tray panel's window: a frameless popup of PanelView.qml that drops down under the tray
// icon (or rises over it when the tray is at the bottom of the screen) and tells its adapter
// when it comes and goes. Open, it holds the keyboard and the pointer as a menu does: Escape
// closes its "•••" menu, then the panel; a click anywhere outside it closes both. Main thread
// only.
#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <memory>

#include "Brevanto/panel/PanelAdapter.h"

class QQmlEngine;
class QQuickView;

namespace brevanto::panel {

class PanelWindow : public QObject {
  Q_OBJECT

 public:
  // `engine` must outlive the window; `still`: reduced motion or a command run; `feedback`:
  // the adapter of the app's one feedback draft, which the panel's feedback pane shows (none:
  // the panel offers no feedback).
  PanelWindow(QQmlEngine& engine, PanelLinks links, bool still,
              std::unique_ptr<QObject> feedback = nullptr);
  ~PanelWindow() override;

  // Opens the panel at the tray icon's place (`icon` in screen coordinates; an empty rectangle
  // when the tray does not say: the top right corner of the screen), or closes an open one.
  void toggle(const QRect& icon);
  // Makes the window and draws it once out of sight, ahead of the first click.
  void prepare();
  void hide();
  bool showing() const;
  PanelAdapter& adapter() { return *adapter_; }
  QQuickView* view() { return window_.get(); }

  // The panel's top-left corner: centred under the icon, 4 points below it, or above it when
  // the icon sits in the lower half of the screen; kept inside the screen's free area.
  static QPoint origin(const QRect& icon, const QSize& panel, const QRect& available);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  void makeWindow();
  // Takes the keyboard and the pointer for an open panel that is on screen.
  void hold();

  QQmlEngine& engine_;
  QRect icon_;
  bool still_;
  std::unique_ptr<PanelAdapter> adapter_;
  std::unique_ptr<QObject> feedback_;
  std::unique_ptr<QQuickView> window_;
  // While the window is shown out of sight for its first frame.
  bool warming_ = false;
  // Opened by the person: the keyboard and the pointer are taken once it is on screen.
  bool holding_ = false;
  QMetaObject::Connection warmed_;
};

}  // namespace brevanto::panel
