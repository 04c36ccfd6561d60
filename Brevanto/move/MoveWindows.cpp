/*
 * Shows the two move sheets as QML windows and takes them down again. follow brings the move sheet
 * in line with the centre's sheetShown, while showOwnStorage and closeOwnStorage open and end the
 * other sheet. Each window is paired with an adapter that its scene binds to as "model": the
 * adapter is made first, and the pair normally goes together through dispose. Closing is mostly
 * queued on the event loop, so a queued job first checks, by window pointer or sheet number, that
 * its sheet is still the current one.
 */
#include "Brevanto/move/MoveWindows.h"

#include <syslog.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QUrl>
#include <utility>

#include "Brevanto/move/BucketDetails.h"
#include "Brevanto/move/MoveAdapters.h"
#include "Brevanto/move/MoveCenter.h"

namespace brevanto {

namespace {

// Takes a sheet's window away: hidden at once; its scene, then the window and the adapter the
// scene binds to, after the current event when `later`, since a press of one of the sheet's
// own buttons may be what closes it, and QML must not lose the button while its handler runs.
void dispose(std::unique_ptr<QQuickView> window, std::unique_ptr<QObject> adapter, bool later) {
  if (window) window->hide();
  // Both pointers are released into the lambda, so from here on only `drop` frees them. The
  // caller's members are already empty and can take a new window before it runs.
  auto drop = [window = window.release(), adapter = adapter.release()] {
    if (window) {
      // The scene goes while its window still has a render context.
      window->setSource(QUrl());
      delete window;
    }
    delete adapter;
  };
  // Queued on the application object and not on the MoveWindows, so the job does not depend on
  // that object still being there.
  if (later)
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(drop), Qt::QueuedConnection);
  else
    drop();
}

}  // namespace

MoveWindows::MoveWindows(QQmlEngine& engine, std::shared_ptr<MoveCenter> center,
                         std::vector<std::string> arguments, OwnStorageSheetModel::Seams seams)
    : engine_(engine),
      center_(std::move(center)),
      arguments_(std::move(arguments)),
      seams_(std::move(seams)) {}

MoveWindows::~MoveWindows() {
  // Not queued here: a drop left for later could run after the engine, which need only outlive the
  // windows, is gone.
  dropOwnStorage(false);
  dropMoveSheet(false);
}

std::unique_ptr<QQuickView> MoveWindows::makeWindow(const QString& title, const QString& view,
                                                    QObject* adapter, int width, int height) {
  auto window = std::make_unique<QQuickView>(&engine_, nullptr);
  window->setTitle(title);
  // Must come before setSource, which creates the root object; a scene built without its model
  // would start with broken bindings.
  window->setInitialProperties({{"model", QVariant::fromValue(adapter)}});
  window->setResizeMode(QQuickView::SizeViewToRootObject);
  window->setSource(QUrl(QStringLiteral("qrc:/qml/") + view));
  // A qrc source is loaded within setSource, so a status other than Ready here means failure and
  // not loading.
  if (window->status() != QQuickView::Ready) {
    syslog(LOG_ERR, "a move sheet could not be made");
    return nullptr;
  }
  // A height of 0 asks for the scene's own implicit height, as the move sheet does; the
  // own-storage sheet passes 640.
  if (height == 0 && window->rootObject()) height = static_cast<int>(window->rootObject()->implicitHeight());
  window->resize(width, height);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect free = screen->availableGeometry();
    // Centred in the space left by panels: a 400 by 640 window in a free area of 1920 by 1040 at
    // 0, 0 lands at 760, 200.
    window->setPosition(free.x() + (free.width() - width) / 2,
                        free.y() + (free.height() - height) / 2);
  }
  return window;
}

