// The share sheet as a window: one frameless floating window at a time, placed a little above
// the middle of the screen under the pointer, fading in and out. A new sheet replaces an open
// one at once. Main thread.
#pragma once

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>

class QQmlEngine;
class QQuickView;

namespace drive {
class Preferences;
}

namespace brevanto::sharing {

class ShareCenter;
class ShareSheetAdapter;

class SharePanel : public QObject {
  Q_OBJECT

 public:
  // `engine`, `center` and `preferences` must outlive the panel.
  SharePanel(QQmlEngine& engine, std::shared_ptr<ShareCenter> center,
             const drive::Preferences& preferences, std::string appName);
  ~SharePanel() override;

  void present(const std::filesystem::path& item);
  void close();
  bool showing() const;
  ShareSheetAdapter* adapter() const { return adapter_.get(); }

 private:
  QQmlEngine& engine_;
  std::shared_ptr<ShareCenter> center_;
  const drive::Preferences& preferences_;
  std::string appName_;
  // The last sheet stays until the next one replaces it, so a link still being made lands.
  std::unique_ptr<ShareSheetAdapter> adapter_;
  std::unique_ptr<QQuickView> window_;
};

// A sharing sheet's window: frameless, floating, transparent round its chrome, 520 by 520, a
// little above the middle of the screen under the pointer, shown and focused. `page` is the
// chrome's content over `adapter`. None when the sheet could not be made (logged).
std::unique_ptr<QQuickView> sheetWindow(QQmlEngine& engine, QObject* adapter, const QString& page,
                                        const QString& title);

}  // namespace brevanto::sharing
