// The main window's first frame over a drive of 100,000 files, beside `ls -f` of the drive's
// largest folder (all 100,000 files in one folder). The window reads the engine's status, never
// the files, so its frame should not grow with them. Goal: first frame <= 1.0x the listing.
// Three openings: with nothing made ahead (a new engine compiles the views), the app's first
// opening (the views compiled while the tray started), and a later opening.
//
// bench_main_window [--folder <dir>]: with a folder (for example the largest folder of a
// mounted drive) the listing runs there; without one, a plain folder of 100,000 empty files is
// made in a scratch folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "Brevanto/home/HomeAdapter.h"
#include "Brevanto/mainwindow/MainWindowAdapter.h"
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

// From making the window's models to its first frame.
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
    std::unique_ptr<QQmlComponent> preload;
    if (freshEngine) {
      own = std::make_unique<QQmlEngine>();
      ownShell = std::make_unique<brevanto::ShellContext>(view);
      ownShell->install(*own);
    }
    if (opening == Opening::preloaded) {
      // Made before the click, as the app's start does it; not counted.
      preload = std::make_unique<QQmlComponent>(own.get(), QUrl(QStringLiteral("qrc:/qml/MainWindow.qml")),
                                                QQmlComponent::Asynchronous);
      while (preload->isLoading()) QCoreApplication::processEvents();
    }
    // From making the window's models to its first frame; tearing it down is not counted.
    const auto start = std::chrono::steady_clock::now();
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
    QQmlEngine& engine = freshEngine ? *own : *shared;
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/MainWindow.qml")));
    std::unique_ptr<QObject> object(
        component.createWithInitialProperties({{"model", QVariant::fromValue<QObject*>(&adapter)}}));
    auto* item = qobject_cast<QQuickItem*>(object.get());
    if (item == nullptr) {
      state.SkipWithError("the main window could not be made");
      return;
    }
    QQuickWindow window;
    item->setParentItem(window.contentItem());
    item->setSize(QSizeF(1100, 690));
    window.resize(1100, 690);
    window.show();
    QImage frame = window.grabWindow();
    benchmark::DoNotOptimize(frame.constBits());
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    item->setParentItem(nullptr);
  }
}
void MainWindowFirstFrame(benchmark::State& state) { frames(state, Opening::fresh); }
void MainWindowPreloadedFirstFrame(benchmark::State& state) { frames(state, Opening::preloaded); }
void MainWindowReopenedFrame(benchmark::State& state) { frames(state, Opening::later); }
BENCHMARK(MainWindowFirstFrame)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MainWindowPreloadedFirstFrame)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MainWindowReopenedFrame)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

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

}  // namespace

int main(int argc, char** argv) {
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
