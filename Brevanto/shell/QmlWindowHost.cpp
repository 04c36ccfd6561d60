#include "Brevanto/shell/QmlWindowHost.h"

#include <syslog.h>
#include <xcb/xcb.h>

#include <QCursor>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Brevanto/shell/MenuIconItem.h"

namespace brevanto {

namespace {

xcb_atom_t windowStateAtom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
      nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

// Adds "skip task bar" and "skip pager" to the window's state. Only before the window is
// mapped: a window manager reads the state as it manages the window, and Qt, mapping it, keeps
// what it finds there.
void keepOutOfTaskBar(QWindow& window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return;
  xcb_connection_t* connection = x11->connection();
  const auto id = static_cast<xcb_window_t>(window.winId());
  const xcb_atom_t state = windowStateAtom(connection, "_NET_WM_STATE");
  std::vector<xcb_atom_t> atoms;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, id, state, XCB_ATOM_ATOM, 0, 1024), nullptr);
  if (reply != nullptr && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
    const auto* held = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    atoms.assign(held, held + xcb_get_property_value_length(reply) / 4);
  }
  std::free(reply);
  for (const char* name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
    const xcb_atom_t atom = windowStateAtom(connection, name);
    if (std::find(atoms.begin(), atoms.end(), atom) == atoms.end()) atoms.push_back(atom);
  }
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                      static_cast<std::uint32_t>(atoms.size()), atoms.data());
  xcb_flush(connection);
}

// Watches every window of the app as it is about to show. A frameless window (a panel, a
// sheet, the search window) belongs to the app's other windows or to the tray, not to the task
// bar; Qt marks a tool window only as a utility, which many task bars list all the same.
class WindowDresser : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show || !watched->isWindowType()) return false;
    auto* window = static_cast<QWindow*>(watched);
    const Qt::WindowType type = window->type();
    if (window->isTopLevel() &&
        (window->flags().testFlag(Qt::FramelessWindowHint) || type == Qt::Tool ||
         type == Qt::Popup || type == Qt::ToolTip))
      keepOutOfTaskBar(*window);
    return false;
  }
};

}  // namespace

QmlWindowHost::QmlWindowHost(QQmlEngine& engine, Properties properties, Made made)
    : engine_(engine), properties_(std::move(properties)), made_(std::move(made)) {
  if (qGuiApp != nullptr) {
    // Every window that sets none shows the app's own (its frame, the task bar, switchers).
    QGuiApplication::setWindowIcon(appIcon());
    dresser_ = std::make_unique<WindowDresser>();
    qGuiApp->installEventFilter(dresser_.get());
  }
}

QmlWindowHost::~QmlWindowHost() {
  for (auto& [id, window] : windows_) delete window.data();
  if (dresser_ && qGuiApp != nullptr) qGuiApp->removeEventFilter(dresser_.get());
}

QRect QmlWindowHost::placed(QSize wanted, QSize smallest, const QRect& available,
                            const QMargins& frame, std::optional<QPoint> centre) {
  const QSize room(available.width() - frame.left() - frame.right(),
                   available.height() - frame.top() - frame.bottom());
  const QSize size = wanted.boundedTo(room).expandedTo(smallest.boundedTo(wanted));
  QRect place(QPoint(), size);
  place.moveCenter(centre.value_or(available.center()));
  const QRect outer = place.marginsAdded(frame);
  int dx = std::min(0, available.right() - outer.right());
  dx = std::max(dx, available.left() - outer.left());
  int dy = std::min(0, available.bottom() - outer.bottom());
  dy = std::max(dy, available.top() - outer.top());
  return place.translated(dx, dy);
}

void QmlWindowHost::fit(QQuickView& view, QSize wanted, QSize smallest, bool fixed) {
  // Without a window manager a window stays where it is put, and nothing put it anywhere: the
  // screen's top left corner. A window manager may still place it by its own rules.
  const bool shown = view.isVisible();
  QScreen* screen = shown ? view.screen() : QGuiApplication::screenAt(QCursor::pos());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect available = screen->availableGeometry();
  const QMargins frame = view.frameMargins();
  const QRect place = placed(wanted, smallest, available, frame,
                             shown ? std::optional<QPoint>(view.geometry().center()) : std::nullopt);
  // Qt's own bound on a window's size.
  constexpr int kUnbounded = (1 << 24) - 1;
  view.setMaximumSize(QSize(kUnbounded, kUnbounded));
  if (fixed) {
    view.setMinimumSize(place.size());
    view.setMaximumSize(place.size());
  } else {
    const QSize room(available.width() - frame.left() - frame.right(),
                     available.height() - frame.top() - frame.bottom());
    view.setMinimumSize(smallest.boundedTo(room));
  }
  if (view.geometry() != place) view.setGeometry(place);
}

bool QmlWindowHost::create(const WindowSpec& spec) {
  const QString source = QStringLiteral(":/qml/") + QString::fromStdString(spec.view);
  if (!QFile::exists(source)) {
    syslog(LOG_NOTICE, "window %s: its view is not part of this build", spec.id.c_str());
    return false;
  }
  auto* view = new QQuickView(&engine_, nullptr);
  view->setTitle(QString::fromStdString(spec.title));
  view->setInitialProperties(properties_ ? properties_(spec.id) : QVariantMap{});
  // The root always fills the window: a screen too short for a window's content gets the
  // window as tall as it holds, and the content makes do (it scrolls).
  view->setResizeMode(QQuickView::SizeRootObjectToView);
  view->setSource(QUrl(QStringLiteral("qrc") + source));
  if (view->status() != QQuickView::Ready) {
    syslog(LOG_ERR, "window %s could not be made", spec.id.c_str());
    delete view;
    return false;
  }
  QQuickItem* root = view->rootObject();
  const QSize smallest(spec.minWidth, spec.minHeight);
  const bool byContent = spec.width == 0;
  const auto wanted = [root, spec, byContent] {
    if (!byContent) return QSize(spec.width, spec.height);
    return QSize(static_cast<int>(root->implicitWidth()), static_cast<int>(root->implicitHeight()));
  };
  const bool fixed = !spec.resizable;
  fit(*view, wanted(), smallest, fixed);
  if (byContent) {
    // The window takes its content's size, also when the content changes it (the set-up
    // window's sign-in pages are wider than its steps), about the same middle.
    const auto refit = [view, wanted, smallest, fixed] { fit(*view, wanted(), smallest, fixed); };
    QObject::connect(root, &QQuickItem::implicitWidthChanged, view, refit);
    QObject::connect(root, &QQuickItem::implicitHeightChanged, view, refit);
  }
  // The frame is known once the window manager has framed the window, by its first frame: a
  // window as tall as the screen is then moved so that its title bar shows.
  auto framed = std::make_shared<QMetaObject::Connection>();
  *framed = QObject::connect(view, &QQuickWindow::frameSwapped, view,
                             [view, wanted, smallest, fixed, framed] {
                               QObject::disconnect(*framed);
                               fit(*view, wanted(), smallest, fixed);
                             });
  // Closing the window ends it; the next request makes it anew.
  QObject::connect(view, &QWindow::visibleChanged, view, [view](bool visible) {
    if (!visible) view->deleteLater();
  });
  windows_[spec.id] = view;
  if (made_) made_(spec.id, *view);
  return true;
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
