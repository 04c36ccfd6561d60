#include "Brevanto/shell/MainWindowPreload.h"

#include <malloc.h>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QString>
#include <QTimer>
#include <algorithm>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include "Brevanto/home/HomeAdapter.h"
#include "Brevanto/look/LookItems.h"
#include "Brevanto/mainwindow/MainWindowAdapter.h"
#include "Brevanto/mainwindow/MainWindowModel.h"

namespace brevanto {

MainWindowPreload::MainWindowPreload(QQmlEngine& engine)
    : views_(std::make_unique<QQmlComponent>(
          &engine, QUrl(QStringLiteral("qrc:/qml/MainWindow.qml")), QQmlComponent::Asynchronous)) {
  const auto warm = [this] {
    if (started_ || views_->isLoading()) return;
    started_ = true;
    findIcons();
    QTimer::singleShot(0, views_.get(), [this] {
      readyFonts();
      QTimer::singleShot(0, views_.get(), [this] {
        drawOnce(*views_);
        warmed_ = true;
      });
    });
  };
  // The compile ends on a later turn of the event loop; the warming follows it there, never
  // inside the caller's start.
  QObject::connect(views_.get(), &QQmlComponent::statusChanged, views_.get(), warm,
                   Qt::QueuedConnection);
  if (!views_->isLoading()) QMetaObject::invokeMethod(views_.get(), warm, Qt::QueuedConnection);
}

MainWindowPreload::~MainWindowPreload() = default;

bool MainWindowPreload::done() const { return warmed_; }

void MainWindowPreload::findIcons() {
  static bool done = false;
  if (done) return;
  done = true;
  // A symbol's first drawing looked for its icon file through the whole icon theme, loaded the
  // image reader's formats and decoded the file.
  for (const auto& section : mainwindow::sections())
    look::SymbolIconItem::icon(QString::fromLatin1(section.symbol));
  for (const char* symbol : {"magnifyingglass", "folder", "chevron.right", "checkmark.circle.fill",
                             "arrow.up", "wifi.slash", "person.crop.circle.badge.exclamationmark"})
    look::SymbolIconItem::icon(QString::fromLatin1(symbol));
}

void MainWindowPreload::readyFonts() {
  static bool done = false;
  if (done) return;
  done = true;

  // The window's text styles (pixel size, weight): the first text of each loaded its font and
  // rasterised its glyphs in the first frame.
  static constexpr struct {
    int pixels;
    QFont::Weight weight;
  } styles[] = {{11, QFont::Normal}, {12, QFont::Normal},   {13, QFont::Normal},
                {13, QFont::Medium}, {13, QFont::DemiBold}, {14, QFont::Normal},
                {17, QFont::Normal}, {22, QFont::Bold},     {34, QFont::DemiBold},
                {76, QFont::Bold}};
  QImage canvas(96, 96, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  QPainter painter(&canvas);
  for (const auto& style : styles) {
    QFont font;
    font.setPixelSize(style.pixels);
    font.setWeight(style.weight);
    painter.setFont(font);
    painter.drawText(0, 80,
                     QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                    "0123456789.,:;!?()%\u2026-"));
  }
}

void MainWindowPreload::drawOnce(QQmlComponent& views) {
  static bool done = false;
  if (done || views.status() != QQmlComponent::Ready) return;
  done = true;

  // The frame's biggest pictures (the sky, the window's own) are about the window's size in
  // pixels. glibc maps such blocks afresh for every allocation, each page faulting in, until one
  // is freed; then it raises its thresholds to that size (twice that for giving memory back).
  // Setting them now keeps the click's pictures on the pages the drawing below leaves.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double ratio = screen != nullptr ? screen->devicePixelRatio() : 1.0;
  constexpr int kMiB = 1 << 20;
  const double picture = 1100 * ratio * 690 * ratio * 4;
  const int threshold = static_cast<int>(std::clamp(picture + kMiB, 4.0 * kMiB, 32.0 * kMiB));
  mallopt(M_MMAP_THRESHOLD, threshold);
  mallopt(M_TRIM_THRESHOLD, 2 * threshold);

  // The first drawing of a window in a process set up what every later one reuses (the views'
  // types, text layout, the painted items' code and memory): done once here on a window that
  // is never shown, over figures of no one's drive, then dropped.
  home::HomeAdapter::Links links;
  links.facts = [] {
    home::HomeFacts facts;
    facts.hasDrive = true;
    facts.signedIn = true;
    facts.status.itemCount = 1'000;
    facts.status.usedBytes = 4'000'000'000;
    facts.status.quotaBytes = 1'000'000'000'000;
    return facts;
  };
  home::HomeAdapter home(links);
  mainwindow::MainWindowFacts facts;
  facts.hasDrive = true;
  facts.signedIn = true;
  mainwindow::MainWindowAdapter adapter(
      mainwindow::MainWindowModel(mainwindow::Section::home, {}), [facts] { return facts; },
      &home);
  std::unique_ptr<QObject> object(
      views.createWithInitialProperties({{"model", QVariant::fromValue<QObject*>(&adapter)}}));
  auto* item = qobject_cast<QQuickItem*>(object.get());
  if (item == nullptr) return;
  QQuickWindow window;
  item->setParentItem(window.contentItem());
  item->setSize(QSizeF(1100, 690));
  window.resize(1100, 690);
  window.grabWindow();
  item->setParentItem(nullptr);
}

}  // namespace brevanto
