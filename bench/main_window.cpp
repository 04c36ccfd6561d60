// The main window's first frame over a drive of 100,000 files, beside `ls -f` of the drive's
// largest folder (all 100,000 files in one folder). The window reads the engine's status, never
// the files, so its frame should not grow with them. Goal: first frame <= 1.0x the listing.
// Openings: with nothing made ahead (a new engine compiles the views), the app's first opening
// (the views compiled while the tray started), and a later opening; each of the first two also
// in a process of its own, where nothing of an earlier opening is left (fonts, glyphs, icons,
// the views' compiled code), as the app's very first opening finds it.
//
// bench_main_window [--folder <dir>]: with a folder (for example the largest folder of a
// mounted drive) the listing runs there; without one, a plain folder of 100,000 empty files is
// made in a scratch folder.
// bench_main_window --open fresh|preloaded: one opening in this process; prints its
// milliseconds, then those of its steps (load the view, make it, draw the first frame).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Brevanto/home/HomeAdapter.h"
#include "Brevanto/mainwindow/MainWindowAdapter.h"
#include "Brevanto/shell/MainWindowPreload.h"
#include "Brevanto/shell/ScreenRenderer.h"
#include "Brevanto/shell/ShellContext.h"
#include "Scratch.h"

extern char** environ;

namespace {

constexpr int kFiles = 100'000;
std::string folder;

brevanto::home::HomeFacts facts() {
  brevanto::home::HomeFacts f;
  f.hasDrive = true;
  f.signedIn = true;
  f.accountName = "Ann Lee";
  f.status.itemCount = kFiles;
  f.status.usedBytes = 312'400'000'000;
  f.status.quotaBytes = 1'000'000'000'000;
  return f;
}

enum class Opening {
  fresh,      // a new engine that compiles the views: the first opening with nothing made ahead
  preloaded,  // a new engine whose views were compiled ahead, as the app does while the tray
              // starts: the app's first opening
  later,      // the app's engine after an opening: a later opening
};

using Clock = std::chrono::steady_clock;
double millis(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// One opening's time and its steps, in milliseconds.
struct Steps {
  double total = 0;
  double load = 0;    // the view's component ready (compiled or read from the cache)
  double create = 0;  // the window's objects made and bound
  double draw = 0;    // shown, laid out and its first frame drawn
};

// Made before the click, as the app's start does it; not counted.
std::unique_ptr<brevanto::MainWindowPreload> preload(QQmlEngine& engine) {
  auto made = std::make_unique<brevanto::MainWindowPreload>(engine);
  while (!made->done()) QCoreApplication::processEvents();
  return made;
}

// From making the window's models to its first frame; tearing it down is not counted. Empty
// when the window could not be made.
std::optional<Steps> open(QQmlEngine& engine) {
  const auto start = Clock::now();
  brevanto::home::HomeAdapter::Links links;
  links.facts = facts;
  brevanto::home::HomeAdapter home(links);
  brevanto::mainwindow::MainWindowFacts w;
  w.hasDrive = true;
  w.signedIn = true;
  w.accountEmail = "ann@example.com";
  brevanto::mainwindow::MainWindowAdapter adapter(
      brevanto::mainwindow::MainWindowModel(brevanto::mainwindow::Section::home, {}),
      [w] { return w; }, &home);
  QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/MainWindow.qml")));
  const auto loaded = Clock::now();
  std::unique_ptr<QObject> object(
      component.createWithInitialProperties({{"model", QVariant::fromValue<QObject*>(&adapter)}}));
  auto* item = qobject_cast<QQuickItem*>(object.get());
  if (item == nullptr) return std::nullopt;
  const auto made = Clock::now();
  QQuickWindow window;
  item->setParentItem(window.contentItem());
  item->setSize(QSizeF(1100, 690));
  window.resize(1100, 690);
  // The frame the app shows: drawn on the window's exposure and handed to its backing store
  // (a grab would draw it again and copy it, which the app never does).
  bool swapped = false;
  QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&swapped] { swapped = true; });
  window.show();
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!swapped && Clock::now() < deadline) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  if (!swapped) return std::nullopt;
  const auto drawn = Clock::now();
  item->setParentItem(nullptr);
  return Steps{millis(start, drawn), millis(start, loaded), millis(loaded, made),
               millis(made, drawn)};
}

