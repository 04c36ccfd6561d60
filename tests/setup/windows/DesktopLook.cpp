// The look at one window: its items, whether a page shows nothing, and its pixels beside the
// screen's.
#include "setup/windows/DesktopLook.h"

#include <gtest/gtest.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScreen>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>

#include "setup/windows/DesktopWindows.h"
#include "setup/windows/RealApp.h"

namespace setup_windows::real_desktop {
namespace {

using namespace std::chrono_literals;

// Words of the Mac's texts and samples that a person on Linux must not read (the design's
// platform table); matched as whole words, with their capitals. "Mail" alone is Linux's word
// too (the Free Up Space category of Thunderbird's and Evolution's mail): only the Mac's app is
// named.
const std::vector<QString>& macWords() {
  static const std::vector<QString> words = {"Mac",
                                             "Macs",
                                             "macOS",
                                             "Finder",
                                             "Keychain",
                                             "System Settings",
                                             "Apple Intelligence",
                                             "menu bar",
                                             "notch",
                                             "\u2318",
                                             "\u2325",
                                             "\u2303",
                                             "Command",
                                             "Option",
                                             "Xcode",
                                             "simulators",
                                             "Library",
                                             "Applications",
                                             "Vision",
                                             "Full Disk Access",
                                             "Apple Mail",
                                             "Messages",
                                             "iPhone",
                                             "iPad",
                                             "Final Cut",
                                             "Photos library",
                                             "ditto"};
  return words;
}

// Faults that lie in another part of the app than the windows' look, each left to its owner:
// window (as named below) -> kind of check -> why it is let through for now.
const std::map<std::string, std::map<std::string, std::string>>& known() {
  static const std::map<std::string, std::map<std::string, std::string>> list = {};
  return list;
}

bool paints(QQuickItem* item) { return item->flags() & QQuickItem::ItemHasContents; }

std::string describe(QQuickItem* item) {
  std::string name = item->objectName().toStdString();
  if (name.empty()) name = item->metaObject()->className();
  const QVariant text = item->property("text");
  if (text.isValid() && !text.toString().isEmpty())
    name += " \"" + text.toString().left(60).toStdString() + "\"";
  return name;
}

// A tooltip or an open menu lies over the window by design.
bool insidePopup(QQuickItem* item) {
  for (; item != nullptr; item = item->parentItem())
    if (item->objectName() == QStringLiteral("hoverTip") ||
        item->objectName() == QStringLiteral("moreMenu"))
      return true;
  return false;
}

QString wordFound(const QString& text) {
  for (const QString& word : macWords()) {
    const QRegularExpression pattern("(^|[^\\w])" + QRegularExpression::escape(word) +
                                     "($|[^\\w])");
    if (pattern.match(text).hasMatch()) return word;
  }
  return {};
}

}  // namespace

bool isText(QQuickItem* item) { return item->inherits("QQuickText"); }

// Every item a person can see, with the nearest ancestor that clips it (or none).
void visibleItems(QQuickItem* item, qreal opacity, QQuickItem* clipper,
                  std::vector<std::pair<QQuickItem*, QQuickItem*>>& out) {
  if (item == nullptr || !item->isVisible()) return;
  opacity *= item->opacity();
  if (opacity < 0.02) return;
  out.emplace_back(item, clipper);
  for (QQuickItem* child : item->childItems())
    visibleItems(child, opacity, item->clip() ? item : clipper, out);
}

bool within(QQuickItem* item, QQuickItem* ancestor) {
  for (; item != nullptr; item = item->parentItem())
    if (item == ancestor) return true;
  return false;
}

Inspector::Inspector(const std::string& session, bool composited)
    : composited_(composited),
      folder_(fs::path(BREVANTO_BINARY_DIR) / "tests" / "RealDesktop" / session) {
  fs::remove_all(folder_);
  fs::create_directories(folder_);
  std::cout << "RealDesktop: pictures of each window in " << folder_.string() << std::endl;
}

void Inspector::look(QQuickWindow* window, const std::string& name) {
  ASSERT_NE(window, nullptr) << name;
  ASSERT_TRUE(waitUntil([&] { return window->isVisible() && window->isExposed(); }, 10s))
      << name << " is not shown";
  window->raise();
  // A window at rest draws nothing: it is looked at once it has drawn no frame for a quarter
  // of a second. Pages and sheets rise and fade in, and the sky drifts a while after a window
  // comes to the front: a window that keeps drawing is looked at once two of its frames
  // agree, or once two changes in a row are as small as the drifting glows (a rise or a fade
  // changes far more), or after 6 s (a sheet still growing to its content after 2 s on a
  // loaded machine was found reaching past its edge).
  std::atomic<int> frames{0};
  const QMetaObject::Connection counting = QObject::connect(
      window, &QQuickWindow::frameSwapped, window, [&frames] { ++frames; }, Qt::DirectConnection);
  const auto start = std::chrono::steady_clock::now();
  auto lastFrame = start;
  auto nextGrab = start + 300ms;
  int seen = frames;
  QImage last;
  double before = 1;
  while (std::chrono::steady_clock::now() < start + 6s) {
    pump(25ms);
    const auto now = std::chrono::steady_clock::now();
    if (frames != seen) {
      seen = frames;
      lastFrame = now;
    }
    if (now - lastFrame >= 250ms) break;
    if (now < nextGrab) continue;
    nextGrab = now + 200ms;
    QImage picture = window->grabWindow();
    if (!last.isNull()) {
      const double changed = changedShare(last, picture);
      if (changed == 0 || (changed < 0.06 && before < 0.06)) break;
      before = changed;
    }
    last = std::move(picture);
  }
  QObject::disconnect(counting);
  checkItems(window, name);
  checkBlank(window, name);
  checkPixels(window, name);
}

double Inspector::changedShare(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.format() != b.format()) return 1;
  if (a.isNull()) return 0;
  const QImage x = a.convertToFormat(QImage::Format_ARGB32);
  const QImage y = b.convertToFormat(QImage::Format_ARGB32);
  std::size_t changed = 0;
  for (int row = 0; row < x.height(); ++row) {
    const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int column = 0; column < x.width(); ++column) changed += p[column] != q[column];
  }
  return static_cast<double>(changed) / (static_cast<double>(x.width()) * x.height());
}

