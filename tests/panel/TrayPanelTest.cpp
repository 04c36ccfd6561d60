// The built app on an X server with a real tray host (trayer), over a drive on a local folder
// store: a click on the tray icon opens the panel, "Eject" unmounts the drive, and "Show in
// File Manager" mounts it again and asks the desktop's file manager (a fake FileManager1 on a
// private session bus) to show it. Each step keeps a screenshot under test-artifacts/panel.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QColor>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "tests/volume/MountedDrive.h"

namespace {

using testing_support::ChildProcess;
namespace fs = std::filesystem;

}  // namespace

// What the desktop's file manager was asked.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  QStringList calls;

 public slots:
  void ShowItems(const QStringList& uris, const QString&) {
    calls << QStringLiteral("ShowItems ") + uris.join(QLatin1Char(' '));
  }
  void ShowFolders(const QStringList& uris, const QString&) {
    calls << QStringLiteral("ShowFolders ") + uris.join(QLatin1Char(' '));
  }
};

// A panel's StatusNotifierWatcher with its host on the session bus: it keeps the items that
// register (Qt names its connection; the item sits at /StatusNotifierItem).
class FakeStatusNotifierWatcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

 public:
  QStringList registered;
  bool hostRegistered() const { return true; }
  int protocolVersion() const { return 0; }
  QStringList items() const { return registered; }

 public slots:
  void RegisterStatusNotifierItem(const QString& service) { registered << service; }
  void RegisterStatusNotifierHost(const QString&) {}
};

namespace {

bool onPath(const char* program) {
  return ChildProcess::run({"sh", "-c", std::string("command -v ") + program}) == 0;
}

std::string output(const std::vector<std::string>& argv) {
  std::string text;
  ChildProcess::run(argv, &text);
  return text;
}

// The geometry xdotool reports for a window: X, Y, WIDTH, HEIGHT.
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

std::optional<Box> geometry(const std::string& display, const std::string& window) {
  std::istringstream lines(
      output({"env", "DISPLAY=" + display, "xdotool", "getwindowgeometry", "--shell", window}));
  Box box;
  std::string line;
  int found = 0;
  while (std::getline(lines, line)) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const int value = std::atoi(line.c_str() + equals + 1);
    if (key == "X") box.x = value, ++found;
    if (key == "Y") box.y = value, ++found;
    if (key == "WIDTH") box.width = value, ++found;
    if (key == "HEIGHT") box.height = value, ++found;
  }
  if (found < 4) return std::nullopt;
  return box;
}

std::vector<std::string> windows(const std::string& display,
                                 const std::vector<std::string>& search) {
  std::vector<std::string> argv = {"env", "DISPLAY=" + display, "xdotool", "search"};
  argv.insert(argv.end(), search.begin(), search.end());
  std::istringstream lines(output(argv));
  std::vector<std::string> ids;
  for (std::string id; std::getline(lines, id);)
    if (!id.empty()) ids.push_back(id);
  return ids;
}

// The first window of the search whose geometry passes `wanted`.
template <class Wanted>
std::optional<std::pair<std::string, Box>> window(const std::string& display,
                                                  const std::vector<std::string>& search,
                                                  Wanted wanted) {
  for (const std::string& id : windows(display, search))
    if (auto box = geometry(display, id); box && wanted(*box)) return std::make_pair(id, *box);
  return std::nullopt;
}

void click(const std::string& display, int x, int y) {
  ChildProcess::run({"env", "DISPLAY=" + display, "xdotool", "mousemove", std::to_string(x),
                     std::to_string(y), "click", "1"});
}

