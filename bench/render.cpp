// The menu-bar cloud's cost per animation frame (the animator's tick, the icon drawn and
// coloured for the panel, at 1 and 2 pixels per point) and the menu-icons picture drawn
// offscreen as a render run draws it. Goal: a frame well under 1 ms.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>

#include "Brevanto/look/MenuIcon.h"
#include "Brevanto/shell/MenuIconAnimator.h"
#include "Brevanto/shell/ScreenRenderer.h"
#include "DriveCore/engine/DriveStatus.h"
#include "DriveCore/platform/Clock.h"

namespace {

void AnimationFrame(benchmark::State& state) {
  const double scale = static_cast<double>(state.range(0));
  const auto clock = drive::Clock::system();
  brevanto::MenuIconAnimator animator(*clock);
  drive::DriveStatus status;
  status.pending = 12;
  status.uploading.push_back({1, "a", 100, 40});
  animator.update(status);
  for (auto _ : state) {
    animator.tick();
    QImage image = brevanto::MenuIcon::colouredTemplate(
        brevanto::MenuIcon::image(animator.look(), false, true, scale), true);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(AnimationFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void FinishFrameTinted(benchmark::State& state) {
  double life = 0;
  for (auto _ : state) {
    QImage image = brevanto::MenuIcon::image(brevanto::MenuIconLook::done(life), true, true, 2);
    benchmark::DoNotOptimize(image.constBits());
    life = life >= 1 ? 0 : life + 0.01;
  }
}
BENCHMARK(FinishFrameTinted)->Unit(benchmark::kMicrosecond);

void MenuIconsShot(benchmark::State& state) {
  brevanto::ViewContext context;
  context.commandRun = true;
  for (auto _ : state) {
    QImage image =
        brevanto::ScreenRenderer::draw(QStringLiteral("MenuIcons.qml"), {}, context, std::nullopt);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(MenuIconsShot)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  brevanto::ScreenRenderer::prepareOffscreen();
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
