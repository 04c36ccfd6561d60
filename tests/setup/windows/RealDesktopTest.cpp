// The real app on a real X desktop (a window manager, a tray host, with and without a
// compositing manager), every window and sheet opened through the app's own actions (its URL
// actions, the tray, the set-up's, settings' and sheets' buttons), and each one looked at as a
// person sees it:
//   - a text cut short (`truncated`), painted beyond its box, or painted over another text;
//   - a painted item outside its window;
//   - without a compositing manager, a pixel the window left transparent that the screen shows
//     black (the X server's picture against the window's own rendering);
//   - with one, the page under the search window showing through its results;
//   - a word of another platform (the table below).
// Both pictures of every window (the window's own and the screen's) are saved under
// <build>/tests/RealDesktop/<session>/, named in the log.
#include <gtest/gtest.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegion>
#include <QRegularExpression>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Brevanto/look/Compositing.h"
#include "Brevanto/manager/DriveManager.h"
#include "DriveCore/appbackup/Offloader.h"
#include "setup/windows/RealApp.h"
#include "support/ChildProcess.h"
#include "support/FakeAccountServer.h"
#include "support/TempDir.h"

namespace setup_windows {
namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;

// Words of the Mac's texts and samples that a person on Linux must not read (the design's
// platform table); matched as whole words, with their capitals.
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
                                             "Mail",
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

struct Finding {
  std::string window;
  std::string kind;
  std::string detail;
};

// The colour the desktop's background is painted in, in place of Xvfb's black and white weave:
// a black pixel on the screen is then one that the window itself left there.
constexpr std::uint32_t kDesktopColour = 0x3A6EA5;

// Paints the root window of the display in kDesktopColour.
void paintDesktop() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(connection), 0);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const std::uint32_t values[] = {kDesktopColour};
  xcb_change_window_attributes(connection, screen->root, XCB_CW_BACK_PIXEL, values);
  xcb_clear_area(connection, 0, screen->root, 0, 0, 0, 0);
  xcb_flush(connection);
  free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  xcb_disconnect(connection);
}

// A desktop on the test's display: openbox, a tray host and, when asked, xcompmgr.
class Desktop {
 public:
  explicit Desktop(bool composited) {
    paintDesktop();
    windowManager_.emplace(std::vector<std::string>{"openbox", "--sm-disable"}, true);
    if (composited) {
      compositor_.emplace(std::vector<std::string>{"xcompmgr"}, true);
      EXPECT_TRUE(waitUntil([] { return brevanto::compositingManagerRuns(); }, 20s))
          << "xcompmgr did not take the screen";
    }
    tray_.emplace(
        std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                 "request", "--height", "32", "--SetDockType", "false",
                                 "--transparent", "false", "--expand", "false"},
        true);
    EXPECT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20s))
        << "trayer gave no system tray";
    EXPECT_EQ(brevanto::compositingManagerRuns(), composited);
  }

 private:
  std::optional<ChildProcess> windowManager_;
  std::optional<ChildProcess> compositor_;
  std::optional<ChildProcess> tray_;
};

bool paints(QQuickItem* item) { return item->flags() & QQuickItem::ItemHasContents; }

bool isText(QQuickItem* item) { return item->inherits("QQuickText"); }

std::string describe(QQuickItem* item) {
  std::string name = item->objectName().toStdString();
  if (name.empty()) name = item->metaObject()->className();
  const QVariant text = item->property("text");
  if (text.isValid() && !text.toString().isEmpty())
    name += " \"" + text.toString().left(60).toStdString() + "\"";
  return name;
}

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

