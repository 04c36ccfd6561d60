/*
 * Shows the share sheet in a Qt Quick window and takes it away again. present() builds a model for
 * one item, wraps it in an adapter and hands that to sheetWindow(), which loads the page and
 * returns a shown window or null. The model's `visible` flag drives the page, so opening and
 * closing both set the flag and refresh the adapter. The adapter and window are replaced together
 * and must go in the right order.
 */
#include "Brevanto/sharing/SharePanel.h"

#include <syslog.h>

#include <QGuiApplication>
#include <QPalette>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>

#include "Brevanto/look/Compositing.h"
#include "Brevanto/platform/PointerScreen.h"
#include "Brevanto/sharing/ShareCenter.h"
#include "Brevanto/sharing/SharingAdapters.h"
#include "DriveCore/platform/Preferences.h"
#include "DriveCore/sharing/ShareEngine.h"

namespace brevanto::sharing {

SharePanel::SharePanel(QQmlEngine& engine, std::shared_ptr<ShareCenter> center,
                       const drive::Preferences& preferences, std::string appName)
    : engine_(engine),
      center_(std::move(center)),
      preferences_(preferences),
      appName_(std::move(appName)) {}

// Defined here because the header only forward-declares the types its unique_ptrs delete.
SharePanel::~SharePanel() = default;

// Stays true for the 150 ms after close(), until the window is hidden.
bool SharePanel::showing() const { return window_ && window_->isVisible(); }

void SharePanel::present(const std::filesystem::path& item) {
  center_->start();
  if (window_) window_->hide();
  // The old window goes before its adapter is replaced below, since its page still points to that
  // adapter.
  window_.reset();
  ShareSheetModel::Seams seams;
  seams.copy = copyToClipboard;
  seams.kindOf = fileKindOf;
  auto model = std::make_unique<ShareSheetModel>(
      item, center_, static_cast<int>(defaultsInteger(preferences_, "shareLinkDays", 30)),
      drive::ShareEngine::newPassword(), isStored(item), appName_, std::move(seams));
  adapter_ = std::make_unique<ShareSheetAdapter>(std::move(model));
  ShareSheetAdapter* adapter = adapter_.get();
  adapter->model().visible = false;
  connect(adapter, &ShareSheetAdapter::closeWanted, this, &SharePanel::close);

  window_ = sheetWindow(engine_, adapter, QStringLiteral("ShareSheetView.qml"),
                        QStringLiteral("Share"));
  if (!window_) return;
  adapter->makeStill(ShareStills::of(engine_));
  // Turning visible from false to true in a later event loop pass gives the page a change to show.
  // With the adapter as context, the job is dropped if the adapter dies first.
  QTimer::singleShot(0, adapter, [adapter] {
    adapter->model().visible = true;
    adapter->refresh();
  });
}

std::unique_ptr<QQuickView> sheetWindow(QQmlEngine& engine, QObject* adapter, const QString& page,
                                        const QString& title) {
  auto window = std::make_unique<QQuickView>(&engine, nullptr);
  window->setFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
  // Without a compositing manager the shadow and round corners would reach the screen black:
  // the sheet then fills its window, until one starts.
  const bool clear = followCompositing(*window, QGuiApplication::palette().window().color());
  window->setTitle(title);
  // Initial properties only count when set before setSource(), which creates the root object.
  window->setInitialProperties(
      {{"model", QVariant::fromValue(adapter)}, {"page", page}, {"opaque", !clear}});
  window->setResizeMode(QQuickView::SizeRootObjectToView);
  window->setSource(QUrl(QStringLiteral("qrc:/qml/sharing/ShareChrome.qml")));
  if (window->status() != QQuickView::Ready) {
    syslog(LOG_ERR, "a sharing sheet could not be made");
    return nullptr;
  }
  // The window follows its content: a problem line or another face makes the sheet taller.
  sizeToContent(*window);
  // A little above the middle.
  if (const auto free = freeAreaUnderPointer()) window->setPosition(centredAbove(*free, window->size(), 0.06));
  window->show();
  window->raise();
  window->requestActivate();
  return window;
}

void SharePanel::close() {
  if (!window_ || !adapter_) return;
  adapter_->model().visible = false;
  adapter_->refresh();
  QQuickView* window = window_.get();
  // The captured pointer is only compared, never dereferenced: present() may destroy that window
  // before the timer fires.
  QTimer::singleShot(150, this, [this, window] {
    if (window_.get() == window) window_->hide();
  });
}

}  // namespace brevanto::sharing
