// The session's desktop and the app's tour over it: the set-up, the main window's sections,
// the settings window, the tray's panel, the device approval and the keyboard on each, every
// window looked at by the Inspector.
#include "setup/windows/DesktopSession.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QJSValue>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Brevanto/look/Compositing.h"
#include "Brevanto/manager/DriveManager.h"
#include "DriveCore/people/DeviceDoor.h"
#include "DriveCore/people/PeopleClient.h"
#include "DriveCore/platform/Places.h"
#include "DriveCore/platform/Preferences.h"
#include "setup/windows/DesktopFreeUp.h"
#include "setup/windows/DesktopLook.h"
#include "setup/windows/DesktopWindows.h"
#include "setup/windows/RealApp.h"
#include "space/DesktopHome.h"
#include "support/ChildProcess.h"
#include "support/FakeAccountServer.h"
#include "support/FakePeopleServer.h"
#include "support/FolderSnapshot.h"
#include "support/TempDir.h"

namespace setup_windows::real_desktop {
namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;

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

// A plain window of another X client, as another program's: shown, it takes the keyboard from
// the app's windows; it goes with this object.
class OtherProgramWindow {
 public:
  OtherProgramWindow() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_) != 0) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    const std::uint32_t values[] = {screen->white_pixel};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 40, 700, 300, 200,
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                      values);
    xcb_map_window(connection_, window_);
    xcb_flush(connection_);
  }
  ~OtherProgramWindow() {
    if (window_ != 0) xcb_destroy_window(connection_, window_);
    xcb_flush(connection_);
    xcb_disconnect(connection_);
  }
  // Gives it the keyboard once it is on screen; whether it is.
  bool takeKeyboard() {
    if (window_ == 0) return false;
    const bool shown = waitUntil(
        [&] {
          xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
              connection_, xcb_get_window_attributes(connection_, window_), nullptr);
          const bool viewable = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
          std::free(reply);
          return viewable;
        },
        5s);
    if (!shown) return false;
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_PARENT, window_, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return true;
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t window_ = 0;
};

// Runs `argv` with `environment` added to this process's own.
std::unique_ptr<ChildProcess> startWith(
    const std::vector<std::string>& argv,
    const std::vector<std::pair<std::string, std::string>>& environment) {
  for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
  auto child = std::make_unique<ChildProcess>(argv, true);
  for (const auto& [name, value] : environment) ::unsetenv(name.c_str());
  return child;
}

// A desktop on the test's display: a window manager (openbox with the trayer tray host at the
// top right of the screen, or icewm, whose task bar holds its tray at the bottom) and, when
// asked, xcompmgr. Under Wayland the compositor came with the display: nothing runs here.
class Desktop {
 public:
  Desktop(const std::string& windowManager, bool composited) {
    if (onWayland()) return;
    paintDesktop();
    if (windowManager == "icewm") {
      // A plain task bar: the tray and the windows' buttons, nothing that would change by itself.
      testing_support::writeFile((fs::path(config_.path()) / "preferences").string(),
                                 "TaskBarAtTop=0\nTaskBarShowTray=1\nTaskBarShowClock=0\n"
                                 "TaskBarShowWorkspaces=0\nTaskBarShowStartMenu=0\n"
                                 "TaskBarShowWindowListMenu=0\nTaskBarShowCPUStatus=0\n"
                                 "TaskBarShowNetStatus=0\nTaskBarShowMEMStatus=0\n"
                                 "TaskBarShowAPMStatus=0\nTaskBarShowMailboxStatus=0\n");
      windowManager_ = startWith({"icewm"}, {{"ICEWM_PRIVCFG", config_.path()}});
    } else {
      windowManager_ =
          std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"}, true);
    }
    if (composited) {
      compositor_.emplace(std::vector<std::string>{"xcompmgr"}, true);
      EXPECT_TRUE(waitUntil([] { return brevanto::compositingManagerRuns(); }, 20s))
          << "xcompmgr did not take the screen";
    }
    if (windowManager != "icewm") tray_.emplace(setup_windows::trayHostCommand(), true);
    EXPECT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20s))
        << windowManager << " gave no system tray";
    EXPECT_EQ(brevanto::compositingManagerRuns(), composited);
  }

 private:
  testing_support::TempDir config_;
  std::unique_ptr<ChildProcess> windowManager_;
  std::optional<ChildProcess> compositor_;
  std::optional<ChildProcess> tray_;
};

// ---- the session: the app's own actions, one window after another

const char* const kDesktopEmail = "ann@example.com";
const char* const kDesktopBucket = "my-drive-bucket";
const char* const kOtherBucket = "my-other-bucket";
// The fake account server's one session token and account.
const char* const kSessionToken = "session-token";

