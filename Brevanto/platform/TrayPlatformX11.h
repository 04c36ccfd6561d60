// The drop tray's desktop on X11, through an xcb connection of its own: XInput 2.1 raw button and
// motion events on the root window (delivered even while a drag source holds the pointer),
// each new owner of XdndSelection seen through XFixes as the drag's change count, the
// source's XdndTypeList for "text/uri-list", and the dragged files read by converting the
// selection. Main thread of a QGuiApplication on the xcb platform.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QSocketNotifier>
#include <QTimer>
#include <functional>
#include <memory>

#include "Brevanto/platform/TrayPlatform.h"

namespace brevanto {

class TrayPlatformX11 : public TrayPlatform, public QAbstractNativeEventFilter {
 public:
  // `iconGeometry`: the app's tray icon on screen (none: no icon or no place).
  explicit TrayPlatformX11(std::function<std::optional<TrayRect>()> iconGeometry);
  ~TrayPlatformX11() override;

  std::optional<std::string> unavailableReason() override;
  bool start(Events events) override;
  long dragChangeCount() override { return changeCount_; }
  bool dragHasFiles() override;
  void dragFiles(std::function<void(std::vector<std::string>)> then) override;
  std::pair<double, double> pointer() override;
  std::vector<TrayScreen> screens() override;
  std::optional<TrayRect> trayIconGeometry() override;
  bool barIsDark() override;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  void readEvents();
  // The new drag's offer is known: the count moves, and a held button's drag is followed.
  void offerKnown(bool files);
  void answerFiles(std::vector<std::string> files);
  std::unique_ptr<QSocketNotifier> notifier_;
  QTimer drain_;
  struct X;
  std::unique_ptr<X> x_;
  std::function<std::optional<TrayRect>()> iconGeometry_;
  Events events_;
  long changeCount_ = 0;
  bool leftHeld_ = false;
  bool hasFiles_ = false;  // the offer of the drag counted last
  std::function<void(std::vector<std::string>)> pendingFiles_;
};

// The desktop of this session: X11 when Qt runs on xcb, else a platform that reports why the
// tray cannot follow drags (Wayland).
std::unique_ptr<TrayPlatform> makeTrayPlatform(std::function<std::optional<TrayRect>()> iconGeometry);

}  // namespace brevanto
