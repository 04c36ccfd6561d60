// The activity page over 100,000 events beside a plain Qt ListView of the same rows, both
// drawn offscreen by the software scene graph as the app draws them: the first frame (the
// timeline built from the sources, the view made and drawn) and one scroll frame (the list
// moved by a screenful and drawn again). Goals: first frame at most 1.5 times the plain list's,
// scroll frames under 16 ms.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QStringListModel>
#include <memory>

#include "Brevanto/activity/ActivityAdapter.h"
#include "Brevanto/shell/ScreenRenderer.h"
#include "Brevanto/shell/ShellContext.h"

namespace {

using namespace std::chrono;
constexpr int kEvents = 100'000;

// One finished upload every 10 minutes back from now: a timeline of about 700 days.
std::vector<brevanto::UploadLog::Burst> bursts() {
  std::vector<brevanto::UploadLog::Burst> made;
  const auto now = system_clock::now();
  for (int i = kEvents; i > 0; --i) {
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    made.push_back({id, now - minutes(10) * i, 1 + i % 40, static_cast<std::uint64_t>(i) * 1000});
  }
  return made;
}

const std::vector<brevanto::UploadLog::Burst>& theBursts() {
  static const auto made = bursts();
  return made;
}

// One engine for the run, as the app has: its views' components are compiled once.
QQmlEngine& sharedEngine() {
  static QQmlEngine* engine = [] {
    auto* made = new QQmlEngine;
    brevanto::ViewContext view;
    view.commandRun = true;
    auto* context = new brevanto::ShellContext(view, made);
    context->install(*made);
    return made;
  }();
  return *engine;
}

struct Scene {
  QQmlEngine& engine = sharedEngine();
  std::unique_ptr<QObject> model;
  std::unique_ptr<QQuickView> view;

  QQuickItem* list() {
    return view->rootObject()->objectName() == "timeline"
               ? view->rootObject()
               : view->rootObject()->findChild<QQuickItem*>(QStringLiteral("timeline"));
  }
  void draw() { benchmark::DoNotOptimize(view->grabWindow().constBits()); }
};

std::unique_ptr<Scene> activityScene() {
  auto scene = std::make_unique<Scene>();
  brevanto::ActivityPage::Links links;
  links.bursts = [] { return theBursts(); };
  links.home = "/home/ann";
  scene->model = std::make_unique<brevanto::ActivityAdapter>(
      std::make_unique<brevanto::ActivityPage>(std::move(links)));
  scene->view = std::make_unique<QQuickView>(&scene->engine, nullptr);
  scene->view->setInitialProperties({{"model", QVariant::fromValue(scene->model.get())}});
  scene->view->setResizeMode(QQuickView::SizeRootObjectToView);
  scene->view->resize(860, 690);
  scene->view->setSource(QUrl(QStringLiteral("qrc:/qml/ActivityView.qml")));
  return scene;
}

// The same rows' texts in a string list under a ListView of two-line rows.
std::unique_ptr<Scene> plainScene() {
  auto scene = std::make_unique<Scene>();
  brevanto::ActivityInputs inputs;
  inputs.bursts = &theBursts();
  inputs.now = system_clock::now();
  const auto events = brevanto::activityEvents(inputs);
  QStringList rows;
  rows.reserve(static_cast<qsizetype>(events.size()));
  for (const auto& event : events)
    rows.append(QString::fromStdString(event.title + "\n" + event.detail));
  scene->model = std::make_unique<QStringListModel>(rows);
  scene->view = std::make_unique<QQuickView>(&scene->engine, nullptr);
  scene->view->setInitialProperties({{"rows", QVariant::fromValue(scene->model.get())}});
  scene->view->setResizeMode(QQuickView::SizeRootObjectToView);
  scene->view->resize(860, 690);
  scene->view->setSource(QUrl(QStringLiteral("qrc:/bench/PlainList.qml")));
  return scene;
}

void FirstFrame(benchmark::State& state) {
  const bool plain = state.range(0) == 1;
  theBursts();
  // The views' components compiled before the first timed frame.
  (plain ? plainScene() : activityScene())->draw();
  for (auto _ : state) {
    auto scene = plain ? plainScene() : activityScene();
    scene->draw();
    state.PauseTiming();
    scene.reset();
    state.ResumeTiming();
  }
  state.SetLabel(plain ? "plain ListView" : "activity page");
}
BENCHMARK(FirstFrame)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

void ScrollFrame(benchmark::State& state) {
  const bool plain = state.range(0) == 1;
  auto scene = plain ? plainScene() : activityScene();
  scene->draw();
  QQuickItem* list = scene->list();
  double y = 0;
  for (auto _ : state) {
    y += 600;
    if (y > list->property("contentHeight").toDouble() - 700) y = 0;
    list->setProperty("contentY", y);
    scene->draw();
  }
  state.SetLabel(plain ? "plain ListView" : "activity page");
}
BENCHMARK(ScrollFrame)->Arg(0)->Arg(1)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  brevanto::ScreenRenderer::prepareOffscreen();
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