// Clicks the tray icon until the panel is on the screen (not the one the app warms up out of
// sight at its start), at most 6 times. On a loaded machine a click in the app's first moments,
// while that warming is still under way, has opened nothing. A panel that came late and was
// closed by the next click comes back with the one after.
std::optional<std::pair<std::string, Box>> openPanelFromIcon(const std::string& display,
                                                             const Box& icon) {
  for (int clicks = 0; clicks < 6; ++clicks) {
    click(display, icon.x + icon.width / 2, icon.y + icon.height / 2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
      auto found = window(display, {"--onlyvisible", "--name", "^Panel$"}, [](const Box& box) {
        return box.width == 340 && box.height > 200 && box.x >= 0 && box.y >= 0;
      });
      if (found) return found;
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
  }
  return std::nullopt;
}

// The whole X screen, read straight from the server; a null image when it cannot be read.
QImage grabScreen(const std::string& display) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return {};
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  xcb_get_image_reply_t* image =
      xcb_get_image_reply(connection,
                          xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                                        screen->width_in_pixels, screen->height_in_pixels, ~0u),
                          nullptr);
  QImage picture;
  if (image != nullptr) {
    picture = QImage(xcb_get_image_data(image), screen->width_in_pixels, screen->height_in_pixels,
                     QImage::Format_RGB32)
                  .copy();
    free(image);
  }
  xcb_disconnect(connection);
  return picture;
}

// Whether a tray host owns the screen's system-tray selection: the app looks for one once, as
// it starts, so it must not start between the host's window and its claim.
bool trayHostReady(const std::string& display) {
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(display.c_str(), &screenNumber);
  bool owned = false;
  if (!xcb_connection_has_error(connection)) {
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr);
    if (atom != nullptr) {
      xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
          connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
      owned = owner != nullptr && owner->owner != XCB_NONE;
      free(owner);
      free(atom);
    }
  }
  xcb_disconnect(connection);
  return owned;
}

class TrayPanelTest : public volume_test::MountedDriveTest {
 protected:
  void SetUp() override {
    MountedDriveTest::SetUp();
    if (IsSkipped()) return;
    for (const char* program : {"Xvfb", "trayer", "xdotool", "dbus-daemon"}) {
      if (onPath(program)) continue;
      const char* ci = std::getenv("CI");
      if (ci != nullptr && std::string(ci) == "true") FAIL() << program << " is needed in CI";
      GTEST_SKIP() << program << " is not installed (scripts/install-deps.sh brings it)";
    }
    artifacts = std::string(BREVANTO_BINARY_DIR) + "/test-artifacts/panel";
  }