// s3rver with one bucket that honours conditional writes, as the set-up asks of a bucket.
class DesktopBucket {
 public:
  explicit DesktopBucket(std::string name = kDesktopBucket) : name_(std::move(name)) {
    const std::string package = std::string(BREVANTO_SOURCE_DIR) + "/.tools/node_modules/s3rver";
    const std::string script = std::string(BREVANTO_SOURCE_DIR) + "/tests/support/s3rver-sigv4.js";
    process_.emplace(std::vector<std::string>{"node", "--openssl-legacy-provider", script, package,
                                              data_.path(), name_, "--conditional-writes"});
    const auto line = process_->waitForLine("S3rver listening on", 30s);
    if (!line) throw std::runtime_error("s3rver did not start (run scripts/install-deps.sh)");
    port_ = std::stoi(line->substr(line->rfind(':') + 1));
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  testing_support::TempDir data_;
  std::optional<ChildProcess> process_;
  int port_ = 0;
};

// The set-up window from sign-in to a drive, ending with "Look for Space", which opens the main
// window on Free Up Space.
void setUp(Inspector& inspector, testing_support::FakeAccountServer& account,
           const DesktopBucket& bucket, Storage storage, RealApp& app) {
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
  window.type("bucketField", QString::fromStdString(bucket.name()));
  window.type("accessKeyField", "S3RVER");
  window.type("secretKeyField", "S3RVER");
  inspector.look(view, "setup-bucket-filled");
  if (storage == Storage::ownBucket) {
    window.click("goButton");
  } else {
    window.click("backButton");
    window.waitFor("nameStep");
    window.click("goButton");
  }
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
  window.click("goButton");  // Look for Space
  EXPECT_TRUE(waitUntil([&] { return !window.isOpen(); }, 10s)) << "the set-up window stayed";
  const Window main = Window::find(QStringLiteral("Brevanto"));
  ASSERT_TRUE(main.isOpen()) << "\"Look for Space\" opened no main window";
  QObject* model = main.view()->rootObject()->property("model").value<QObject*>();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->property("section").toString().toStdString(), "freeUp")
      << "\"Look for Space\" did not lead to Free Up Space";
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

// The first shown text of the window that holds `part`; empty when none does.
QString textHolding(QQuickWindow* window, const QString& part) {
  const auto found = itemsWhere(window, [&](QQuickItem* item) {
    return isText(item) && item->property("text").toString().contains(part);
  });
  return found.empty() ? QString() : found.front()->property("text").toString();
}

// Whether the app's switch is drawn on: its white knob at the right end, where an off switch
// shows its darker track (in either look).
bool drawnOn(QQuickWindow* window, QQuickItem* board) {
  const QImage picture = window->grabWindow();
  const qreal ratio = window->devicePixelRatio();
  const auto grey = [&](qreal x) {
    const QPoint at = (board->mapToScene(QPointF(x, board->height() / 2)) * ratio).toPoint();
    return qGray(picture.pixel(at));
  };
  return grey(board->width() - 12) > grey(12);
}

// Under Wayland the app says what it cannot do there, where a person looks for it: the
// General tab's search shortcut (no shortcut reaches an app from anywhere), with a way to search
// that there is on a desktop without a tray; the Drop Tray tab's coming out at a drag (no app
// sees another program's drags).
void waylandSays(const Window& settings) {
  settings.click("entry:general");
  ASSERT_TRUE(waitUntil(
      [&] {
        return !textHolding(settings.view(), QStringLiteral("not available under Wayland"))
                    .isEmpty();
      },
      5s))
      << "the General tab does not say that shortcuts are not available under Wayland";
  const QString shortcut =
      textHolding(settings.view(), QStringLiteral("not available under Wayland"));
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    EXPECT_FALSE(shortcut.contains(QStringLiteral("tray")))
        << shortcut.toStdString() << ": this desktop shows no tray";
  }
  settings.click("entry:tray");
  ASSERT_TRUE(waitUntil(
      [&] {
        return !textHolding(settings.view(), QStringLiteral("does not let the app see drags"))
                    .isEmpty();
      },
      5s))
      << "the Drop Tray tab does not say that the tray cannot come out at a drag";
  const QString note =
      textHolding(settings.view(), QStringLiteral("does not let the app see drags"));
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    EXPECT_TRUE(note.contains(QStringLiteral("dodadoruder://tray")) &&
                !note.contains(QStringLiteral("Open Drop Tray")))
        << note.toStdString() << ": this desktop shows no tray icon to open the tray from";
  }
  EXPECT_TRUE(textHolding(settings.view(), QStringLiteral("near the top of the screen")).isEmpty())
      << "the Drop Tray tab says the tray opens as files come near the top of the screen";
  // The switch of what cannot happen here is drawn off, and a click leaves it so.
  QQuickItem* openOnDrag = named(settings.view(), QStringLiteral("switch:trayOpenOnDrag"));
  ASSERT_NE(openOnDrag, nullptr);
  EXPECT_FALSE(drawnOn(settings.view(), openOnDrag))
      << "\"Open when a drag starts\" shows on where no drag can open the tray";
  clickAt(settings.view(), openOnDrag);
  pump(400ms);
  EXPECT_FALSE(drawnOn(settings.view(), openOnDrag))
      << "\"Open when a drag starts\" turned on where no drag can open the tray";
}

// ---- the keyboard

// The person's keys through the X server (xdotool's names, "Down", "Return"), to the window,
// which takes the keyboard first as a click on it would give it; then what they did is drawn.
void press(QQuickWindow* window, const std::vector<std::string>& keys) {
  if (!window->isActive()) {
    window->requestActivate();
    EXPECT_TRUE(waitUntil([&] { return window->isActive(); }, 10s))
        << "the window took no keyboard";
  }
  std::vector<std::string> steps{"key", "--delay", "60"};
  steps.insert(steps.end(), keys.begin(), keys.end());
  hand(steps);
  pump(250ms);
}

