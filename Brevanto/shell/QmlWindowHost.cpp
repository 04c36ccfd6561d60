#include "Brevanto/shell/QmlWindowHost.h"

#include <syslog.h>

#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <algorithm>

namespace brevanto {

QmlWindowHost::QmlWindowHost(QQmlEngine& engine, Properties properties, Made made)
    : engine_(engine), properties_(std::move(properties)), made_(std::move(made)) {}

QmlWindowHost::~QmlWindowHost() {
  for (auto& [id, window] : windows_) delete window.data();
}

bool QmlWindowHost::create(const WindowSpec& spec) {
  const QString source = QStringLiteral(":/qml/") + QString::fromStdString(spec.view);
  if (!QFile::exists(source)) {
    syslog(LOG_NOTICE, "window %s: its view is not part of this build", spec.id.c_str());
    return false;
  }
  auto* view = new QQuickView(&engine_, nullptr);
  view->setTitle(QString::fromStdString(spec.title));
  if (spec.ownTitleBar) view->setFlags(Qt::Window | Qt::FramelessWindowHint);
  view->setInitialProperties(properties_ ? properties_(spec.id) : QVariantMap{});
  if (spec.width > 0) {
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->resize(spec.width, spec.height);
  } else {
    // Sized by its content, like the Mac's content-sized windows.
    view->setResizeMode(QQuickView::SizeViewToRootObject);
  }
  if (spec.minWidth > 0) view->setMinimumSize(QSize(spec.minWidth, spec.minHeight));
  view->setSource(QUrl(QStringLiteral("qrc") + source));
  if (view->status() != QQuickView::Ready) {
    syslog(LOG_ERR, "window %s could not be made", spec.id.c_str());
    delete view;
    return false;
  }
  if (!spec.resizable && spec.width == 0) {
    // The window takes its content's size, also when the content changes it (the set-up
    // window's sign-in pages are wider than its steps).
    QQuickItem* root = view->rootObject();
    const auto fit = [view, root] {
      const QSize size(static_cast<int>(root->implicitWidth()),
                       static_cast<int>(root->implicitHeight()));
      view->setMinimumSize(size);
      view->setMaximumSize(size);
      view->resize(size);
    };
    fit();
    QObject::connect(root, &QQuickItem::implicitWidthChanged, view, fit);
    QObject::connect(root, &QQuickItem::implicitHeightChanged, view, fit);
  }
  centreOnPointersScreen(*view);
  // Closing the window ends it; the next request makes it anew.
  QObject::connect(view, &QWindow::visibleChanged, view, [view](bool visible) {
    if (!visible) view->deleteLater();
  });
  windows_[spec.id] = view;
  if (made_) made_(spec.id, *view);
  return true;
}

void QmlWindowHost::centreOnPointersScreen(QWindow& window) {
  // Without a window manager a window stays where it is put, and nothing put it anywhere: the
  // screen's top left corner. A window manager may still place it by its own rules.
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect free = screen->availableGeometry();
  QRect frame(QPoint(), window.size());
  frame.moveCenter(free.center());
  window.setPosition(std::max(free.left(), frame.left()), std::max(free.top(), frame.top()));
}

bool QmlWindowHost::exists(const std::string& id) const {
  const auto found = windows_.find(id);
  return found != windows_.end() && !found->second.isNull();
}

void QmlWindowHost::raise(const std::string& id) {
  if (!exists(id)) return;
  QQuickView* view = windows_[id];
  view->show();
  view->raise();
  view->requestActivate();
}

void QmlWindowHost::close(const std::string& id) {
  if (exists(id)) windows_[id]->close();
}

}  // namespace brevanto
