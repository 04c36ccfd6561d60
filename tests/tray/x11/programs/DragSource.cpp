// Another program on the desktop that starts a drag: a plain window at the given place whose
// first press starts a drag of the given files (file:// addresses) or, with --text, of plain
// text. Prints "ready" once its window is on screen and "drag ended: <action>" when the drag
// is over (1: copied, 0: refused). It runs on until it is ended: the drop's target asks
// for the data after the drag is over, as it would of any program.
//   tray_drag_source [--text] X Y [FILE...]
#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QRasterWindow>
#include <QUrl>
#include <cstdio>

namespace {

class Source : public QRasterWindow {
 public:
  Source(QStringList files, bool text) : files_(std::move(files)), text_(text) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(QRect(0, 0, width(), height()), QColor(200, 80, 80));
  }
  void exposeEvent(QExposeEvent* event) override {
    QRasterWindow::exposeEvent(event);
    if (isExposed() && !told_) {
      told_ = true;
      std::printf("ready\n");
      std::fflush(stdout);
    }
  }
  void mousePressEvent(QMouseEvent*) override {
    if (started_) return;
    started_ = true;
    auto* data = new QMimeData;
    if (text_) {
      data->setText(QStringLiteral("just some words"));
    } else {
      QList<QUrl> urls;
      for (const auto& file : files_) urls << QUrl::fromLocalFile(file);
      data->setUrls(urls);
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const Qt::DropAction done = drag->exec(Qt::CopyAction);
    std::printf("drag ended: %d\n", static_cast<int>(done));
    std::fflush(stdout);
  }

 private:
  QStringList files_;
  bool text_;
  bool told_ = false;
  bool started_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QStringList args = app.arguments();
  args.removeFirst();
  const bool text = args.removeAll(QStringLiteral("--text")) > 0;
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: tray_drag_source [--text] X Y [FILE...]\n");
    return 2;
  }
  const int x = args.takeFirst().toInt(), y = args.takeFirst().toInt();
  Source window(args, text);
  window.setFlags(Qt::FramelessWindowHint);
  window.setGeometry(x, y, 200, 160);
  window.setTitle(QStringLiteral("drag source"));
  window.show();
  return app.exec();
}