// The number of entries of a list that QML holds (a JavaScript array or a list of maps).
int lengthOf(const QVariant& list) {
  if (list.userType() == qMetaTypeId<QJSValue>())
    return list.value<QJSValue>().property(QStringLiteral("length")).toInt();
  return static_cast<int>(list.toList().size());
}

// Escape, pressed in a window with nothing to save, closes it.
void escapeCloses(QQuickWindow* window, const char* what) {
  const QPointer<QQuickWindow> closing = window;
  press(window, {"Escape"});
  EXPECT_TRUE(waitUntil([&] { return !closing || !closing->isVisible(); }, 10s))
      << "Escape left " << what << " open";
}

// Where Tab stops in a control: its child that takes the keyboard.
QQuickItem* keyStop(QQuickItem* control) {
  for (QQuickItem* child : control->childItems())
    if (child->activeFocusOnTab()) return child;
  return nullptr;
}

// Every drop-down of every settings tab answers as the desktop's do: closed, Down and Up pick
// the next and the last choice at once, Home and End the first and the last; Return opens its
// menu, where Down, Down and Return choose two further on. Each choice is what the settings
// then show and keep ("Expire after" in the preferences). Escape closes the window.
void settingsByTheKeyboard(const Window& settings, const drive::Places& places) {
  QQuickView* window = settings.view();
  const drive::Preferences preferences(places);
  const auto tabs = itemsWhere(window, [](QQuickItem* item) {
    return item->objectName().startsWith(QStringLiteral("entry:"));
  });
  int driven = 0;
  for (QQuickItem* tab : tabs) {
    clickAt(window, tab);
    pump(300ms);
    for (QQuickItem* popup : itemsWhere(window, [](QQuickItem* item) {
           return item->objectName().startsWith(QStringLiteral("popup:")) && item->isEnabled();
         })) {
      const std::string name = popup->objectName().toStdString();
      const int count = lengthOf(popup->property("items"));
      const QPointer<QQuickItem> stop = keyStop(popup);
      if (count < 2 || stop == nullptr) continue;
      const QPointer<QQuickItem> control = popup;
      const auto chosen = [&] { return control ? control->property("chosen").toInt() : -2; };
      const int first = chosen();
      stop->forceActiveFocus(Qt::TabFocusReason);
      // A step on, and back: the last choice steps back first. The control keeps the
      // keyboard through its own change.
      const bool last = first == count - 1;
      press(window, {last ? "Up" : "Down"});
      EXPECT_EQ(chosen(), first + (last ? -1 : 1)) << name << ": the arrow chose nothing";
      EXPECT_TRUE(stop && stop->hasActiveFocus()) << name << ": the choice took the keyboard away";
      press(window, {last ? "Down" : "Up"});
      EXPECT_EQ(chosen(), first) << name;
      ++driven;
    }
  }
  EXPECT_GT(driven, 3) << "the settings' drop-downs were not found";

  // "Expire after", as the person of the report tried it, and Home and End.
  settings.click("entry:sharing");
  QQuickItem* expiry = named(window, QStringLiteral("popup:linkDays"));
  ASSERT_NE(expiry, nullptr);
  const auto days = [&] { return preferences.getInt("shareLinkDays", -1); };
  keyStop(expiry)->forceActiveFocus(Qt::TabFocusReason);
  press(window, {"Home"});
  EXPECT_EQ(days(), 7);
  press(window, {"Return"});
  EXPECT_TRUE(named(window, QStringLiteral("menu")) != nullptr) << "Return opened no menu";
  press(window, {"Down", "Down", "Return"});
  EXPECT_EQ(days(), 30) << "Down, Down, Return chose nothing";
  EXPECT_EQ(expiry->property("current").toString(), QStringLiteral("30 days"));
  EXPECT_EQ(named(window, QStringLiteral("menu")), nullptr) << "the menu stayed open";
  press(window, {"End"});
  EXPECT_EQ(days(), 0);
  EXPECT_EQ(expiry->property("current").toString(), QStringLiteral("Never"));
  press(window, {"Return", "Escape"});
  EXPECT_EQ(named(window, QStringLiteral("menu")), nullptr) << "Escape left the menu open";
  EXPECT_TRUE(window->isVisible()) << "the menu's Escape closed the window";
  press(window, {"Home"});
  EXPECT_EQ(days(), 7);

  // Nothing to save: Escape closes the window.
  escapeCloses(window, "Settings");
}

// The earlier-versions window over a file with earlier versions: the list answers Down,
// Up, End and Home, each choosing the row it reaches, and Escape closes the window.
void versionsByTheKeyboard(QQuickWindow* window) {
  const auto views = itemsWhere(window, [](QQuickItem* item) {
    return item->property("chosenRow").isValid() && item->property("rows").isValid();
  });
  ASSERT_FALSE(views.empty()) << "no versions list";
  QQuickItem* root = views.front();
  const auto rows = [&] { return lengthOf(root->property("rows")); };
  ASSERT_TRUE(waitUntil([&] { return rows() >= 2; }, 20s))
      << "the versions window lists " << rows() << " rows, not the file and its versions";
  const auto chosenRow = [&] { return root->property("chosenRow").toInt(); };
  const int count = rows();
  press(window, {"Home"});
  EXPECT_EQ(chosenRow(), 0);
  press(window, {"Down"});
  EXPECT_EQ(chosenRow(), 1) << "Down chose no other version";
  EXPECT_EQ(root->property("chosenVersion").toBool(), true);
  press(window, {"End"});
  EXPECT_EQ(chosenRow(), count - 1);
  press(window, {"Up"});
  EXPECT_EQ(chosenRow(), count - 2);
  press(window, {"Home"});
  EXPECT_EQ(chosenRow(), 0);
  escapeCloses(window, "the versions window");
}

