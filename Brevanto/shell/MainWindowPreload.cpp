#include "Brevanto/shell/MainWindowPreload.h"

#include <malloc.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <algorithm>

#include "Brevanto/home/HomeShots.h"
#include "Brevanto/look/LookItems.h"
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

  // The first drawing of a window in a process sets up what every later one reuses (the views'
  // types, text layout, the painted items' code and memory): done once here over the sample
  // window of the shots, on a window that is never shown, then dropped.
  const auto sample = home::homeShot("main-idle");
  if (!sample) return;
  std::unique_ptr<QObject> object(views.createWithInitialProperties(sample->properties));
  auto* item = qobject_cast<QQuickItem*>(object.get());
  if (item == nullptr) return;
  const QSizeF size(item->implicitWidth(), item->implicitHeight());
  keepPicturesInHeap(size);
  QQuickWindow window;
  item->setParentItem(window.contentItem());
  item->setSize(size);
  window.resize(size.toSize());
  window.grabWindow();
  item->setParentItem(nullptr);
}

void MainWindowPreload::keepPicturesInHeap(QSizeF window) {
  // The frame's biggest pictures (the sky, the window's own) are about the window's size in
  // pixels. glibc maps such blocks afresh for every allocation, each page faulting in, until one
  // is freed; then it raises its thresholds to that size (twice that for giving memory back).
  // Setting them first keeps the click's pictures on the pages the unseen drawing leaves.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double ratio = screen != nullptr ? screen->devicePixelRatio() : 1.0;
  constexpr double kMiB = 1 << 20;
  const double picture = window.width() * ratio * window.height() * ratio * 4;
  const int threshold = static_cast<int>(std::clamp(picture + kMiB, 4 * kMiB, 32 * kMiB));
  mallopt(M_MMAP_THRESHOLD, threshold);
  mallopt(M_TRIM_THRESHOLD, 2 * threshold);
}

}  // namespace brevanto
