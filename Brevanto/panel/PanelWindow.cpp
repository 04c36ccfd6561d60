#include "Brevanto/panel/PanelWindow.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTimer>
#include <algorithm>

namespace brevanto::panel {

PanelWindow::PanelWindow(QQmlEngine& engine, PanelLinks links, bool still,
                         std::unique_ptr<QObject> feedback)
    : engine_(engine),
      still_(still),
      adapter_(std::make_unique<PanelAdapter>(std::move(links))),
      feedback_(std::move(feedback)) {
  connect(adapter_.get(), &PanelAdapter::dismiss, this, &PanelWindow::hide);
}

PanelWindow::~PanelWindow() = default;

QPoint PanelWindow::origin(const QRect& icon, const QSize& panel, const QRect& available) {
  QRect anchor = icon;
  if (anchor.isEmpty()) anchor = QRect(available.right() - 24, available.top(), 24, 0);
  int x = anchor.center().x() - panel.width() / 2;
  const bool below = anchor.center().y() < available.center().y();
  int y = below ? anchor.bottom() + 1 + 4 : anchor.top() - 4 - panel.height();
  x = std::clamp(x, available.left(),
                 std::max(available.left(), available.right() + 1 - panel.width()));
  y = std::clamp(y, available.top(),
                 std::max(available.top(), available.bottom() + 1 - panel.height()));
  return {x, y};
}

bool PanelWindow::showing() const { return window_ && window_->isVisible(); }

void PanelWindow::hide() {
  holding_ = false;
  if (!window_) return;
  window_->setMouseGrabEnabled(false);
  window_->setKeyboardGrabEnabled(false);
  window_->hide();
}

void PanelWindow::hold() {
  // A grab is only had once the window is on screen.
  if (!holding_ || !window_ || !window_->isExposed()) return;
  window_->requestActivate();
  window_->setKeyboardGrabEnabled(true);
  window_->setMouseGrabEnabled(true);
}

bool PanelWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_.get()) return false;
  switch (event->type()) {
    case QEvent::Expose:
      hold();
      return false;
    case QEvent::KeyPress:
      if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
      if (QQuickItem* root = window_->rootObject();
          root != nullptr && root->property("menuOpen").toBool()) {
        root->setProperty("menuOpen", false);
      } else {
        hide();
      }
      return true;
    case QEvent::MouseButtonPress: {
      // With the pointer held, a press anywhere on the screen comes here.
      const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
      if (QRect(QPoint(), window_->size()).contains(at)) return false;
      hide();
      return true;
    }
    default:
      return false;
  }
}

void PanelWindow::place() {
  if (!window_) return;
  QScreen* screen = QGuiApplication::screenAt(icon_.isEmpty() ? QCursor::pos() : icon_.center());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  const QSize size = window_->size().isEmpty() ? QSize(340, 400) : window_->size();
  if (screen != nullptr) window_->setPosition(origin(icon_, size, screen->availableGeometry()));
}

void PanelWindow::prepare() {
  if (window_) return;
  makeWindow();
  // The window's first showing makes its graphics (surface, context, the scene's first frame),
  // most of a first click's time: it is shown once now, out of sight (a popup stays where it
  // is put: no window manager moves it), and hidden after its first frame.
  window_->setPosition(-10000, -10000);
  warming_ = true;
  warmed_ = connect(window_.get(), &QQuickWindow::frameSwapped, this, [this] {
    disconnect(warmed_);
    if (!warming_) return;
    warming_ = false;
    window_->hide();
  });
  window_->show();
}

void PanelWindow::makeWindow() {
  window_ = std::make_unique<QQuickView>(&engine_, nullptr);
  // Unmanaged as a menu is, so that it takes the keyboard itself rather than asking the window
  // manager, which gives no focus to a window it does not manage.
  window_->setFlags(Qt::Popup | Qt::FramelessWindowHint);
  window_->setColor(Qt::transparent);
  window_->setTitle(QStringLiteral("Panel"));
  window_->setInitialProperties({{"model", QVariant::fromValue<QObject*>(adapter_.get())},
                                 {"feedbackModel", QVariant::fromValue(feedback_.get())}});
  window_->setResizeMode(QQuickView::SizeViewToRootObject);
  window_->setSource(QUrl(QStringLiteral("qrc:/qml/PanelView.qml")));
  connect(window_.get(), &QWindow::visibleChanged, this, [this](bool visible) {
    if (!visible) adapter_->disappeared();
  });
  window_->installEventFilter(this);
  // A section that comes or goes changes the height: the panel stays against its icon.
  connect(window_.get(), &QWindow::heightChanged, this, [this] { place(); });
}

void PanelWindow::toggle(const QRect& icon) {
  // A click while the warming showing runs takes the window over, shown where it belongs.
  if (warming_) {
    warming_ = false;
  } else if (showing()) {
    hide();
    return;
  }
  if (!window_) makeWindow();
  icon_ = icon;
  adapter_->appeared(still_);
  place();
  holding_ = true;
  window_->show();
  window_->requestActivate();
  hold();
  // The bars grow into place a moment after the panel opens.
  if (!still_) QTimer::singleShot(120, adapter_.get(), [this] { adapter_->grow(); });
}

}  // namespace brevanto::panel