// The settings window: each tab, the account pane signed in, the recovery code, the App
// Backup tab's restore sheet, and on an own bucket "Change Bucket…" with the own-storage sheet
// and the move it starts into another bucket.
void settingsWindows(Inspector& inspector, const Session& session, const DesktopBucket* other,
                     const drive::Places& places) {
  const Storage storage = session.storage;
  const Window settings = Window::find(QStringLiteral("Brevanto Settings"));
  ASSERT_TRUE(settings.isOpen());
  const auto tabs = itemsWhere(settings.view(), [](QQuickItem* item) {
    return item->objectName().startsWith(QStringLiteral("entry:"));
  });
  ASSERT_FALSE(tabs.empty());
  QQuickItem* recoveryTab = nullptr;
  QQuickItem* backupTab = nullptr;
  for (QQuickItem* tab : tabs) {
    clickAt(settings.view(), tab);
    inspector.look(settings.view(), "settings-" + tab->objectName().mid(6).toStdString());
    if (settings.shows("button:recovery")) recoveryTab = tab;
    if (tab->objectName() == QStringLiteral("entry:appBackup")) backupTab = tab;
  }
  ASSERT_NE(recoveryTab, nullptr) << "no tab offers the recovery code";
  clickAt(settings.view(), recoveryTab);
  const auto recovery = windowsOpenedBy([&] { settings.click("button:recovery"); });
  ASSERT_FALSE(recovery.empty()) << "the recovery code did not open";
  inspector.look(recovery.front(), "recovery-code");
  checkDress(recovery.front(), "the recovery code", true);
  recovery.front()->close();
  if (onWayland()) {
    ASSERT_NO_FATAL_FAILURE(waylandSays(settings));
  }
  if (storage == Storage::testDrive) {
    settings.view()->close();
    return;
  }

  // The restore sheet of the other computer's backup.
  ASSERT_NE(backupTab, nullptr) << "no App Backup tab";
  if (session.whole) {
    clickAt(settings.view(), backupTab);
    QQuickItem* openRestore = settings.waitFor("openRestore", 10s);
    ASSERT_NE(openRestore, nullptr);
    EXPECT_TRUE(waitUntil([&] { return openRestore->isEnabled(); }, 10s))
        << "the App Backup tab offers no restore of the other computer's backup";
    clickAt(settings.view(), openRestore);
    QQuickItem* cancel = settings.waitFor("cancelRestore", 5s);
    ASSERT_NE(cancel, nullptr) << "no restore sheet came";
    inspector.look(settings.view(), "settings-appBackup-restore");
    clickAt(settings.view(), cancel);
  }

  // The account pane, signed in.
  settings.click("accountCard");
  settings.waitFor("signedInLayout");
  inspector.look(settings.view(), "settings-account");
  if (storage == Storage::ownBucket && session.whole) {
    EXPECT_EQ(settings.text("statusRowButton"), "Change Bucket\u2026");
    const auto openSheet = [&]() -> QQuickWindow* {
      const auto sheets = windowsOpenedBy([&] { settings.click("statusRowButton"); });
      EXPECT_FALSE(sheets.empty()) << "\"Change Bucket…\" opened no sheet";
      return sheets.empty() ? nullptr : sheets.front();
    };
    // Its own Cancel takes the sheet away.
    QQuickWindow* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    inspector.look(sheet, "own-storage");
    const QPointer<QQuickWindow> cancelled = sheet;
    clickAt(sheet, named(sheet, QStringLiteral("cancelButton")));
    EXPECT_TRUE(waitUntil([&] { return !cancelled || !cancelled->isVisible(); }, 10s))
        << "Cancel left the own-storage sheet open";
    sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    typeInto(sheet, named(sheet, "endpointField"), QString::fromStdString(other->endpoint()));
    typeInto(sheet, named(sheet, "bucketField"), QString::fromStdString(other->name()));
    typeInto(sheet, named(sheet, "accessKeyField"), "S3RVER");
    typeInto(sheet, named(sheet, "secretKeyField"), "S3RVER");
    inspector.look(sheet, "own-storage-filled");
    // The move into the other bucket shows its sheet until it is done.
    const auto moving = windowsOpenedBy([&] { clickAt(sheet, named(sheet, "goButton")); });
    ASSERT_FALSE(moving.empty()) << "\"Connect and Move\" started no move";
    QQuickWindow* move = moving.front();
    inspector.look(move, "move");
    QQuickItem* done = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
          done = named(move, QStringLiteral("moveButton0"));
          return done != nullptr && done->property("text").toString() == QStringLiteral("Done");
        },
        90s))
        << "the move into " << other->name() << " did not end";
    inspector.look(move, "move-done");
    const QPointer<QQuickWindow> moved = move;
    clickAt(move, done);
    EXPECT_TRUE(waitUntil([&] { return !moved || !moved->isVisible(); }, 10s))
        << "the move sheet stayed";
  }
  if (onWayland())
    settings.view()->close();
  else
    ASSERT_NO_FATAL_FAILURE(settingsByTheKeyboard(settings, places));
}