  // Waits (bounded) for `done`, answering the bus meanwhile.
  template <class Done>
  bool waitFor(Done done, int seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  // Keeps the screen as a PNG once the window at `box` has drawn (a point near its bottom
  // right corner, which no other window covers, is no longer the server's black).
  bool screenshot(const std::string& display, const std::string& name, const Box& box) {
    QImage picture;
    waitFor(
        [&] {
          picture = grabScreen(display);
          return !picture.isNull() &&
                 picture.pixel(box.x + box.width - 8, box.y + box.height - 8) != qRgb(0, 0, 0);
        },
        5);
    fs::create_directories(artifacts);
    return !picture.isNull() && picture.save(QString::fromStdString(artifacts + "/" + name), "PNG");
  }

  std::string artifacts;
};

TEST_F(TrayPanelTest, TrayIconOpensThePanelThatEjectsAndShowsTheDrive) {
  // A private session bus with a fake file manager on it.
  ChildProcess bus({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
  const auto address = bus.waitForLine("unix:", std::chrono::seconds(10));
  ASSERT_TRUE(address);
  FakeFileManager fileManager;
  QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(*address),
                                                             QStringLiteral("fake-file-manager"));
  ASSERT_TRUE(connection.isConnected());
  ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.FileManager1")));
  ASSERT_TRUE(connection.registerObject(QStringLiteral("/org/freedesktop/FileManager1"),
                                        &fileManager, QDBusConnection::ExportAllSlots));

  // An X server, and a tray host docked at its top right.
  ChildProcess xserver(
      {"Xvfb", "-displayfd", "1", "-screen", "0", "1600x900x24", "-nolisten", "tcp", "-noreset"});
  const auto number = xserver.waitForLine("", std::chrono::seconds(10));
  ASSERT_TRUE(number);
  const std::string display = ":" + *number;
  ChildProcess tray({"env", "DISPLAY=" + display, "trayer", "--edge", "top", "--align", "right",
                     "--widthtype", "request", "--height", "32", "--SetDockType", "false",
                     "--transparent", "false", "--expand", "false"},
                    true);
  ASSERT_TRUE(waitFor([&] { return trayHostReady(display); })) << "trayer gave no system tray";

  // The app itself, mounting the drive as it starts.
  std::vector<std::string> argv = {
      "env",
      "DISPLAY=" + display,
      "QT_QPA_PLATFORM=xcb",
      "DBUS_SESSION_BUS_ADDRESS=" + *address,
      "XDG_RUNTIME_DIR=" + fs::path(drive->mountPoint()).parent_path().string() + "/run",
      "BREVANTO_MOUNT_PROGRAM=" + volume_test::MountedDrive::programPath(),
      std::string(BREVANTO_BINARY_DIR) + "/Brevanto/Brevanto"};
  ChildProcess app(argv, true);
  ASSERT_TRUE(waitFor([&] {
    return volume_test::MountedDrive::mountsAt(drive->mountPoint()) == 1;
  })) << "the app did not mount the drive";

  // The icon sits in the tray once the tray host (its 32-point bar) has grown around it.
  std::optional<Box> icon;
  ASSERT_TRUE(waitFor([&] {
    auto found = window(display, {"--class", "trayer"},
                        [](const Box& box) { return box.height == 32 && box.width >= 16; });
    if (found) icon = found->second;
    return found.has_value();
  })) << "no icon in the tray";
  std::string panel;
  std::optional<Box> box;
  const auto opened = openPanelFromIcon(display, *icon);
  ASSERT_TRUE(opened) << "the panel did not open";
  std::tie(panel, box) = *opened;
  // Under the icon, inside the screen.
  EXPECT_GE(box->y, icon->y + icon->height);
  EXPECT_LE(box->x + box->width, 1600);
  EXPECT_TRUE(screenshot(display, "tray-panel-open.png", *box));

  // More, then Eject: the drive leaves its mount point.
  const int moreX = box->x + box->width - 12 - 15;
  const int footerY = box->y + box->height - 12 - 15;
  click(display, moreX, footerY);
  // Eject, Recovery Code, Check for Updates, a divider, and Quit with its note on the mount.
  const int menuHeight = 3 * 26 + 9 + 40 + 10;
  click(display, box->x + box->width - 12 - 100, box->y + box->height - menuHeight - 46 + 5 + 13);
  EXPECT_TRUE(waitFor([&] {
    return volume_test::MountedDrive::mountsAt(drive->mountPoint()) == 0;
  })) << "Eject did not unmount the drive";
  EXPECT_TRUE(waitFor(
      [&] { return geometry(display, panel) && geometry(display, panel)->height != box->height; },
      5));
  EXPECT_TRUE(screenshot(display, "tray-panel-ejected.png", *box));

  // "Show in File Manager" mounts the drive again and shows its folder.
  box = geometry(display, panel);
  ASSERT_TRUE(box);
  click(display, box->x + 12 + 15, box->y + box->height - 12 - 15);
  EXPECT_TRUE(waitFor([&] {
    return volume_test::MountedDrive::mountsAt(drive->mountPoint()) == 1;
  })) << "the drive was not mounted again";
  const QString expected =
      QStringLiteral("ShowFolders file://") + QString::fromStdString(drive->mountPoint());
  EXPECT_TRUE(waitFor([&] { return fileManager.calls.contains(expected); }))
      << fileManager.calls.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(screenshot(display, "tray-panel-shown.png", *box));

  // "Open Home", under the storage card: the main window opens and the panel closes.
  box = geometry(display, panel);
  ASSERT_TRUE(box);
  click(display, box->x + box->width / 2, box->y + 170);
  std::optional<std::pair<std::string, Box>> main;
  EXPECT_TRUE(waitFor([&] {
    main = window(display, {"--onlyvisible", "--name", "^Brevanto$"},
                  [](const Box& found) { return found.width >= 1000; });
    return main.has_value();
  })) << "the main window did not open";
  EXPECT_TRUE(waitFor(
      [&] {
        const auto open = windows(display, {"--onlyvisible", "--name", "^Panel$"});
        return std::find(open.begin(), open.end(), panel) == open.end();
      },
      5))
      << "the panel stayed open";
  if (main) {
    EXPECT_TRUE(screenshot(display, "tray-open-home.png", main->second));
  }
}

// An X server with a tray host docked at its top right, its bar in one solid colour, and the
// built app over a fresh home with no drive; no session bus, so the icon goes to the XEmbed
// host. With `trayFirst` false the tray host starts only once the app shows its first window.
// Without a `tint` no XEmbed host starts, and the app meets the session bus at `bus`.
class DesktopWithTray {
 public:
  static constexpr int kScreenWidth = 800;
  // `dataDirs`, when given, is the app's XDG_DATA_DIRS (where it finds icon themes).
  explicit DesktopWithTray(const char* tint, bool trayFirst = true, std::string bus = {},
                           std::string dataDirs = {})
      : bus_(std::move(bus)), dataDirs_(std::move(dataDirs)) {
    const std::string h = home_.path();
    fs::create_directories(h + "/run");
    fs::permissions(h + "/run", fs::perms::owner_all);
    xserver_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "Xvfb", "-displayfd", "1", "-screen", "0", std::to_string(kScreenWidth) + "x600x24",
        "-nolisten", "tcp", "-noreset"});
    const auto number = xserver_->waitForLine("", std::chrono::seconds(10));
    if (!number) return;
    display = ":" + *number;
    if (tint == nullptr) {
      app_ = std::make_unique<ChildProcess>(appCommand(), true);
      return;
    }
    if (!trayFirst) {
      app_ = std::make_unique<ChildProcess>(appCommand(), true);
      // The set-up window of the fresh home: by then the app has looked for a tray.
      if (!waitUntil([&] { return !windows(display, {"--onlyvisible", "--name", "."}).empty(); }))
        return;
    }
    // A solid tint: trayer paints it over the (empty) root picture at full strength.
    tray_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{
            "env",   "DISPLAY=" + display, "trayer",  "--edge",   "top", "--align",
            "right", "--widthtype",        "request", "--height", "32",  "--SetDockType",
            "false", "--transparent",      "true",    "--alpha",  "0",   "--tint",
            tint,    "--expand",           "false"},
        true);
    if (!waitUntil([&] { return trayHostReady(display); })) return;
    if (trayFirst) app_ = std::make_unique<ChildProcess>(appCommand(), true);
    // Grown around the icon, then moved back to the screen's right edge: a click meant for the
    // icon while the bar still stood where it grew would land beside it.
    waitUntil([&] {
      auto found = window(display, {"--class", "trayer"}, [](const Box& box) {
        return box.height == 32 && box.width >= 16 && box.x + box.width == kScreenWidth;
      });
      if (found) icon = found->second;
      return found.has_value();
    });
  }

  // The app's command line in this desktop and home.
  std::vector<std::string> appCommand() const {
    const std::string h = home_.path();
    std::vector<std::string> command = {"env"};
    // No bus is an address that cannot be reached: unset, libdbus would fork to start one for
    // the display.
    command.push_back("DBUS_SESSION_BUS_ADDRESS=" +
                      (bus_.empty() ? "unix:path=/nonexistent/brevanto-no-session-bus" : bus_));
    if (!dataDirs_.empty()) command.push_back("XDG_DATA_DIRS=" + dataDirs_);
    command.insert(command.end(),
                   {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "HOME=" + h,
                    "XDG_DATA_HOME=" + h + "/data", "XDG_CONFIG_HOME=" + h + "/config",
                    "XDG_CACHE_HOME=" + h + "/cache", "XDG_RUNTIME_DIR=" + h + "/run",
                    "BREVANTO_SECRET_STORE=file", "BREVANTO_SERVICE_SITE=http://127.0.0.1:9",
                    std::string(BREVANTO_BINARY_DIR) + "/Brevanto/Brevanto"});
    return command;
  }

  template <class Done>
  static bool waitUntil(Done done, int seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }

  std::string display;
  // The tray host's bar with the icon in it; none until the icon came.
  std::optional<Box> icon;

 private:
  std::string bus_;
  std::string dataDirs_;
  testing_support::TempDir home_;
  std::unique_ptr<ChildProcess> xserver_, tray_, app_;
};