void Inspector::report() const {
  for (const Finding& finding : findings_) {
    const auto window = known().find(finding.window);
    if (window != known().end()) {
      const auto kind = window->second.find(finding.kind);
      if (kind != window->second.end()) {
        std::cout << "known (" << kind->second << "): " << finding.window << ": " << finding.kind
                  << ": " << finding.detail << std::endl;
        continue;
      }
    }
    ADD_FAILURE() << finding.window << ": " << finding.kind << ": " << finding.detail;
  }
}

void Inspector::add(const std::string& window, const std::string& kind, const std::string& detail) {
  findings_.push_back({window, kind, detail});
}

void Inspector::checkItems(QQuickWindow* window, const std::string& name) {
  std::vector<std::pair<QQuickItem*, QQuickItem*>> items;
  visibleItems(window->contentItem(), 1.0, nullptr, items);
  const QRectF inside = QRectF(QPointF(0, 0), window->size()).adjusted(-1, -1, 1, 1);
  std::vector<std::pair<QQuickItem*, QRectF>> texts;
  for (const auto& [item, clipper] : items) {
    const bool clipped = clipper != nullptr;
    const QRectF box(0, 0, item->width(), item->height());
    // A soft shadow may fade out past the edge: it hides nothing.
    const bool shadow = QByteArray(item->metaObject()->className()).contains("Shadow");
    if (!clipped && !shadow && paints(item) && !box.isEmpty() &&
        !inside.contains(item->mapRectToScene(box)))
      add(name, "outside", describe(item) + " reaches past the window's edge");
    if (isText(item) && !item->property("text").toString().isEmpty()) {
      if (item->property("truncated").toBool()) add(name, "truncated", describe(item));
      const QRectF painted = item->boundingRect();
      if (!box.adjusted(-1, -1, 1, 1).contains(painted))
        add(name, "overflow",
            describe(item) + " paints " + std::to_string(painted.width()) + "x" +
                std::to_string(painted.height()) + " in a box of " + std::to_string(box.width()) +
                "x" + std::to_string(box.height()));
      if (!clipped && !insidePopup(item)) texts.emplace_back(item, item->mapRectToScene(painted));
      // A field's own text scrolls; a label or placeholder inside it must fit.
      if (clipped && clipper->inherits("QQuickTextInput") &&
          !clipper->mapRectToScene(QRectF(0, 0, clipper->width(), clipper->height()))
               .adjusted(-1, -1, 1, 1)
               .contains(item->mapRectToScene(painted)))
        add(name, "clipped", describe(item) + " is cut off by its field");
    }
    for (const char* property : {"text", "placeholderText"}) {
      const QVariant value = item->property(property);
      if (!value.isValid() || item->property("echoMode").toInt() != 0) continue;
      const QString word = wordFound(value.toString());
      if (!word.isEmpty())
        add(name, "mac-word", "\"" + word.toStdString() + "\" in " + describe(item));
    }
  }
  for (std::size_t i = 0; i < texts.size(); ++i)
    for (std::size_t j = i + 1; j < texts.size(); ++j) {
      // Line boxes run below the glyphs of a large figure: only half a line over another
      // text is one text painted over another.
      const QRectF both = texts[i].second.intersected(texts[j].second);
      const qreal lower = std::min(texts[i].second.height(), texts[j].second.height());
      if (both.width() > 1.5 && both.height() > lower / 2)
        add(name, "overlap", describe(texts[i].first) + " over " + describe(texts[j].first));
    }
}