bool insideTooltip(QQuickItem* item) {
  for (; item != nullptr; item = item->parentItem())
    if (item->objectName() == QStringLiteral("hoverTip")) return true;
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

// Looks at the app's windows one at a time and keeps what it finds.
class Inspector {
 public:
  Inspector(const std::string& session, bool composited)
      : composited_(composited),
        folder_(fs::path(BREVANTO_BINARY_DIR) / "tests" / "RealDesktop" / session) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    std::cout << "RealDesktop: pictures of each window in " << folder_.string() << std::endl;
  }

  void look(QQuickWindow* window, const std::string& name) {
    ASSERT_NE(window, nullptr) << name;
    ASSERT_TRUE(waitUntil([&] { return window->isVisible() && window->isExposed(); }, 10s))
        << name << " is not shown";
    window->raise();
    // Pages and sheets rise and fade in, slower on a loaded machine: the window is looked at
    // once two of its frames agree (or after 2 s, for a window that keeps moving).
    pump(300ms);
    QImage last = window->grabWindow();
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < until) {
      pump(200ms);
      QImage now = window->grabWindow();
      if (now == last) break;
      last = std::move(now);
    }
    checkItems(window, name);
    checkPixels(window, name);
  }

  // Fails on every finding that is not known; notes the known ones.
  void report() const {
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

 private:
  void add(const std::string& window, const std::string& kind, const std::string& detail) {
    findings_.push_back({window, kind, detail});
  }

  void checkItems(QQuickWindow* window, const std::string& name) {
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
        // A tooltip lies over the window by design.
        if (!clipped && !insideTooltip(item))
          texts.emplace_back(item, item->mapRectToScene(painted));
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

  // The window's X bounding shape in its own coordinates (its whole rectangle when unshaped).
  static QRegion boundingShape(QWindow& window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    QRegion region(QRect(QPoint(0, 0), window.size()));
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

  void checkPixels(QQuickWindow* window, const std::string& name) {
    char number[16];
    std::snprintf(number, sizeof number, "%02d-", ++count_);
    const std::string stem = (folder_ / (number + name)).string();
    const QImage own = window->grabWindow().convertToFormat(QImage::Format_ARGB32);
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
    const QRect onScreen = window->screen()
                               ->geometry()
                               .translated(-place.topLeft())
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
      const QRect rect = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()))
                             .toAlignedRect()
                             .adjusted(26, 26, -26, -26)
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

  bool composited_;
  fs::path folder_;
  int count_ = 0;
  std::vector<Finding> findings_;
};

// ---- the session: the app's own actions, one window after another

const char* const kDesktopEmail = "ann@example.com";
const char* const kDesktopBucket = "my-drive-bucket";

// s3rver with one bucket that honours conditional writes, as the set-up asks of a bucket.
class DesktopBucket {
 public:
  DesktopBucket() {
    const std::string package = std::string(BREVANTO_SOURCE_DIR) + "/.tools/node_modules/s3rver";
    const std::string script = std::string(BREVANTO_SOURCE_DIR) + "/tests/support/s3rver-sigv4.js";
    process_.emplace(std::vector<std::string>{"node", "--openssl-legacy-provider", script, package,
                                              data_.path(), kDesktopBucket,
                                              "--conditional-writes"});
    const auto line = process_->waitForLine("S3rver listening on", 30s);
    if (!line) throw std::runtime_error("s3rver did not start (run scripts/install-deps.sh)");
    port_ = std::stoi(line->substr(line->rfind(':') + 1));
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  testing_support::TempDir data_;
  std::optional<ChildProcess> process_;
  int port_ = 0;
};

std::set<QQuickWindow*> shownWindows() {
  std::set<QQuickWindow*> shown;
  for (QWindow* window : QGuiApplication::topLevelWindows())
    if (auto* quick = qobject_cast<QQuickWindow*>(window);
        quick && quick->isVisible() && quick->isExposed())
      shown.insert(quick);
  return shown;
}

// Waits for the windows that `action` shows and were not shown before it.
std::vector<QQuickWindow*> windowsOpenedBy(const std::function<void()>& action) {
  const std::set<QQuickWindow*> before = shownWindows();
  action();
  std::vector<QQuickWindow*> opened;
  waitUntil(
      [&] {
        opened.clear();
        for (QQuickWindow* window : shownWindows())
          if (!before.contains(window)) opened.push_back(window);
        return !opened.empty();
      },
      20s);
  return opened;
}

void clickAt(QQuickWindow* window, QQuickItem* item) {
  pump(30ms);
  const QPointF middle = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, middle.toPoint());
  pump(60ms);
}

// The visible items under `from` for which `pick` holds.
std::vector<QQuickItem*> itemsWhere(QQuickWindow* window,
                                    const std::function<bool(QQuickItem*)>& pick) {
  std::vector<std::pair<QQuickItem*, QQuickItem*>> items;
  visibleItems(window->contentItem(), 1.0, nullptr, items);
  std::vector<QQuickItem*> found;
  for (const auto& [item, clipper] : items)
    if (pick(item)) found.push_back(item);
  return found;
}

QQuickItem* withText(QQuickWindow* window, const QString& text) {
  const auto found = itemsWhere(window, [&](QQuickItem* item) {
    return !isText(item) && item->property("text").toString() == text;
  });
  return found.empty() ? nullptr : found.front();
}

void typeInto(QQuickWindow* window, QQuickItem* field, const QString& text) {
  clickAt(window, field);
  QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
  for (const QChar c : text) QTest::keyClick(window, c.toLatin1());
  pump(60ms);
}

// The set-up window from sign-in to a drive in the user's own bucket.
void setUp(Inspector& inspector, testing_support::FakeAccountServer& account,
           const DesktopBucket& bucket, RealApp& app) {
  const Window window = Window::find(QStringLiteral("Set Up Brevanto"));
  ASSERT_TRUE(window.isOpen());
  QQuickView* view = window.view();
  window.waitFor("signInPage");
  inspector.look(view, "setup-sign-in");
  window.type("emailField", QString::fromLatin1(kDesktopEmail));
  window.click("sendCodeButton");
  window.waitFor("codePage");
  inspector.look(view, "setup-sign-in-code");
  window.type("codeField", QString::fromStdString(account.codeSentTo(kDesktopEmail)));
  ASSERT_TRUE(waitUntil([&] { return window.shows("namePage") || window.shows("readyPage"); }));
  if (window.shows("namePage")) {
    inspector.look(view, "setup-your-name");
    window.type("nameField", "Ann");
    window.click("continueButton");
  }
  window.waitFor("readyPage");
  inspector.look(view, "setup-signed-in");
  window.click("finishButton");
  window.waitFor("nameStep");
  inspector.look(view, "setup-name");
  window.click("ownStorageLink");
  window.waitFor("bucketStep");
  inspector.look(view, "setup-bucket");
  // "‹ Back" stands clear of the card, not over its edge.
  QQuickItem* back = window.item("backButton");
  QQuickItem* face = window.item("cardFace");
  ASSERT_TRUE(back && face);
  const QRectF backPlace = back->mapRectToScene(QRectF(0, 0, back->width(), back->height()));
  const QRectF facePlace = face->mapRectToScene(QRectF(0, 0, face->width(), face->height()));
  EXPECT_FALSE(backPlace.intersects(facePlace))
      << "\"Back\" at y " << backPlace.top() << ".." << backPlace.bottom()
      << " lies over the card from y " << facePlace.top();
  // The drive goes into a bucket of its own, whose name the settings show later.
  window.type("endpointField", QString::fromStdString(bucket.endpoint()));
  window.type("bucketField", QString::fromStdString(kDesktopBucket));
  window.type("accessKeyField", "S3RVER");
  window.type("secretKeyField", "S3RVER");
  inspector.look(view, "setup-bucket-filled");
  window.click("goButton");
  window.waitFor("codeStep", 60s);
  inspector.look(view, "setup-recovery-code");
  window.click("goButton");
  window.waitFor("aiStep", 60s);
  ASSERT_TRUE(app.manager().mounted()) << app.manager().message().value_or("");
  inspector.look(view, "setup-smart-features");
  window.click("goButton");
  window.waitFor("choicesStep");
  inspector.look(view, "setup-last-choices");
  window.click("goButton");
  window.waitFor("spaceStep");
  inspector.look(view, "setup-space");
  window.click("otherButton");
  EXPECT_TRUE(waitUntil([&] { return !window.isOpen(); }, 10s)) << "the set-up window stayed";
}

// The new-file-request sheet from the shared section: the form, the link made, and the form
// again with its problem line (a name that is taken).
void newRequests(Inspector& inspector, QQuickWindow* main) {
  const auto open = [&] {
    QQuickItem* button = withText(main, QStringLiteral("New File Request"));
    EXPECT_NE(button, nullptr) << "the shared section has no \"New File Request\"";
    if (button == nullptr) return static_cast<QQuickWindow*>(nullptr);
    const auto opened = windowsOpenedBy([&] { clickAt(main, button); });
    EXPECT_FALSE(opened.empty()) << "no sheet opened";
    return opened.empty() ? nullptr : opened.front();
  };
  const auto fillAndCreate = [&](QQuickWindow* sheet) {
    // "Anyone with a link": the right half of the choice of way.
    const auto ways = sheet->contentItem()->findChildren<QQuickItem*>("wayChoice");
    ASSERT_FALSE(ways.isEmpty());
    const QPointF link =
        ways.front()->mapToScene(QPointF(ways.front()->width() * 0.75, ways.front()->height() / 2));
    QTest::mouseClick(sheet, Qt::LeftButton, Qt::NoModifier, link.toPoint());
    pump(300ms);
    const auto rows = sheet->contentItem()->findChildren<QQuickItem*>("nameRow");
    ASSERT_FALSE(rows.isEmpty());
    typeInto(sheet, rows.front()->property("input").value<QQuickItem*>(), "Plans");
    const auto create = sheet->contentItem()->findChildren<QQuickItem*>("createButton");
    ASSERT_FALSE(create.isEmpty());
    clickAt(sheet, create.front());
  };
  QQuickWindow* sheet = open();
  ASSERT_NE(sheet, nullptr);
  inspector.look(sheet, "new-request");
  fillAndCreate(sheet);
  const auto doneButtons = [&] {
    return itemsWhere(sheet, [](QQuickItem* item) {
      return item->objectName() == "linkDoneButton" || item->objectName() == "problemLine";
    });
  };
  ASSERT_TRUE(waitUntil([&] { return !doneButtons().empty(); }, 30s)) << "no link was made";
  inspector.look(sheet, "new-request-link");
  QQuickItem* done = doneButtons().front();
  if (done->objectName() == "linkDoneButton") {
    clickAt(sheet, done);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }, 5s));
    sheet = open();
    ASSERT_NE(sheet, nullptr);
    fillAndCreate(sheet);
  }
  ASSERT_TRUE(waitUntil(
      [&] {
        return !itemsWhere(sheet, [](QQuickItem* item) {
                  return item->objectName() == "problemLine";
                }).empty();
      },
      30s))
      << "no problem line";
  inspector.look(sheet, "new-request-problem");
  sheet->close();
}