void frames(benchmark::State& state, Opening opening) {
  const bool freshEngine = opening != Opening::later;
  brevanto::ViewContext view;
  view.reduceMotion = true;
  std::unique_ptr<QQmlEngine> shared;
  std::unique_ptr<brevanto::ShellContext> sharedShell;
  if (!freshEngine) {
    shared = std::make_unique<QQmlEngine>();
    sharedShell = std::make_unique<brevanto::ShellContext>(view);
    sharedShell->install(*shared);
  }
  for (auto _ : state) {
    std::unique_ptr<QQmlEngine> own;
    std::unique_ptr<brevanto::ShellContext> ownShell;
    std::unique_ptr<brevanto::MainWindowPreload> early;
    if (freshEngine) {
      own = std::make_unique<QQmlEngine>();
      ownShell = std::make_unique<brevanto::ShellContext>(view);
      ownShell->install(*own);
    }
    if (opening == Opening::preloaded) early = preload(*own);
    const auto steps = open(freshEngine ? *own : *shared);
    if (!steps) {
      state.SkipWithError("the main window could not be made");
      return;
    }
    state.SetIterationTime(steps->total / 1000.0);
  }
}
void MainWindowFirstFrame(benchmark::State& state) { frames(state, Opening::fresh); }
void MainWindowPreloadedFirstFrame(benchmark::State& state) { frames(state, Opening::preloaded); }
void MainWindowReopenedFrame(benchmark::State& state) { frames(state, Opening::later); }
BENCHMARK(MainWindowFirstFrame)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MainWindowPreloadedFirstFrame)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(MainWindowReopenedFrame)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

std::string self;

// One opening in a new process (this program with --open): the time it printed.
void processFrames(benchmark::State& state, const char* kind) {
  for (auto _ : state) {
    int out[2];
    if (pipe(out) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {self.c_str(), "--open", kind, nullptr};
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, self.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(out[0]);
    int status = 0;
    if (spawned == 0) waitpid(pid, &status, 0);
    double ms = 0;
    if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(text.c_str(), "%lf", &ms) != 1) {
      state.SkipWithError("the opening in a new process failed");
      return;
    }
    state.SetIterationTime(ms / 1000.0);
  }
}
void MainWindowFirstFrameNewProcess(benchmark::State& state) { processFrames(state, "fresh"); }
void MainWindowAppFirstOpening(benchmark::State& state) { processFrames(state, "preloaded"); }
BENCHMARK(MainWindowFirstFrameNewProcess)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(MainWindowAppFirstOpening)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void ListLargestFolder(benchmark::State& state) {
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"ls", "-f", folder.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ls", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
      state.SkipWithError("ls could not be started");
      return;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
  }
}
BENCHMARK(ListLargestFolder)->Iterations(20)->Unit(benchmark::kMillisecond);

// --open: one opening in this new process, its figures on standard output.
int openOnce(int argc, char** argv, const std::string& kind) {
  brevanto::ScreenRenderer::prepareOffscreen();
  QGuiApplication app(argc, argv);
  brevanto::ViewContext view;
  view.reduceMotion = true;
  QQmlEngine engine;
  brevanto::ShellContext shell(view);
  shell.install(engine);
  std::unique_ptr<brevanto::MainWindowPreload> early;
  if (kind == "preloaded") early = preload(engine);
  const auto steps = open(engine);
  if (!steps) return 1;
  std::printf("%.2f load %.2f create %.2f draw %.2f\n", steps->total, steps->load, steps->create,
              steps->draw);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--open") == 0) return openOnce(argc, argv, argv[2]);
  self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::unique_ptr<bench::Scratch> scratch;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--folder") == 0) folder = argv[i + 1];
  if (folder.empty()) {
    scratch = std::make_unique<bench::Scratch>("brevanto-main-window");
    folder = scratch->file("Largest");
    mkdir(folder.c_str(), 0700);
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = folder + "/file-" + std::to_string(i);
      const int fd = open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
      if (fd >= 0) close(fd);
    }
  }
  brevanto::ScreenRenderer::prepareOffscreen();
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