void Inspector::checkBlank(QQuickWindow* window, const std::string& name) {
  std::vector<std::pair<QQuickItem*, QQuickItem*>> items;
  visibleItems(window->contentItem(), 1.0, nullptr, items);
  QQuickItem* content = window->contentItem();
  QQuickItem* header = nullptr;
  for (const auto& [item, clipper] : items) {
    if (item->objectName().startsWith(QStringLiteral("pane:"))) content = item;
    if (item->objectName() == QStringLiteral("sectionPage")) content = item;
  }
  if (content->objectName().startsWith(QStringLiteral("pane:")))
    for (const auto& [item, clipper] : items)
      if (item->objectName() == QStringLiteral("headerTitle"))
        for (QQuickItem* up = item; up != nullptr && up != content; up = up->parentItem())
          if (up->parentItem() == content) header = up;
  const QRectF place = content->mapRectToScene(QRectF(0, 0, content->width(), content->height()))
                           .intersected(QRectF(QPointF(0, 0), window->size()));
  int marks = 0;
  for (const auto& [item, clipper] : items) {
    if (!within(item, content) || item == content || (header && within(item, header))) continue;
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    if (box.isEmpty() || !box.intersects(place)) continue;
    if (clipper != nullptr &&
        !box.intersects(clipper->mapRectToScene(QRectF(0, 0, clipper->width(), clipper->height()))))
      continue;
    const bool text = isText(item) && !item->property("text").toString().trimmed().isEmpty();
    // A painted item is a mark (a tile, a switch, a picture, a canvas), but for a fill or
    // the sky as large as a quarter of the page, which is its background, and a shadow.
    const QByteArray type = item->metaObject()->className();
    const bool backdrop = item->inherits("QQuickRectangle") || type.contains("Sky");
    const bool big = box.width() * box.height() >= place.width() * place.height() / 4;
    const bool drawn =
        paints(item) && !isText(item) && !type.contains("Shadow") && !(backdrop && big);
    if (text || drawn) ++marks;
  }
  if (marks == 0)
    add(name, "blank",
        "its " +
            (content == window->contentItem() ? std::string("window")
                                              : content->objectName().toStdString()) +
            " shows nothing but its background");
}