QString urlWithPath(const char* action, const fs::path& path, const char* key = "path") {
  QUrl url(QStringLiteral("dodadoruder://") + action);
  QUrlQuery query;
  query.addQueryItem(QString::fromLatin1(key), QString::fromStdString(path.string()));
  url.setQuery(query);
  return url.toString(QUrl::FullyEncoded);
}

void desktopSession(bool composited, const std::string& name) {
  testing_support::FakeAccountServer account;
  DesktopBucket bucket;
  Home home(account.site());
  Desktop desktop(composited);
  Inspector inspector(name, composited);
  {
    RealApp app;
    ASSERT_NO_FATAL_FAILURE(setUp(inspector, account, bucket, app));
    const fs::path letter = app.manager().mountPoint() / "letter.txt";
    {
      std::ofstream out(letter);
      out << "Dear Ann, the plans for Tuesday are in the blue folder.\n";
    }

    // The main window and each of its sections.
    app.manager().handleURL("dodadoruder://free-up-space");
    const Window main = Window::find(QStringLiteral("Brevanto"));
    ASSERT_TRUE(main.isOpen());
    QObject* model = main.view()->rootObject()->property("model").value<QObject*>();
    ASSERT_NE(model, nullptr);
    for (const QVariant& section : model->property("sections").toList()) {
      const QString raw = section.toMap().value("raw").toString();
      const auto rows = itemsWhere(main.view(), [&](QQuickItem* item) {
        return item->property("raw").toString() == raw && item->property("selected").isValid();
      });
      ASSERT_FALSE(rows.empty()) << "no row of the section " << raw.toStdString();
      clickAt(main.view(), rows.front());
      inspector.look(main.view(), "main-" + raw.toStdString());
      if (raw == QStringLiteral("shared")) newRequests(inspector, main.view());
    }

    // Settings, each tab, and the recovery code through its button.
    app.manager().handleURL("dodadoruder://settings");
    const Window settings = Window::find(QStringLiteral("Brevanto Settings"));
    ASSERT_TRUE(settings.isOpen());
    const auto tabs = itemsWhere(settings.view(), [](QQuickItem* item) {
      return item->objectName().startsWith(QStringLiteral("entry:"));
    });
    ASSERT_FALSE(tabs.empty());
    QQuickItem* recoveryTab = nullptr;
    for (QQuickItem* tab : tabs) {
      clickAt(settings.view(), tab);
      inspector.look(settings.view(), "settings-" + tab->objectName().mid(6).toStdString());
      if (settings.shows("button:recovery")) recoveryTab = tab;
    }
    ASSERT_NE(recoveryTab, nullptr) << "no tab offers the recovery code";
    clickAt(settings.view(), recoveryTab);
    const auto recovery = windowsOpenedBy([&] { settings.click("button:recovery"); });
    ASSERT_FALSE(recovery.empty()) << "the recovery code did not open";
    inspector.look(recovery.front(), "recovery-code");
    recovery.front()->close();
    settings.view()->close();

    // The search window, empty and with results.
    const auto search = windowsOpenedBy([&] { app.manager().handleURL("dodadoruder://search"); });
    ASSERT_FALSE(search.empty()) << "the search window did not open";
    inspector.look(search.front(), "search");
    for (const QChar c : QStringLiteral("letter")) QTest::keyClick(search.front(), c.toLatin1());
    pump(1500ms);
    inspector.look(search.front(), "search-typed");
    QTest::keyClick(search.front(), Qt::Key_Escape);

    // The sheets and windows the file actions open.
    for (const char* action : {"share", "share-with", "versions", "suggest-name", "whats"}) {
      const auto opened = windowsOpenedBy(
          [&] { app.manager().handleURL(urlWithPath(action, letter).toStdString()); });
      EXPECT_FALSE(opened.empty()) << action << " opened no window";
      for (QQuickWindow* window : opened) {
        inspector.look(window, action);
        window->close();
      }
    }

    // The bring-back panel, opened by a stand-in's link as its launcher does. This stand-in's
    // copy is not in the drive, so the panel stays on with the reason.
    testing_support::TempDir apps;
    drive::OffloadedApp notes;
    notes.path = (fs::path(apps.path()) / "notes").string();
    notes.name = "Notes";
    notes.bundleID = "org.example.Notes";
    notes.version = "1.0";
    notes.archive = (app.manager().mountPoint() / "Apps" / "notes.tar").string();
    notes.bytes = 1'000'000;
    notes.files = 10;
    notes.offloadedAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    fs::create_directories(fs::path(notes.path) / "Contents");
    std::ofstream(fs::path(notes.path) / "Contents" / "Info.plist")
        << drive::detail::standInPlist(notes);
    const auto bringBack = windowsOpenedBy([&] {
      app.manager().handleURL(urlWithPath("bring-back", notes.path, "app").toStdString());
    });
    ASSERT_FALSE(bringBack.empty()) << "the bring-back panel did not open";
    ASSERT_TRUE(waitUntil(
        [&] {
          return !itemsWhere(bringBack.front(), [](QQuickItem* item) {
                    return item->property("failed").toBool();
                  }).empty();
        },
        20s))
        << "the bring-back panel shows no reason";
    inspector.look(bringBack.front(), "bring-back");
    const auto done = itemsWhere(bringBack.front(), [](QQuickItem* item) {
      return item->objectName() == "bringBackButton";
    });
    ASSERT_FALSE(done.empty());
    clickAt(bringBack.front(), done.front());

    // The tray: the panel, clicked on the tray host's icon as a person does.
    const auto panel = windowsOpenedBy([&] {
      std::string output;
      ChildProcess find(
          {"xdotool", "search", "--class", "trayer", "getwindowgeometry", "--shell", "%@"});
      find.wait(&output);
      std::istringstream lines(output);
      std::string line;
      int x = -1, y = 0, width = 0, height = 0;
      while (std::getline(lines, line)) {
        if (line.rfind("X=", 0) == 0) x = std::stoi(line.substr(2));
        if (line.rfind("Y=", 0) == 0) y = std::stoi(line.substr(2));
        if (line.rfind("WIDTH=", 0) == 0) width = std::stoi(line.substr(6));
        if (line.rfind("HEIGHT=", 0) == 0) height = std::stoi(line.substr(7));
      }
      ASSERT_GE(x, 0) << "no tray host window: " << output;
      ChildProcess({"xdotool", "mousemove", std::to_string(x + width - height / 2),
                    std::to_string(y + height / 2), "click", "1"})
          .wait(nullptr);
    });
    ASSERT_FALSE(panel.empty()) << "the tray's panel did not open";
    inspector.look(panel.front(), "panel");
    panel.front()->close();

    const auto drops = windowsOpenedBy([&] { app.manager().handleURL("dodadoruder://tray"); });
    for (QQuickWindow* window : drops) inspector.look(window, "drop-tray");
  }
  inspector.report();
}

TEST(RealDesktop, WithoutACompositingManager) {
  if (ranInAChild()) return;
  desktopSession(false, "without-compositor");
}

TEST(RealDesktop, WithACompositingManager) {
  if (ranInAChild()) return;
  desktopSession(true, "with-compositor");
}

}  // namespace
}  // namespace setup_windows
