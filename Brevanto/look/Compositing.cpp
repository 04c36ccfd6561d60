#include "Brevanto/look/Compositing.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QRect>
#include <QSurfaceFormat>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "Brevanto/look/X11Display.h"

namespace brevanto {

namespace {

// The compositing manager's selection; with `make` false, none while nobody ever named it.
xcb_atom_t compositorSelection(xcb_connection_t* connection, bool make) {
  return x11::atom(connection, "_NET_WM_CM_S" + std::to_string(x11::screenNumber()), make);
}

// Who owns the compositing manager's selection, followed through XFixes on Qt's own connection:
// its events pass the application's native filter before Qt handles them. One per
// application, made at the first window that follows it; main thread only.
class CompositingWatch : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT

 public:
  // Null off X11.
  static CompositingWatch* instance() {
    static QPointer<CompositingWatch> watch;
    if (watch == nullptr) {
      xcb_connection_t* connection = x11::connection();
      if (connection == nullptr) return nullptr;
      watch = new CompositingWatch(connection);
      qGuiApp->installNativeEventFilter(watch);
    }
    return watch;
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (firstEvent_ == 0 || type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != firstEvent_ + XCB_XFIXES_SELECTION_NOTIFY) return false;
    const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
    if (notify->selection != selection_) return false;
    // Windows change after Qt has handled the event, not inside its dispatch.
    learn(notify->owner != XCB_WINDOW_NONE);
    return false;
  }

  // What the server said, from an event or asked directly (events wait for the loop, so a
  // window made before they are read would take a stale answer): a change reaches every
  // followed window.
  void learn(bool runs) {
    if (runs == runs_) return;
    runs_ = runs;
    QMetaObject::invokeMethod(
        this, [this, runs] { emit changed(runs); }, Qt::QueuedConnection);
  }

 signals:
  void changed(bool runs);

 private:
  explicit CompositingWatch(xcb_connection_t* connection) : QObject(qGuiApp) {
    selection_ = compositorSelection(connection, true);
    const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (selection_ != XCB_ATOM_NONE && fixes != nullptr && fixes->present) {
      std::free(xcb_xfixes_query_version_reply(
          connection, xcb_xfixes_query_version(connection, 5, 0), nullptr));
      const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
      xcb_screen_iterator_t screen = screens;
      for (int i = x11::screenNumber(); i > 0 && screen.rem > 1; --i) xcb_screen_next(&screen);
      xcb_xfixes_select_selection_input(
          connection, screen.data->root, selection_,
          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
      firstEvent_ = fixes->first_event;
    }
    // Asked after the selection is watched, so no change falls between the two.
    runs_ = compositingManagerRuns();
  }

  xcb_atom_t selection_ = XCB_ATOM_NONE;
  uint8_t firstEvent_ = 0;
  bool runs_ = false;
};

// What a followed window needs to change its look: its opaque fill, and whether (and how) it
// follows its content's size. A child of the window, found again by type.
class WindowLook : public QObject {
  Q_OBJECT

 public:
  static WindowLook& of(QQuickWindow& window) {
    auto* look = window.findChild<WindowLook*>(QString(), Qt::FindDirectChildrenOnly);
    return look != nullptr ? *look : *new WindowLook(window);
  }

  void follow(const QColor& fill) {
    fill_ = fill;
    fill_.setAlphaF(1.0);
    if (!following_) {
      following_ = true;
      if (CompositingWatch* watch = CompositingWatch::instance())
        connect(watch, &CompositingWatch::changed, this, &WindowLook::apply);
    }
  }

  // A window on the screen keeps its centre, where the card stays.
  void apply(bool clear) {
    const QRect before = window_.geometry();
    window_.setColor(clear ? QColor(Qt::transparent) : fill_);
    auto* view = qobject_cast<QQuickView*>(&window_);
    if (view != nullptr && view->rootObject() != nullptr)
      view->rootObject()->setProperty("opaque", !clear);
    if (sized_) fit();
    const QSize after = window_.size();
    if (window_.isVisible() && after != before.size())
      window_.setPosition(before.x() + (before.width() - after.width()) / 2,
                          before.y() + (before.height() - after.height()) / 2);
  }

  void sizeTo(QSize whileClear) {
    whileClear_ = whileClear;
    auto* view = qobject_cast<QQuickView*>(&window_);
    QQuickItem* root = view != nullptr ? view->rootObject() : nullptr;
    if (root == nullptr) return;
    if (!sized_) {
      sized_ = true;
      connect(root, &QQuickItem::implicitWidthChanged, this, &WindowLook::fit);
      connect(root, &QQuickItem::implicitHeightChanged, this, &WindowLook::fit);
    }
    fit();
  }

 private:
  explicit WindowLook(QQuickWindow& window) : QObject(&window), window_(window) {}

  // A card that grows keeps its top where it was.
  void fit() {
    auto* view = qobject_cast<QQuickView*>(&window_);
    QQuickItem* root = view != nullptr ? view->rootObject() : nullptr;
    if (root == nullptr) return;
    const bool clear = !root->property("opaque").toBool();
    const QSize size = clear && whileClear_.isValid()
                           ? whileClear_
                           : QSize(static_cast<int>(std::ceil(root->implicitWidth())),
                                   static_cast<int>(std::ceil(root->implicitHeight())));
    if (size.isEmpty() || size == window_.size()) return;
    window_.resize(size);
  }

  QQuickWindow& window_;
  QColor fill_;
  bool following_ = false;
  bool sized_ = false;
  QSize whileClear_;
};

}  // namespace

bool compositingManagerRuns() {
  xcb_connection_t* connection = x11::connection();
  if (connection == nullptr) return true;
  // An atom nobody made yet was never claimed.
  const xcb_atom_t selection = compositorSelection(connection, false);
  if (selection == XCB_ATOM_NONE) return false;
  const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection),
                                    nullptr),
      &std::free);
  return owner && owner->owner != XCB_WINDOW_NONE;
}

bool followCompositing(QQuickWindow& window, const QColor& fill) {
  QSurfaceFormat format = window.format();
  format.setAlphaBufferSize(8);
  window.setFormat(format);
  WindowLook& look = WindowLook::of(window);
  look.follow(fill);
  const bool clear = compositingManagerRuns();
  if (CompositingWatch* watch = CompositingWatch::instance()) watch->learn(clear);
  look.apply(clear);
  return clear;
}

void sizeToContent(QQuickView& view, QSize whileClear) { WindowLook::of(view).sizeTo(whileClear); }

}  // namespace brevanto

#include "Compositing.moc"