// Where the app's icon sits in the tray (trayer's at the top right, icewm's task bar at the
// bottom), in the screen's pixels; none when the tray shows none.
std::optional<QPoint> trayIconCentre() {
  // The tray host took the icon's window into its own: the X server knows where it is now.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (QByteArray(widget->metaObject()->className()) == "QSystemTrayIconSys" &&
        widget->isVisible()) {
      const QRect placed = XServer().placement(static_cast<xcb_window_t>(widget->winId())).client;
      if (!placed.isEmpty()) return placed.center();
    }
  return std::nullopt;
}

void clickTrayIcon() {
  const std::optional<QPoint> icon = trayIconCentre();
  ASSERT_TRUE(icon) << "the tray shows no icon of the app";
  hand({"mousemove", px(icon->x()), px(icon->y()), "click", "1"});
}

// The tray's panel, clicked on the tray's icon as a person does, and its "•••" menu. It closes
// as a menu does: Escape closes the menu first, then the panel, and a click anywhere outside
// closes it. Over a tray at the bottom of the screen it rises above the icon.
void trayPanel(Inspector& inspector) {
  const auto open = [] {
    // The app runs on this thread: the panel's letting go of the pointer as it closed reaches
    // the X server only once the app's loop runs again, and a click sent before that would go
    // to the closed panel. A person's next click comes after it.
    pump(300ms);
    const auto opened = windowsOpenedBy([] { clickTrayIcon(); });
    EXPECT_FALSE(opened.empty()) << "the tray's panel did not open";
    return opened.empty() ? nullptr : opened.front();
  };
  const auto closes = [](QQuickWindow* window, const char* how) {
    EXPECT_TRUE(waitUntil([&] { return !window->isVisible(); }, 5s))
        << how << " left the panel open";
  };
  QQuickWindow* window = open();
  ASSERT_NE(window, nullptr);
  const std::optional<QPoint> icon = trayIconCentre();
  ASSERT_TRUE(icon);
  const qreal dpr = window->devicePixelRatio();
  const QRect placed(window->geometry().topLeft() * dpr, window->size() * dpr);
  if (icon->y() > window->screen()->geometry().height() * dpr / 2)
    EXPECT_LT(placed.bottom(), icon->y()) << "the panel covers its icon at the bottom";
  else
    EXPECT_GT(placed.top(), icon->y()) << "the panel covers its icon at the top";
  hand({"key", "Escape"});
  closes(window, "Escape");

  window = open();
  ASSERT_NE(window, nullptr);
  inspector.look(window, "panel");
  QQuickItem* more = waitForNamed(window, QStringLiteral("more"), 5s);
  ASSERT_NE(more, nullptr) << "the panel has no \"•••\"";
  clickAt(window, more);
  EXPECT_NE(waitForNamed(window, QStringLiteral("moreMenu"), 5s), nullptr)
      << "\"•••\" opened no menu";
  // The pointer rests on "•••" longer than a tooltip waits: its tip stays away from the menu.
  pump(900ms);
  inspector.look(window, "panel-menu");
  EXPECT_EQ(named(window, QStringLiteral("hoverTip")), nullptr)
      << "a tooltip lies over the open menu";
  hand({"key", "Escape"});
  EXPECT_TRUE(waitUntil([&] { return named(window, QStringLiteral("moreMenu")) == nullptr; }, 5s))
      << "Escape left the panel's menu open";
  EXPECT_TRUE(window->isVisible()) << "Escape closed the panel with its menu";
  hand({"key", "Escape"});
  closes(window, "Escape after the menu");

  window = open();
  ASSERT_NE(window, nullptr);
  // Away from every window: the left edge of the screen, half way down.
  hand({"mousemove", "4", px(static_cast<int>(window->screen()->geometry().height() * dpr / 2)),
        "click", "1"});
  closes(window, "a click outside");
}

// The person panel that `share-with` opens: an address, Share, and the code to tell them.
void shareWithPerson(Inspector& inspector, QQuickWindow* panel) {
  QQuickItem* address = waitForNamed(panel, QStringLiteral("personEmail"), 5s);
  ASSERT_NE(address, nullptr) << "the person panel has no address field";
  typeInto(panel, address, "bob@example.com");
  QQuickItem* share = named(panel, QStringLiteral("shareButton"));
  ASSERT_NE(share, nullptr);
  clickAt(panel, share);
  EXPECT_NE(waitForNamed(panel, QStringLiteral("copyCode"), 20s), nullptr)
      << "no code to tell came";
  inspector.look(panel, "share-with-code");
}

