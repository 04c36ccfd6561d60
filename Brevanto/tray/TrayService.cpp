#include "Brevanto/tray/TrayService.h"

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <vector>

#include "Brevanto/look/Compositing.h"
#include "Brevanto/platform/TrayPlatformX11.h"
#include "Brevanto/tray/DropTray.h"
#include "Brevanto/tray/QtTrayRunLoop.h"
#include "Brevanto/tray/TrayCanvas.h"
#include "Brevanto/tray/TrayWindowShape.h"

namespace brevanto::tray {
namespace {

std::vector<xcb_rectangle_t> xRectangles(const std::vector<PixelRect>& rows) {
  std::vector<xcb_rectangle_t> list;
  for (const PixelRect& r : rows)
    list.push_back({static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y),
                    static_cast<std::uint16_t>(r.width), static_cast<std::uint16_t>(r.height)});
  return list;
}

// The panel: a Qt Quick window with the tray's view. Above everything, transparent, never
// focused; its X input region is the tray's outline at rest and the whole frame during a drag.
// The X shapes are in device pixels, the window's geometry in Qt's points.
class QtTrayPanel : public TrayPanel {
 public:
  // `closed`: an ordinary window was closed by the person (not by orderOut).
  QtTrayPanel(QQmlEngine& engine, TrayAdapter& adapter, TrayPanelBridge& bridge, bool ordinary,
              std::function<void()> closed = {})
      : view_(&engine, nullptr), adapter_(adapter), ordinary_(ordinary) {
    if (ordinary) {
      // Drawn as the tray that opens on a drag, with no frame of the window manager's; it
      // takes the focus, so Escape closes it, and stays above the windows a drag starts from.
      view_.setTitle(QStringLiteral("Drop Tray"));
      view_.setFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
      view_.installEventFilter(&escape_);
      QObject::connect(&view_, &QWindow::visibleChanged, &view_,
                       [this, closed = std::move(closed)](bool visible) {
                         if (!visible && !hiding_ && closed) closed();
                       });
    } else {
      view_.setFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                     Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint | Qt::Tool);
    }
    QSurfaceFormat format = view_.format();
    format.setAlphaBufferSize(8);
    view_.setFormat(format);
    view_.setColor(QColor(Qt::transparent));
    view_.setResizeMode(QQuickView::SizeRootObjectToView);
    view_.setInitialProperties({{"tray", QVariant::fromValue(static_cast<QObject*>(&adapter))},
                                {"panel", QVariant::fromValue(static_cast<QObject*>(&bridge))}});
    view_.setSource(QUrl(QStringLiteral("qrc:/qml/tray/TrayView.qml")));
    connection_ = QObject::connect(&adapter, &TrayAdapter::changed, &view_, [this] { reshape(); });
  }
  ~QtTrayPanel() override {
    hiding_ = true;  // going with the controller is no close by the person
    QObject::disconnect(connection_);
  }

  void place(const TrayRect& frame, const TrayRect& window, bool) override {
    frame_ = frame;
    window_ = window;
    if (ordinary_) {
      window_ = frame;
      view_.resize(static_cast<int>(frame.width), static_cast<int>(frame.height));
      // Where the drag's tray opens: the middle of the screen the pointer is on, at the edge
      // the tray host is on.
      QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
      if (screen == nullptr) screen = QGuiApplication::primaryScreen();
      if (screen != nullptr) {
        const QRect free = screen->availableGeometry();
        const int height = static_cast<int>(frame.height);
        view_.setPosition(free.center().x() - static_cast<int>(frame.width) / 2,
                          adapter_.model().layout.bottom ? free.bottom() + 1 - height : free.top());
      }
      shift(0);
      view_.show();
      view_.requestActivate();
      reshape();
      return;
    }
    view_.setGeometry(
        static_cast<int>(std::lround(window.x)), static_cast<int>(std::lround(window.y)),
        static_cast<int>(std::lround(window.width)), static_cast<int>(std::lround(window.height)));
    // A window cut at the screen's edge shows the canvas from where it begins.
    shift(std::lround(window.x) - frame.x);
    view_.show();
    reshape();
  }
  void orderOut() override {
    hiding_ = true;
    view_.hide();
    hiding_ = false;
  }
  void takeAll() override {
    all_ = true;
    reshape();
  }
  TrayRect frame() const override { return frame_; }