QRegion Inspector::boundingShape(QWindow& window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  QRegion region(QRect(QPoint(0, 0), window.size() * window.devicePixelRatio()));
  if (x11 == nullptr || x11->connection() == nullptr) return region;
  xcb_shape_get_rectangles_reply_t* reply = xcb_shape_get_rectangles_reply(
      x11->connection(),
      xcb_shape_get_rectangles(x11->connection(), static_cast<xcb_window_t>(window.winId()),
                               XCB_SHAPE_SK_BOUNDING),
      nullptr);
  if (reply == nullptr) return region;
  QRegion shaped;
  const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(reply);
  for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply); ++i)
    shaped += QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
  std::free(reply);
  return shaped;
}

void Inspector::checkPixels(QQuickWindow* window, const std::string& name) {
  char number[16];
  std::snprintf(number, sizeof number, "%02d-", ++count_);
  const std::string stem = (folder_ / (number + name)).string();
  const QImage own = window->grabWindow().convertToFormat(QImage::Format_ARGB32);
  // A Wayland client cannot read the screen: its own picture is all there is.
  if (onWayland()) {
    EXPECT_TRUE(own.save(QString::fromStdString(stem + "-own.png"))) << stem;
    return;
  }
  // Pictures are in the screen's pixels, places in points.
  const qreal dpr = own.devicePixelRatio();
  const auto pixels = [dpr](const QRectF& points) {
    return QRectF(points.topLeft() * dpr, points.size() * dpr).toAlignedRect();
  };
  const QRect place = window->geometry();
  const QImage screen = window->screen()
                            ->grabWindow(0, place.x(), place.y(), place.width(), place.height())
                            .toImage()
                            .convertToFormat(QImage::Format_ARGB32);
  EXPECT_TRUE(own.save(QString::fromStdString(stem + "-own.png"))) << stem;
  EXPECT_TRUE(screen.save(QString::fromStdString(stem + "-screen.png"))) << stem;
  const int width = std::min(own.width(), screen.width());
  const int height = std::min(own.height(), screen.height());
  // Only what lies on the screen: a grab past its edge reads black where nothing is shown.
  const QRect onScreen = pixels(window->screen()->geometry().translated(-place.topLeft()))
                             .intersected(QRect(0, 0, width, height));
  // And only what the window's X shape keeps: past it the screen shows other windows.
  const QRegion shape = boundingShape(*window);
  int black = 0;
  QRect blackBox;
  for (int y = onScreen.top(); y <= onScreen.bottom(); ++y)
    for (int x = onScreen.left(); x <= onScreen.right(); ++x) {
      if (!shape.contains(QPoint(x, y))) continue;
      if (qAlpha(own.pixel(x, y)) == 255) continue;
      const QRgb seen = screen.pixel(x, y);
      if (std::max({qRed(seen), qGreen(seen), qBlue(seen)}) < 24) {
        ++black;
        blackBox = blackBox.united(QRect(x, y, 1, 1));
      }
    }
  if (!composited_ && black > 0)
    add(name, "black",
        std::to_string(black) + " transparent pixels shown black, within (" +
            std::to_string(blackBox.x()) + "," + std::to_string(blackBox.y()) + " " +
            std::to_string(blackBox.width()) + "x" + std::to_string(blackBox.height()) + ")");
  // Over the search results the window is opaque: the page below never shows through.
  for (QQuickItem* card : window->contentItem()->findChildren<QQuickItem*>("searchCard")) {
    const QRect rect = pixels(card->mapRectToScene(QRectF(0, 0, card->width(), card->height()))
                                  .adjusted(26, 26, -26, -26))
                           .intersected(own.rect());
    int clear = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
      for (int x = rect.left(); x <= rect.right(); ++x)
        // A fade's last step can leave the card a hair short of opaque (alpha 254) in a frame
        // that the settling loop takes for still; what shows the page is far below that.
        if (qAlpha(own.pixel(x, y)) < 250) ++clear;
    if (clear > 0)
      add(name, "see-through",
          std::to_string(clear) + " pixels of the results let the page through");
  }
}

}  // namespace setup_windows::real_desktop