bool desktopToolsMissing() {
  for (const char* program : {"Xvfb", "trayer", "xdotool"})
    if (!onPath(program)) return true;
  return false;
}

// The cloud on a real tray host, dark and light: its pixels stand out from the tray's own
// background (lighter on the dark one, darker on the light one), whatever the app's palette.
TEST(TrayIconColour, StandsOutOnADarkTrayAndOnALightOne) {
  if (desktopToolsMissing()) GTEST_SKIP() << "Xvfb, trayer or xdotool is not installed";
  struct Case {
    const char* tint;
    bool dark;
  };
  for (const Case& c : {Case{"0x181818", true}, Case{"0xF2F2F2", false}}) {
    SCOPED_TRACE(c.tint);
    DesktopWithTray desktop(c.tint);
    ASSERT_TRUE(desktop.icon) << "no icon in the tray";
    const Box icon = *desktop.icon;
    // The icon's art: the pixels far from the tray's colour, once drawn in its final colour.
    int standsOut = 0, wrongWay = 0;
    QImage picture;
    DesktopWithTray::waitUntil(
        [&] {
          picture = grabScreen(desktop.display);
          if (picture.isNull()) return false;
          const int tray = QColor(picture.pixel(icon.x, icon.y)).lightness();
          standsOut = wrongWay = 0;
          for (int y = icon.y; y < icon.y + icon.height; ++y)
            for (int x = icon.x; x < icon.x + icon.width; ++x) {
              const int difference = QColor(picture.pixel(x, y)).lightness() - tray;
              if (difference > 100) (c.dark ? standsOut : wrongWay) += 1;
              if (difference < -100) (c.dark ? wrongWay : standsOut) += 1;
            }
          return standsOut > 40 && wrongWay == 0;
        },
        // The app follows the tray's look once a second, after it has started: a loaded
        // machine with a sanitizer build took more than ten seconds to get there.
        60);
    const std::string artifacts = std::string(BREVANTO_BINARY_DIR) + "/test-artifacts/panel";
    fs::create_directories(artifacts);
    if (!picture.isNull())
      picture.copy(icon.x - 8, icon.y, icon.width + 16, icon.height + 8)
          .save(QString::fromStdString(artifacts + "/tray-icon-" + (c.dark ? "dark" : "light") +
                                       ".png"));
    EXPECT_GT(standsOut, 40) << "the cloud does not stand out from the tray";
    EXPECT_EQ(wrongWay, 0);
  }
}

