#include "setup/windows/RealApp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "Brevanto/launch/LaunchSequence.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/StorageConnectionTest.h"
#include "Brevanto/shell/AppShell.h"
#include "Brevanto/shell/ShellContext.h"
#include "DriveCore/platform/Places.h"
#include "support/ChildProcess.h"
#include "support/LockHolder.h"

namespace setup_windows {

namespace {

const char* const kBinaryDir = BREVANTO_BINARY_DIR;

void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

// Mount points below `folder`, from this process's view of the mount table.
std::vector<std::string> mountsBelow(const std::string& folder) {
  std::vector<std::string> found;
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    // "36 35 98:0 /root /mnt/point rw,... - type source options": the fifth field.
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    // The table writes a space, tab, line break or backslash of a path as \ and three octal
    // digits ("Work\040Drive").
    std::string path;
    for (std::size_t i = 0; i < point.size(); ++i) {
      if (point[i] == '\\' && i + 3 < point.size()) {
        path += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        path += point[i];
      }
    }
    if (path.rfind(folder + "/", 0) == 0) found.push_back(path);
  }
  return found;
}

// Whether some process still holds the state directory's lock (the mount program).
bool stateDirHeld(const fs::path& stateDir) {
  const int fd = ::open(stateDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

}  // namespace

// Records what the app hands the desktop to open, in place of opening it. Outside the unnamed
// namespace: RealApp's parts hold one.
class DesktopRecorder : public QObject {
  Q_OBJECT
 public:
  QStringList opened;
 public slots:
  void open(const QUrl& url) { opened.push_back(url.toString()); }
};

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void pump(std::chrono::milliseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  waitUntil([&] { return std::chrono::steady_clock::now() >= until; }, time + time);
}

// ---- Home

Home::Home(const std::string& site, const std::string& inside)
    : home_(inside.empty() ? fs::path(dir_.path()) : fs::path(dir_.path()) / inside) {
  fs::create_directories(home_);
  const std::string home = home_.string();
  set("HOME", home);
  set("XDG_DATA_HOME", home + "/.local/share");
  set("XDG_CONFIG_HOME", home + "/.config");
  set("XDG_CACHE_HOME", home + "/.cache");
  // The app's single-instance socket lives here.
  fs::create_directories(home + "/run");
  ::chmod((home + "/run").c_str(), 0700);
  set("XDG_RUNTIME_DIR", home + "/run");
  set("BREVANTO_SECRET_STORE", "file");
  set("BREVANTO_SERVICE_SITE", site);
  set("BREVANTO_MOUNT_PROGRAM", std::string(kBinaryDir) + "/FileSystemExtension/mountelle");
}

Home::~Home() {
  for (const std::string& point : mountsBelow(home_.string()))
    testing_support::ChildProcess::run({"fusermount3", "-u", "-z", point});
  // The mount program lets go of the state directory when it has shut its engine down.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (stateDirHeld(stateDir()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(mountsBelow(home_.string()).empty()) << "a mount stayed behind in " << home_;
  if (stateDirHeld(stateDir())) {
    const int pid = testing_support::lockHolder(stateDir().string());
    ADD_FAILURE() << "the mount program (pid " << pid << ") did not end:\n"
                  << testing_support::threadStacks(pid);
  }
}

fs::path Home::secretsFolder() const { return drive::Places(home_).secretsFolder(); }
fs::path Home::stateDir() const { return drive::Places(home_).stateDir(); }
fs::path Home::autostartFile() const {
  return path() / ".config/autostart/com.orvane.drive.desktop";
}

// ---- one home per process

int& homesMadeHere() {
  static int made = 0;
  return made;
}

int runChild(const std::string& filter,
             const std::vector<std::pair<std::string, std::string>>& environment,
             std::string* output) {
  // The child's output goes to a file, and the child is waited for itself: a child that dies
  // leaves its own children (a test peer, a mount) holding whatever it wrote into, and a pipe
  // would then never end.
  const testing_support::TempDir folder;
  const std::string log = folder.path() + "/output";
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string only = "--gtest_filter=" + filter;
  char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(only.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fd);
  for (const auto& [name, value] : environment) ::unsetenv(name.c_str());
  if (failed != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (output != nullptr) {
    std::ifstream written(log);
    *output = std::string(std::istreambuf_iterator<char>(written), {});
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool ranInAChild() {
  if (homesMadeHere()++ == 0) return false;
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string output;
  const int status =
      runChild(std::string(test->test_suite_name()) + "." + test->name(), {}, &output);
  EXPECT_EQ(status, 0) << output;
  return true;
}

std::vector<std::string> trayHostCommand() {
  return {"trayer",      "--edge",        "top",      "--align",  "right",
          "--widthtype", "request",       "--height", "32",       "--SetDockType",
          "false",       "--transparent", "false",    "--expand", "false"};
}

// ---- NoneLeftBehind

namespace {

// The living children of this process (of any of its threads), zombies reaped first.
std::vector<pid_t> livingChildren() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  std::vector<pid_t> pids;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
    std::ifstream listed(task.path() / "children");
    pid_t pid = 0;
    while (listed >> pid) pids.push_back(pid);
  }
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  return pids;
}

std::string commandOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string command((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::replace(command.begin(), command.end(), '\0', ' ');
  return command;
}

bool noneLeftWithin(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!livingChildren().empty()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

NoneLeftBehind::NoneLeftBehind() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

NoneLeftBehind::~NoneLeftBehind() {
  // A daemon lets go of its state directory a moment before its process ends.
  if (!noneLeftWithin(std::chrono::seconds(5))) {
    for (pid_t pid : livingChildren()) {
      ADD_FAILURE() << "a process stayed behind: " << pid << " " << commandOf(pid);
      ::kill(pid, SIGTERM);
    }
    if (!noneLeftWithin(std::chrono::seconds(5)))
      for (pid_t pid : livingChildren()) ::kill(pid, SIGKILL);
    noneLeftWithin(std::chrono::seconds(5));
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// ---- RealApp

struct RealApp::Parts {
  DesktopRecorder desktop;
  QTimer poll;
};

RealApp::RealApp(std::vector<std::string> arguments) : parts_(std::make_unique<Parts>()) {
  for (const char* scheme : {"file", "http", "https"})
    QDesktopServices::setUrlHandler(scheme, &parts_->desktop, "open");
  // What main() does.
  auto environment =
      brevanto::DriveManagerEnvironment::standard(fs::path(kBinaryDir) / "Brevanto" / "Brevanto");
  environment.storageTest = &brevanto::testStorageConnection;
  environment.refreshAccount = [this] { return brevanto::AppShell::refreshedAccount(*manager_); };
  manager_ = std::make_unique<brevanto::DriveManager>(std::move(environment));
  shell_ = std::make_unique<brevanto::AppShell>(*manager_, arguments);
  QObject::connect(&parts_->poll, &QTimer::timeout, [this] {
    manager_->refreshStatus();
    shell_->statusPolled();
  });
  launch_ = std::make_unique<brevanto::LaunchSequence>(*manager_, arguments, shell_->hooks());
  // A command run ends here; a normal start goes on with the poll.
  if (!launch_->runLaunchCommands()) parts_->poll.start(1000);
}

RealApp::~RealApp() {
  parts_->poll.stop();
  for (QWindow* window : QGuiApplication::topLevelWindows()) window->close();
  launch_.reset();
  shell_.reset();
  manager_.reset();
  for (const char* scheme : {"file", "http", "https"}) QDesktopServices::unsetUrlHandler(scheme);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

const QStringList& RealApp::opened() const { return parts_->desktop.opened; }

// ---- Window

namespace {

// The visible item of that name under `from`, through the visual tree.
QQuickItem* findVisible(QQuickItem* from, const QString& name) {
  if (from == nullptr || !from->isVisible()) return nullptr;
  if (from->objectName() == name) return from;
  for (QQuickItem* child : from->childItems())
    if (QQuickItem* found = findVisible(child, name)) return found;
  return nullptr;
}

}  // namespace

Window Window::find(const QString& title, std::chrono::milliseconds timeout) {
  QQuickView* found = nullptr;
  waitUntil(
      [&] {
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
          auto* view = qobject_cast<QQuickView*>(window);
          if (view && view->title() == title && view->isVisible() && view->isExposed())
            found = view;
        }
        return found != nullptr;
      },
      timeout);
  if (found == nullptr) {
    ADD_FAILURE() << "no window \"" << title.toStdString() << "\" came";
    return Window(nullptr);
  }
  // A headless Wayland compositor has no keyboard to give any window: none becomes active.
  if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) return Window(found);
  // Another window of the app (the set-up at launch) may appear meanwhile and take the focus:
  // the window asks again, as a person clicks it again.
  bool active = false;
  for (int attempt = 0; attempt < 3 && !active; ++attempt) {
    found->requestActivate();
    active = QTest::qWaitForWindowActive(found, 5000);
  }
  EXPECT_TRUE(active) << "the window did not become active";
  return Window(found);
}

QQuickItem* Window::item(const char* name) const {
  if (!view_) return nullptr;
  return findVisible(view_->contentItem(), QString::fromLatin1(name));
}

QQuickItem* Window::waitFor(const char* name, std::chrono::milliseconds timeout) const {
  QQuickItem* found = nullptr;
  waitUntil([&] { return (found = item(name)) != nullptr; }, timeout);
  if (found == nullptr) ADD_FAILURE() << "\"" << name << "\" did not show";
  return found;
}

std::string Window::text(const char* name) const {
  QQuickItem* found = item(name);
  return found ? found->property("text").toString().toStdString() : std::string();
}

bool Window::enabled(const char* name) const {
  QQuickItem* found = item(name);
  return found && found->isEnabled();
}

void Window::click(const char* name) const {
  QQuickItem* found = waitFor(name);
  if (found == nullptr) return;
  // A layout pass may still move it: the place is read after the window has drawn.
  pump(std::chrono::milliseconds(30));
  const QPointF middle = found->mapToScene(QPointF(found->width() / 2, found->height() / 2));
  QTest::mouseClick(static_cast<QWindow*>(view_.data()), Qt::LeftButton, Qt::NoModifier,
                    middle.toPoint());
  pump(std::chrono::milliseconds(30));
}

void Window::type(const char* name, const QString& text) const {
  click(name);
  QQuickView* view = view_;
  QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
  // QTest has no keyClicks for a window: one key event per character.
  for (const QChar c : text) QTest::keyClick(view, c.toLatin1());
  pump(std::chrono::milliseconds(30));
}

// ---- Shots

Shots::Shots(const std::string& road) : folder_(fs::path(kBinaryDir) / "shots" / "setup" / road) {
  fs::remove_all(folder_);
  fs::create_directories(folder_);
}

void Shots::take(const Window& window, const std::string& step) {
  QQuickView* view = window.view();
  if (view == nullptr || folder_.empty()) return;
  auto* shell = qobject_cast<brevanto::ShellContext*>(
      view->engine()->rootContext()->contextProperty("shell").value<QObject*>());
  ASSERT_NE(shell, nullptr);
  char number[8];
  std::snprintf(number, sizeof number, "%02d-", ++count_);
  // Pages rise and fade in: the picture is of the page at rest.
  pump(std::chrono::milliseconds(700));
  const brevanto::ViewContext was = shell->context();
  for (const bool dark : {was.dark, !was.dark}) {
    brevanto::ViewContext look = was;
    look.dark = dark;
    shell->setContext(look);
    pump(std::chrono::milliseconds(40));
    const QImage picture = view->grabWindow();
    const fs::path file = folder_ / (number + step + (dark ? "-dark" : "-light") + ".png");
    EXPECT_TRUE(!picture.isNull() && picture.save(QString::fromStdString(file.string()))) << file;
  }
  shell->setContext(was);
  pump(std::chrono::milliseconds(20));
}

}  // namespace setup_windows

#include "RealApp.moc"