void MoveWindows::follow() {
  if (moveAdapter_) moveAdapter_->refresh();
  if (!center_->sheetShown()) {
    dropMoveSheet();
    return;
  }
  // An open window was already refreshed above, so repeated calls never make a second one.
  if (moveWindow_) return;
  moveAdapter_ = std::make_unique<MoveSheetAdapter>(center_);
  moveWindow_ = makeWindow(QStringLiteral("Moving your drive"), QStringLiteral("move/MoveSheet.qml"),
                           moveAdapter_.get(), 440, 0);
  // sheetShown stays set after a failure, so the next follow tries again.
  if (!moveWindow_) {
    moveAdapter_.reset();
    return;
  }
  // Closing the window by any means is "sheetShown = false".
  QObject::connect(moveWindow_.get(), &QWindow::visibleChanged, this,
                   [this, made = moveWindow_.get()](bool visible) {
                     // The signal also comes with true, from the show() below.
                     if (visible) return;
                     QMetaObject::invokeMethod(
                         this,
                         [this, made] {
                           // `made` may point to a window deleted since, so it is only compared
                           // and never dereferenced.
                           if (moveWindow_.get() != made) return;
                           // Dropped before the centre is told, so if that leads back into follow,
                           // no window is left to close.
                           dropMoveSheet();
                           center_->setSheetShown(false);
                         },
                         Qt::QueuedConnection);
                   });
  moveWindow_->show();
  moveWindow_->raise();
  moveWindow_->requestActivate();
}

void MoveWindows::dropMoveSheet(bool later) {
  // Disconnected first, since dispose hides the window and that would otherwise be taken for the
  // user closing it.
  if (moveWindow_) moveWindow_->disconnect(this);
  dispose(std::move(moveWindow_), std::move(moveAdapter_), later);
}

void MoveWindows::showOwnStorage(OwnStorageSheetModel::Purpose purpose,
                                 std::function<void()> closed) {
  dropOwnStorage();
  OwnStorageSheetModel::Seams seams = seams_;
  // An attempt that outlives its window closes only its own sheet.
  const int sheet = ++ownSheets_;
  // Say sheet 1 is still connecting when sheet 2 opens: ownSheets_ is then 2, and the late close
  // from sheet 1 does nothing. The call is queued because the model makes it from within its own
  // method.
  seams.close = [this, sheet] {
    QMetaObject::invokeMethod(
        this, [this, sheet] { if (ownSheets_ == sheet) closeOwnStorage(); },
        Qt::QueuedConnection);
  };
  ownClosed_ = std::move(closed);
  ownAdapter_ = std::make_unique<OwnStorageSheetAdapter>(
      std::make_unique<OwnStorageSheetModel>(purpose, arguments_, std::move(seams)),
      [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(bucketHelpPage))); },
      [this] { closeOwnStorage(); });
  // The title comes from the model, so the adapter has to exist by now.
  ownWindow_ = makeWindow(QString::fromStdString(ownAdapter_->model().title()),
                          QStringLiteral("move/OwnStorageSheet.qml"), ownAdapter_.get(), 400, 640);
  if (!ownWindow_) {
    dropOwnStorage();
    return;
  }
  QObject::connect(ownWindow_.get(), &QWindow::visibleChanged, this,
                   [this, made = ownWindow_.get()](bool visible) {
                     if (visible) return;
                     QMetaObject::invokeMethod(
                         this, [this, made] { if (ownWindow_.get() == made) closeOwnStorage(); },
                         Qt::QueuedConnection);
                   });
  ownWindow_->show();
  ownWindow_->raise();
  ownWindow_->requestActivate();
}

void MoveWindows::closeOwnStorage() {
  // The adapter marks an open sheet. A second close, say from the button and then from the hidden
  // window, ends here, so `closed` is not run twice.
  if (!ownAdapter_) return;
  dropOwnStorage();
  // Moved out before it runs, so a callback that opens another own-storage sheet can set
  // ownClosed_ afresh.
  if (auto closed = std::move(ownClosed_)) closed();
}

void MoveWindows::dropOwnStorage(bool later) {
  if (ownWindow_) ownWindow_->disconnect(this);
  // An attempt still running keeps its model until it ends, against the state it began with.
  if (ownAdapter_ && ownAdapter_->model().working()) {
    // The running attempt's `done` holds a plain pointer to the model, so the adapter that owns it
    // must not go yet. Releasing it leaves dispose with only the window to delete.
    OwnStorageSheetAdapter* finishing = ownAdapter_.release();
    // Replaces the redraw, as the window is going. finish calls this with working already false,
    // and deleteLater is needed because the model's own methods are still on the stack and go on
    // to read its `close` seam.
    finishing->model().changed = [finishing] {
      if (!finishing->model().working()) finishing->deleteLater();
    };
  }
  dispose(std::move(ownWindow_), std::move(ownAdapter_), later);
}

}  // namespace brevanto
