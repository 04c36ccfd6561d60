// The drop tray of a running app: the store of drops, the controller over this desktop's
// platform, the tray's panel (a transparent window above everything that never takes the
// focus, or an ordinary window when opened from the tray icon's menu) and its QML. Made by the
// app's normal start; main thread only.
#pragma once

#include <QObject>
#include <QVariantList>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Brevanto/platform/TrayPlatform.h"
#include "Brevanto/tray/TrayPreferences.h"

class QQmlEngine;

namespace drive {
class Preferences;
}

namespace brevanto::tray {

class DropTray;
class DropStore;
class QtTrayRunLoop;
class TrayAdapter;
struct DropTrayLinks;
struct TrayLinks;
struct TrayPoint;

// What the panel's QML calls: the drag over the tray, the drop and the pointer.
class TrayPanelBridge : public QObject {
  Q_OBJECT
 public:
  explicit TrayPanelBridge(DropTray& tray) : tray_(tray) {}
  Q_INVOKABLE bool dragEntered(double x, double y);
  Q_INVOKABLE bool dragMoved(double x, double y);
  Q_INVOKABLE void dragExited();
  Q_INVOKABLE bool dropped(double x, double y, const QVariantList& urls);
  Q_INVOKABLE void hover(double x, double y);
  Q_INVOKABLE void clicked(double x, double y, bool secondary);

  // The menu-opened tray: the window shows the open tray and right-clicks pin.
  bool ordinary = false;

 private:
  // The QML's canvas coordinates in tray coordinates.
  TrayPoint tray(double x, double y) const;
  DropTray& tray_;
};

struct TrayServiceLinks {
  QQmlEngine* engine = nullptr;
  drive::Preferences* preferences = nullptr;
  std::function<bool()> mounted;
  std::function<std::filesystem::path()> stateDir;
  std::function<std::filesystem::path()> mountPoint;
  std::function<void()> refreshStatus;
  std::function<std::optional<std::uint64_t>()> roomLeft;
  std::function<void(const std::string&, std::uint64_t)> tellNotCopied;
  std::function<void()> gulp;
  std::function<bool()> reduceMotion;
  std::function<std::optional<std::string>(const std::vector<std::string>&)> suggestFolder;
  // DropTrayLinks::choosePlace and modelAvailable: the on-device model's choice; none, no model.
  std::function<std::optional<std::string>(const std::string&, const std::vector<std::string>&)>
      choosePlace;
  std::function<bool()> modelAvailable;
  std::function<std::optional<TrayRect>()> iconGeometry;
  std::string appName;
  // A platform of the caller's (tests fake one as unavailable); none: this desktop's.
  std::unique_ptr<TrayPlatform> platform;
  // DropTrayLinks::style: none, the stored choice.
  std::function<TrayStyle()> style;
};

class TrayService {
 public:
  explicit TrayService(TrayServiceLinks links);
  ~TrayService();

  // The controller's start (the normal start calls it once).
  void start();
  // Opens the tray as an ordinary window, stage open, ready for a drop.
  void openFromMenu();
  // The "tray" URL action: the tray shows itself playing a whole drop, without a real drag.
  void playDemo();
  std::optional<std::string> unavailableReason();
  DropTray& tray();
  DropStore& store();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace brevanto::tray