// The device-approval panel: a new computer of the account asks for the drive; the panel comes
// when the app looks (at once when it becomes active again), waits for the code, takes the
// six digits typed and allows it.
void approveDevice(Inspector& inspector, const std::string& site, RealApp& app) {
  const drive::SecretString token(kSessionToken);
  drive::DeviceDoor newComputer{drive::PeopleClient(site)};
  drive::DeviceDoor::Asking ask = newComputer.ask("Laptop", token);
  // The person goes from the app's main window to another program and back: the app becomes
  // active again and looks.
  app.manager().handleURL("dodadoruder://free-up-space");
  Window::find(QStringLiteral("Brevanto"));
  {
    OtherProgramWindow other;
    ASSERT_TRUE(other.takeKeyboard()) << "another program's window did not come";
    EXPECT_TRUE(waitUntil([] { return qGuiApp->applicationState() != Qt::ApplicationActive; }, 5s))
        << "the app stayed active beside another program's window";
  }
  app.manager().handleURL("dodadoruder://free-up-space");
  Window::find(QStringLiteral("Brevanto"));
  QQuickWindow* panel = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] {
        for (QQuickWindow* window : shownWindows())
          if (named(window, QStringLiteral("deviceStatus")) != nullptr) panel = window;
        return panel != nullptr;
      },
      20s))
      << "the device-approval panel did not come";
  inspector.look(panel, "device-ask");
  const std::string code = newComputer.check(ask, token).code;
  QQuickItem* field = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] {
        field = named(panel, QStringLiteral("deviceCodeField"));
        return field != nullptr && field->isEnabled();
      },
      20s))
      << "the panel never showed the new computer's code";
  inspector.look(panel, "device-code");
  QString digits;
  for (const char c : code)
    if (c >= '0' && c <= '9') digits += QChar(c);
  typeInto(panel, field, digits);
  QQuickItem* allow = named(panel, QStringLiteral("allow"));
  ASSERT_NE(allow, nullptr);
  clickAt(panel, allow);
  QQuickItem* done = waitForNamed(panel, QStringLiteral("deviceDone"), 20s);
  ASSERT_NE(done, nullptr) << "the new computer was not allowed";
  inspector.look(panel, "device-allowed");
  EXPECT_EQ(newComputer.check(ask, token).kind, drive::DeviceDoor::Progress::Kind::approved);
  clickAt(panel, done);
}

// The main window's sections, each looked at (Free Up Space's pages on the whole tour, the
// shared section's new-request sheet), ending on Home.
void mainSections(Inspector& inspector, const Window& main, const Session& session,
                  const AppsFolder* apps) {
  QObject* model = main.view()->rootObject()->property("model").value<QObject*>();
  ASSERT_NE(model, nullptr);
  for (const QVariant& section : model->property("sections").toList()) {
    const QString raw = section.toMap().value("raw").toString();
    const auto rows = itemsWhere(main.view(), [&](QQuickItem* item) {
      return item->property("raw").toString() == raw && item->property("selected").isValid();
    });
    ASSERT_FALSE(rows.empty()) << "no row of the section " << raw.toStdString();
    clickAt(main.view(), rows.front());
    EXPECT_TRUE(waitUntil([&] { return model->property("section").toString() == raw; }, 5s))
        << "a click on the row of " << raw.toStdString() << " did not choose it";
    if (raw == QStringLiteral("freeUp") && session.whole) {
      ASSERT_NO_FATAL_FAILURE(freeUpPages(inspector, main.view(), *apps));
      continue;
    }
    inspector.look(main.view(), "main-" + raw.toStdString());
    if (raw == QStringLiteral("shared") && session.storage != Storage::testDrive)
      newRequests(inspector, main.view());
  }
  // The rows are made anew as their badges change: the Home row is looked up again.
  const auto home = itemsWhere(main.view(), [](QQuickItem* item) {
    return item->property("raw").toString() == QStringLiteral("home") &&
           item->property("selected").isValid();
  });
  ASSERT_FALSE(home.empty());
  clickAt(main.view(), home.front());
  EXPECT_TRUE(waitUntil([&] { return model->property("section").toString() == "home"; }, 5s))
      << "a click on the Home row did not choose it";
}

// The pointer on the windows with a title bar: the set-up window moved by it, the main window
// moved by it and resized by its corner; a click into the main window afterwards still reaches
// it (its Shared row is chosen).
void handleByThePointer(const Window& main) {
  ASSERT_NO_FATAL_FAILURE(dragByTheFrame(main.view(), "the main window", true));
  QObject* model = main.view()->rootObject()->property("model").value<QObject*>();
  const auto rows = itemsWhere(main.view(), [&](QQuickItem* item) {
    return item->property("raw").toString() == QStringLiteral("shared") &&
           item->property("selected").isValid();
  });
  ASSERT_FALSE(rows.empty());
  handClick(main.view(), rows.front());
  EXPECT_TRUE(waitUntil([&] { return model->property("section").toString() == "shared"; }, 5s))
      << "a click after the drags did not reach the main window";
}

// Mesa's software driver, unloaded as the display's last context goes at exit, leaves behind a
// block that only its own data pointed to: the leak checker then reports it from a module it
// can no longer name. Kept loaded, the block stays reachable. Taken up as a session ends, while
// the application still holds the driver.
struct GraphicsDriversKept {
  ~GraphicsDriversKept() {
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
          const char* name = info->dlpi_name;
          if (name != nullptr && std::strstr(name, "/dri/") != nullptr) {
            static_cast<std::vector<std::string>*>(found)->emplace_back(name);
          }
          return 0;
        },
        &drivers);
    for (const std::string& driver : drivers) {
      ::dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
  }
};

}  // namespace