 private:
  void shift(double left) {
    left_ = left;
    if (QQuickItem* root = view_.rootObject()) root->setProperty("shift", left);
  }

  // The X shapes, in the window's device pixels. Without a compositing manager the window's
  // clear pixels would reach the screen black: its bounding shape is then the stage's outline.
  // With one the window is an ARGB window, unshaped, clear around what the canvas draws. The
  // input region is the whole window during a drag, else the outline, so clicks beside it
  // reach the windows below.
  void reshape() {
    if (!view_.isVisible()) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* c = x11->connection();
    const auto window = static_cast<xcb_window_t>(view_.winId());
    TrayModel& model = adapter_.model();
    const TrayFrame f = model.layout.frame(model.stage, model.dark);
    const PanelPixels pixels{view_.devicePixelRatio(), left_};
    if (compositingManagerRuns()) {
      xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, window, 0, 0, XCB_PIXMAP_NONE);
    } else {
      const auto rows = xRectangles(outlineShape(model.layout, f, pixels));
      xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_Y_SORTED,
                           window, 0, 0, static_cast<std::uint32_t>(rows.size()), rows.data());
    }
    if (!ordinary_) {
      const auto input = xRectangles({all_ ? wholeWindow(window_.width, window_.height, pixels)
                                           : restingInput(model.layout, f, pixels)});
      xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                           window, 0, 0, 1, input.data());
    }
    xcb_flush(c);
  }

  // Closes the menu's window on Escape, as the person closes it.
  class EscapeCloses : public QObject {
   public:
    explicit EscapeCloses(QWindow& window) : window_(window) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() != QEvent::KeyPress ||
          static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
        return false;
      window_.close();
      return true;
    }

   private:
    QWindow& window_;
  };

  QQuickView view_;
  EscapeCloses escape_{view_};
  TrayAdapter& adapter_;
  bool ordinary_;
  bool all_ = false;
  bool hiding_ = false;
  TrayRect frame_;   // the canvas, screen coordinates
  TrayRect window_;  // the part of it the window covers
  double left_ = 0;  // the window's left edge in the canvas
  QMetaObject::Connection connection_;
};

std::vector<std::string> strings(const QVariantList& urls) {
  std::vector<std::string> list;
  for (const QVariant& url : urls) list.push_back(url.toUrl().toString(QUrl::FullyEncoded).toStdString());
  return list;
}

}  // namespace

TrayPoint TrayPanelBridge::tray(double x, double y) const {
  return tray_.model().layout.fromCanvas(x, y);
}

bool TrayPanelBridge::dragEntered(double x, double y) {
  // Qt Quick follows only a drag whose entry was accepted: refusing it over the gap between
  // tiles would leave the tray deaf to that drag. Each move gives the answer for its place.
  const TrayPoint at = tray(x, y);
  tray_.dragEntered(at.x, at.y);
  return true;
}
bool TrayPanelBridge::dragMoved(double x, double y) {
  const TrayPoint at = tray(x, y);
  return tray_.dragUpdated(at.x, at.y);
}
void TrayPanelBridge::dragExited() {}
bool TrayPanelBridge::dropped(double x, double y, const QVariantList& urls) {
  const TrayPoint at = tray(x, y);
  return tray_.performDrop(at.x, at.y, strings(urls));
}
void TrayPanelBridge::hover(double x, double y) {
  if (ordinary && tray_.model().stage == TrayStage::open) tray_.model().setPointer(tray(x, y));
}
void TrayPanelBridge::clicked(double x, double y, bool secondary) {
  const TrayPoint at = tray(x, y);
  if (!secondary) {
    tray_.clicked(at.x, at.y);
    return;
  }
  // Right-click pins a folder of the menu-opened tray, where a click can reach the tiles.
  if (!ordinary) return;
  const auto saved = tray_.model().pointer;
  tray_.model().pointer = at;
  const auto target = tray_.model().hoveredTarget();
  tray_.model().pointer = saved;
  if (target && target->kind == TrayModel::Target::Kind::folder) tray_.model().togglePin(*target);
}