// The theme icon a StatusNotifierItem names as its IconName; empty when it names none.
QString iconName(QDBusConnection& connection, const QString& service) {
  QDBusMessage ask = QDBusMessage::createMethodCall(
      service, QStringLiteral("/StatusNotifierItem"),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  ask << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("IconName");
  const QDBusMessage reply = connection.call(ask, QDBus::Block, 5000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().constFirst().value<QDBusVariant>().variant().toString();
}

// The pictures a StatusNotifierItem offers as its IconPixmap (ARGB32 in network order).
std::vector<QImage> iconPixmaps(QDBusConnection& connection, const QString& service) {
  QDBusMessage ask = QDBusMessage::createMethodCall(
      service, QStringLiteral("/StatusNotifierItem"),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  ask << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("IconPixmap");
  const QDBusMessage reply = connection.call(ask, QDBus::Block, 5000);
  std::vector<QImage> images;
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return images;
  const QDBusArgument vector =
      reply.arguments().constFirst().value<QDBusVariant>().variant().value<QDBusArgument>();
  vector.beginArray();
  while (!vector.atEnd()) {
    int width = 0, height = 0;
    QByteArray data;
    vector.beginStructure();
    vector >> width >> height >> data;
    vector.endStructure();
    if (width <= 0 || height <= 0 || data.size() != 4 * width * height) continue;
    QImage image(width, height, QImage::Format_ARGB32);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x, bytes += 4)
        image.setPixel(x, y, qRgba(bytes[1], bytes[2], bytes[3], bytes[0]));
    images.push_back(image);
  }
  vector.endArray();
  return images;
}

// The pixels of `icon` drawn over `panel` whose lightness is far from the panel's own.
int standingOut(const QImage& icon, const QColor& panel) {
  QImage shown(icon.size(), QImage::Format_RGB32);
  shown.fill(panel);
  QPainter(&shown).drawImage(0, 0, icon);
  int count = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x)
      if (std::abs(shown.pixelColor(x, y).lightness() - panel.lightness()) > 100) ++count;
  return count;
}

// A StatusNotifierItem host (a panel's watcher on the session bus, no XEmbed tray) draws the
// icon on its own background, which the app cannot see and the host does not tell: the still
// icon goes by the name of the installed symbolic icon, which such a host recolours, and every
// picture Qt offers it stands out on a dark panel and on a light one alike.
TEST(TrayIconColour, OnAStatusNotifierHostTheIconStandsOutOnADarkPanelAndOnALightOne) {
  if (desktopToolsMissing() || !onPath("dbus-daemon"))
    GTEST_SKIP() << "Xvfb, trayer, xdotool or dbus-daemon is not installed";
  ChildProcess bus({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
  const auto address = bus.waitForLine("unix:", std::chrono::seconds(10));
  ASSERT_TRUE(address);
  FakeStatusNotifierWatcher watcher;
  QDBusConnection connection = QDBusConnection::connectToBus(
      QString::fromStdString(*address), QStringLiteral("fake-status-notifier-watcher"));
  ASSERT_TRUE(connection.isConnected());
  ASSERT_TRUE(connection.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
  ASSERT_TRUE(connection.registerObject(
      QStringLiteral("/StatusNotifierWatcher"), &watcher,
      QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));

  // The app's icons as the package installs them, in the theme the app looks in.
  testing_support::TempDir data;
  fs::create_directories(data.file("icons"));
  fs::create_directory_symlink(std::string(BREVANTO_BINARY_DIR) + "/Brevanto/look/hicolor",
                               data.file("icons/hicolor"));
  DesktopWithTray desktop(nullptr, true, *address, data.path() + ":/usr/share");
  ASSERT_FALSE(desktop.display.empty());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (watcher.registered.isEmpty() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(watcher.registered.isEmpty()) << "no item registered with the watcher";
  // Once the icon has had its first look at its tray and stands still.
  QString name;
  const auto still = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((name = iconName(connection, watcher.registered.constFirst())) !=
             QStringLiteral("com.orvane.drive-tray-symbolic") &&
         std::chrono::steady_clock::now() < still) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(name, QStringLiteral("com.orvane.drive-tray-symbolic"));
  const std::vector<QImage> pictures = iconPixmaps(connection, watcher.registered.constFirst());
  ASSERT_FALSE(pictures.empty()) << "the item offers no pixmap";
  const std::string artifacts = std::string(BREVANTO_BINARY_DIR) + "/test-artifacts/panel";
  fs::create_directories(artifacts);
  const QColor dark(0x18, 0x18, 0x18), light(0xF2, 0xF2, 0xF2);
  for (const QImage& picture : pictures) {
    SCOPED_TRACE(std::to_string(picture.width()) + "x" + std::to_string(picture.height()));
    const int area = picture.width() * picture.height();
    EXPECT_GT(standingOut(picture, dark), area / 4) << "lost on a dark panel";
    EXPECT_GT(standingOut(picture, light), area / 10) << "lost on a light panel";
    for (const QColor& panel : {dark, light}) {
      QImage shown(picture.size() * 4, QImage::Format_RGB32);
      shown.fill(panel);
      QPainter(&shown).drawImage(shown.rect(), picture);
      shown.save(QString::fromStdString(artifacts + "/sni-icon-" + std::to_string(picture.width()) +
                                        (panel == dark ? "-dark" : "-light") + ".png"));
    }
  }
}

// A desktop whose panel starts after the app (an autostart that wins the race): the icon still
// comes, and it opens the panel.
TEST(TrayIcon, ATrayHostStartedAfterTheAppStillGetsTheIconThatOpensThePanel) {
  if (desktopToolsMissing()) GTEST_SKIP() << "Xvfb, trayer or xdotool is not installed";
  DesktopWithTray desktop("0x181818", false);
  ASSERT_FALSE(desktop.display.empty());
  ASSERT_TRUE(desktop.icon) << "no icon in a tray host that started after the app";
  const Box icon = *desktop.icon;
  EXPECT_TRUE(openPanelFromIcon(desktop.display, icon)) << "the icon did not open the panel";
}

}  // namespace

#include "TrayPanelTest.moc"