void desktopSession(const Session& session) {
  const NoneLeftBehind reaper;
  const GraphicsDriversKept drivers;
  const Storage storage = session.storage;
  testing_support::FakeAccountServer account;
  testing_support::FakePeopleServer people(account);
  people.addAccount({kSessionToken, "account-1", kDesktopEmail, "Ann", std::nullopt});
  people.addAccount({"token-bob", "account-2", "bob@example.com", "Bob", std::nullopt});
  std::optional<DesktopBucket> bucket;
  if (storage != Storage::testDrive) bucket.emplace();
  std::optional<DesktopBucket> other;
  if (storage == Storage::ownBucket) other.emplace(kOtherBucket);
  Home home(account.site(), "home");
  std::optional<AppsFolder> apps;
  if (session.whole) {
    // A home after a year of use, so that Free Up Space has something on every page.
    const space_test::DesktopHome made =
        space_test::makeDesktopHome(home.path().parent_path().string());
    // Apps are looked for, offloaded from and brought back into the fixture's apps folder.
    ::setenv("BREVANTO_APPS_FOLDER", made.opt.c_str(), 1);
    apps = makeAppsFolder(made.opt, home.path());
    const std::string twin(2'000'000, 't');
    testing_support::writeFile((home.path() / "Documents/contract.pdf").string(), twin);
    testing_support::writeFile((home.path() / "Documents/Old/contract.pdf").string(), twin);
  }
  if (storage == Storage::testDrive) {
    std::string output;
    ASSERT_EQ(ChildProcess::run({std::string(BREVANTO_BINARY_DIR) + "/Brevanto/Brevanto",
                                 "--create-test-drive", "--exit-after-mount"},
                                &output),
              0)
        << output;
  }
  Desktop desktop(session.windowManager, session.composited);
  Inspector inspector(session.name, session.composited);
  // What was found is told even when a step could not go on.
  struct Report {
    Inspector& inspector;
    ~Report() { inspector.report(); }
  } report{inspector};
  {
    RealApp app;
    if (storage == Storage::testDrive) {
      // A drive in a local folder needs no account: there is no set-up, and with no tray the
      // start opens the main window (found below).
      EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    } else {
      const Window setup = Window::find(QStringLiteral("Set Up Brevanto"));
      ASSERT_TRUE(setup.isOpen());
      checkDress(setup.view(), "the set-up window", true);
      ASSERT_NO_FATAL_FAILURE(dragByTheFrame(setup.view(), "the set-up window", false));
      ASSERT_NO_FATAL_FAILURE(setUp(inspector, account, *bucket, storage, app));
    }
    ASSERT_TRUE(waitUntil([&] { return app.manager().mounted(); }, 30s));
    const fs::path letter = app.manager().mountPoint() / "letter.txt";
    // Written, uploaded and removed twice, then written again: Recently Deleted keeps the two
    // removed ones as its earlier versions.
    for (const char* day : {"Monday", "Tuesday", "Wednesday"}) {
      std::ofstream(letter) << "Dear Ann, the plans for " << day << " are in the blue folder.\n";
      if (std::string(day) == "Wednesday") break;
      EXPECT_TRUE(waitUntil(
          [&] {
            char value[8];
            const ssize_t read =
                ::getxattr(letter.c_str(), "user.com.orvane.drive.stored", value, sizeof value);
            return read == 3 && std::string(value, 3) == "yes";
          },
          60s))
          << "the letter of " << day << " was not uploaded";
      fs::remove(letter);
    }
    if (apps) {
      writeOtherComputersBackup(app.manager().mountPoint(), home.path());
      writeStandIn(apps->standIn, app.manager().mountPoint());
    }

    // The main window, from "Look for Space", and each of its sections.
    const Window main = Window::find(QStringLiteral("Brevanto"));
    ASSERT_TRUE(main.isOpen());
    checkDress(main.view(), "the main window", true);
    ASSERT_NO_FATAL_FAILURE(mainSections(inspector, main, session, apps ? &*apps : nullptr));
    if (!onWayland()) {
      if (session.whole) drawsNothingAtRest(main.view(), "the main window on Home");
      ASSERT_NO_FATAL_FAILURE(handleByThePointer(main));
    }

    // Settings, each tab and what opens from them.
    app.manager().handleURL("dodadoruder://settings");
    {
      const Window settings = Window::find(QStringLiteral("Brevanto Settings"));
      ASSERT_TRUE(settings.isOpen());
      checkDress(settings.view(), "the settings window", true);
    }
    ASSERT_NO_FATAL_FAILURE(
        settingsWindows(inspector, session, other ? &*other : nullptr, app.manager().places()));

    // The search window, empty and with results (no keys reach a window under Wayland here).
    const auto search = windowsOpenedBy([&] { app.manager().handleURL("dodadoruder://search"); });
    ASSERT_FALSE(search.empty()) << "the search window did not open";
    inspector.look(search.front(), "search");
    checkDress(search.front(), "the search window", false);
    if (!onWayland()) {
      for (const QChar c : QStringLiteral("letter")) QTest::keyClick(search.front(), c.toLatin1());
      pump(1500ms);
      inspector.look(search.front(), "search-typed");
      QTest::keyClick(search.front(), Qt::Key_Escape);
    } else {
      search.front()->close();
    }

    // The sheets and windows the file actions open; the person panel goes on to a code. Signed
    // out, only what needs no account opens.
    const std::vector<const char*> actions =
        storage == Storage::testDrive
            ? std::vector<const char*>{"versions", "suggest-name", "whats"}
            : std::vector<const char*>{"share", "share-with", "versions", "suggest-name", "whats"};
    for (const char* action : actions) {
      const auto opened = windowsOpenedBy(
          [&] { app.manager().handleURL(urlWithPath(action, letter).toStdString()); });
      EXPECT_FALSE(opened.empty()) << action << " opened no window";
      for (QQuickWindow* window : opened) {
        inspector.look(window, action);
        checkDress(window, action, std::string(action) == "versions");
        if (std::string(action) == "share-with") shareWithPerson(inspector, window);
        if (std::string(action) == "versions" && !onWayland()) {
          ASSERT_NO_FATAL_FAILURE(versionsByTheKeyboard(window));
          continue;
        }
        window->close();
      }
    }

    if (apps) {
      // The bring-back panel, opened by a stand-in's link as its launcher does. This stand-in's
      // copy is not in the drive, so the panel stays on with the reason.
      const auto bringBack = windowsOpenedBy([&] {
        app.manager().handleURL(urlWithPath("bring-back", apps->standIn, "app").toStdString());
      });
      ASSERT_FALSE(bringBack.empty()) << "the bring-back panel did not open";
      ASSERT_TRUE(waitUntil([&] { return showsFailure(bringBack.front()); }, 20s))
          << "the bring-back panel shows no reason";
      inspector.look(bringBack.front(), "bring-back");
      const auto done = itemsWhere(bringBack.front(), [](QQuickItem* item) {
        return item->objectName() == "bringBackButton";
      });
      ASSERT_FALSE(done.empty());
      clickAt(bringBack.front(), done.front());
    }

    if (!onWayland()) {
      ASSERT_NO_FATAL_FAILURE(trayPanel(inspector));
    }

    if (!onWayland()) {
      // The drop tray keeps out of what the desktop's bars keep (icewm's task bar at the
      // bottom): its window lies inside the work area the window manager publishes.
      const auto drops = windowsOpenedBy([&] { app.manager().handleURL("dodadoruder://tray"); });
      ASSERT_FALSE(drops.empty()) << "dodadoruder://tray opened no tray";
      if (session.whole)
        for (QQuickWindow* window : drops) inspector.look(window, "drop-tray");
      XServer x;
      xcb_connection_t* probe = xcb_connect(nullptr, nullptr);
      const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(probe)).data->root;
      xcb_disconnect(probe);
      const std::vector<std::uint32_t> area = x.values(root, "_NET_WORKAREA");
      ASSERT_GE(area.size(), 4u) << "the window manager publishes no work area";
      const QRect work(static_cast<int>(area[0]), static_cast<int>(area[1]),
                       static_cast<int>(area[2]), static_cast<int>(area[3]));
      for (QQuickWindow* window : drops) {
        const QRect placed = x.placement(xWindow(window)).client;
        EXPECT_TRUE(work.contains(placed))
            << "the drop tray at " << placed.x() << "," << placed.y() << " " << placed.width()
            << "x" << placed.height() << " leaves the work area " << work.x() << "," << work.y()
            << " " << work.width() << "x" << work.height();
        window->close();
      }
    }
    if (onWayland()) {
      // Where no drag can open it, the link the Drop Tray tab names opens the tray ready for a
      // drop, as the tray icon's menu does.
      const auto drops = windowsOpenedBy([&] { app.manager().handleURL("dodadoruder://tray"); });
      ASSERT_FALSE(drops.empty()) << "dodadoruder://tray opened no tray";
      EXPECT_EQ(drops.front()->title(), QStringLiteral("Drop Tray"));
      inspector.look(drops.front(), "drop-tray");
      drops.front()->close();
    }

    if (storage == Storage::account && session.whole) {
      ASSERT_NO_FATAL_FAILURE(approveDevice(inspector, account.site(), app));
    }
  }
}