struct TrayService::Parts {
  TrayServiceLinks links;
  QtTrayRunLoop loop;
  std::unique_ptr<TrayPlatform> platform;
  std::unique_ptr<DropStore> store;
  std::unique_ptr<DropTray> tray;
  std::unique_ptr<TrayAdapter> adapter;
  std::unique_ptr<TrayPanelBridge> bridge;
  std::unique_ptr<TrayPanelBridge> menuBridge;
};

TrayService::TrayService(TrayServiceLinks links) : parts_(std::make_unique<Parts>()) {
  Parts& p = *parts_;
  p.links = std::move(links);
  TrayCanvas::registerType();
  p.platform = p.links.platform ? std::move(p.links.platform) : makeTrayPlatform(p.links.iconGeometry);
  DropStoreLinks storeLinks;
  storeLinks.stateDir = p.links.stateDir;
  storeLinks.mounted = p.links.mounted;
  storeLinks.mountPoint = p.links.mountPoint;
  storeLinks.refreshStatus = p.links.refreshStatus;
  p.store = std::make_unique<DropStore>(p.loop, storeLinks);
  TrayLinks trayLinks;
  trayLinks.mountPoint = p.links.mountPoint;
  trayLinks.reduceMotion = p.links.reduceMotion;
  trayLinks.gulp = p.links.gulp;
  trayLinks.refreshStatus = p.links.refreshStatus;
  trayLinks.roomLeft = p.links.roomLeft;
  trayLinks.tellNotCopied = p.links.tellNotCopied;
  trayLinks.appName = p.links.appName;
  DropTrayLinks links2;
  links2.mounted = p.links.mounted;
  links2.stateDir = p.links.stateDir;
  links2.mountPoint = p.links.mountPoint;
  links2.suggestFolder = p.links.suggestFolder;
  links2.choosePlace = p.links.choosePlace;
  links2.modelAvailable = p.links.modelAvailable;
  links2.style = p.links.style;
  Parts* parts = &p;
  links2.makePanel = [parts]() -> std::unique_ptr<TrayPanel> {
    return std::make_unique<QtTrayPanel>(*parts->links.engine, *parts->adapter, *parts->bridge, false);
  };
  links2.makeMenuWindow = [parts]() -> std::unique_ptr<TrayPanel> {
    DropTray* tray = parts->tray.get();
    return std::make_unique<QtTrayPanel>(*parts->links.engine, *parts->adapter, *parts->menuBridge,
                                         true, [tray] { tray->menuWindowClosed(); });
  };
  p.tray = std::make_unique<DropTray>(p.loop, *p.store, *p.links.preferences, *p.platform, trayLinks,
                                      links2);
  p.adapter = std::make_unique<TrayAdapter>(p.tray->model(), *p.store, false);
  p.bridge = std::make_unique<TrayPanelBridge>(*p.tray);
  p.menuBridge = std::make_unique<TrayPanelBridge>(*p.tray);
  p.menuBridge->ordinary = true;
  TrayAdapter* adapter = p.adapter.get();
  TrayModel* model = &p.tray->model();
  p.tray->model().onChange = [adapter] { adapter->notify(); };
  p.store->onChange = [adapter, model] {
    model->storeChanged();
    adapter->notify();
  };
}

TrayService::~TrayService() {
  // The windows (the controller's) go first: their QML reads the adapter and the bridges until
  // it is torn down.
  parts_->tray.reset();
}

void TrayService::start() { parts_->tray->start(); }

void TrayService::openFromMenu() { parts_->tray->openFromMenu(); }

void TrayService::playDemo() {
  parts_->tray->connect();
  parts_->tray->model().playDemo();
}

std::optional<std::string> TrayService::unavailableReason() { return parts_->platform->unavailableReason(); }
DropTray& TrayService::tray() { return *parts_->tray; }
DropStore& TrayService::store() { return *parts_->store; }

}  // namespace brevanto::tray
