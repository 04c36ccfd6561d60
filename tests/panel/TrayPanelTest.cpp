// The built app on an X server with a real tray host (trayer), over a drive on a local folder
// store: a click on the tray icon opens the panel, "Eject" unmounts the drive, and "Show in
// File Manager" mounts it again and asks the desktop's file manager (a fake FileManager1 on a
// private session bus) to show it. Each step keeps a screenshot under test-artifacts/panel.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QStringList>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/ChildProcess.h"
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
      {"Xvfb", "-displayfd", "1", "-screen", "0", "1600x900x24", "-nolisten", "tcp"});
  const auto number = xserver.waitForLine("", std::chrono::seconds(10));
  ASSERT_TRUE(number);
  const std::string display = ":" + *number;
  ChildProcess tray({"env", "DISPLAY=" + display, "trayer", "--edge", "top", "--align", "right",
                     "--widthtype", "request", "--height", "32", "--SetDockType", "false",
                     "--transparent", "false", "--expand", "false"},
                    true);
  ASSERT_TRUE(waitFor([&] { return !windows(display, {"--class", "trayer"}).empty(); }));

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
  click(display, icon->x + icon->width / 2, icon->y + icon->height / 2);
  std::string panel;
  std::optional<Box> box;
  ASSERT_TRUE(waitFor([&] {
    auto found = window(display, {"--onlyvisible", "--name", "^Panel$"},
                        [](const Box& box) { return box.width == 340 && box.height > 200; });
    if (found) std::tie(panel, box) = *found;
    return found.has_value();
  })) << "the panel did not open";
  // Under the icon, inside the screen.
  EXPECT_GE(box->y, icon->y + icon->height);
  EXPECT_LE(box->x + box->width, 1600);
  EXPECT_TRUE(screenshot(display, "tray-panel-open.png", *box));

  // More, then Eject: the drive leaves its mount point.
  const int moreX = box->x + box->width - 12 - 15;
  const int footerY = box->y + box->height - 12 - 15;
  click(display, moreX, footerY);
  const int menuHeight = 4 * 26 + 9 + 10;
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
  if (main) EXPECT_TRUE(screenshot(display, "tray-open-home.png", main->second));
}

}  // namespace

#include "TrayPanelTest.moc"