bool ranOnADisplayOfItsOwn(bool wayland) {
  if (std::getenv("BREVANTO_DESKTOP_OF_ITS_OWN") != nullptr) return false;
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
  std::vector<std::pair<std::string, std::string>> environment{
      {"BREVANTO_DESKTOP_OF_ITS_OWN", "1"}};
  testing_support::TempDir runtime;
  std::unique_ptr<ChildProcess> server;
  if (wayland) {
    ::chmod(runtime.path().c_str(), 0700);
    server = startWith(
        {"weston", "--backend=headless-backend.so", "--socket=wayland-test", "--width=1600",
         "--height=1000", "--idle-time=0", "--log=" + runtime.path() + "/weston.log"},
        {{"XDG_RUNTIME_DIR", runtime.path()}});
    const fs::path socket = fs::path(runtime.path()) / "wayland-test";
    if (!waitUntil([&] { return fs::exists(socket); }, 20s)) {
      ADD_FAILURE() << "weston gave no Wayland display";
      return true;
    }
    // A display named by its path, so the child finds it whatever its runtime folder.
    environment.push_back({"WAYLAND_DISPLAY", socket.string()});
    environment.push_back({"DISPLAY", ""});
  } else {
    // Two pixels per point on a screen that holds the main window at its first size.
    server = std::make_unique<ChildProcess>(std::vector<std::string>{
        "Xvfb", "-displayfd", "1", "-screen", "0", "2560x1600x24", "-nolisten", "tcp", "-noreset"});
    const std::optional<std::string> number = server->waitForLine("", 20s);
    if (!number) {
      ADD_FAILURE() << "Xvfb gave no display";
      return true;
    }
    environment.push_back({"DISPLAY", ":" + *number});
    environment.push_back({"QT_SCALE_FACTOR", "2"});
  }
  std::string output;
  const int status = runChild(filter, environment, &output);
  EXPECT_EQ(status, 0) << output;
  return true;
}

}  // namespace setup_windows::real_desktop
