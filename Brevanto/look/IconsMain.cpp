// Draws the app's icons into an icon theme's folder, at build time:
//   brevanto-icons FOLDER SIZE...
// writes FOLDER/<n>x<n>/apps/com.orvane.drive.png for each size n, the scalable icon, the
// symbolic one and the tray's symbolic one (see AppIcon.h).
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <cstdio>

#include "Brevanto/look/AppIcon.h"

namespace {

bool write(const QString& folder, const QString& name, const QString& text) {
  QDir().mkpath(folder);
  QFile file(folder + "/" + name);
  return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 2) {
    std::fputs("usage: brevanto-icons FOLDER SIZE...\n", stderr);
    return 2;
  }
  using namespace brevanto;
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const QString name = AppIcon::kName;
  if (!write(folder + "/scalable/apps", name + ".svg", AppIcon::svg()) ||
      !write(folder + "/symbolic/apps", QString(AppIcon::kSymbolicName) + ".svg",
             AppIcon::symbolicSvg()) ||
      !write(folder + "/scalable/status", QString(AppIcon::kTrayName) + ".svg",
             AppIcon::traySymbolicSvg()))
    return 1;
  for (int i = 2; i < argc; ++i) {
    const int size = QString::fromLocal8Bit(argv[i]).toInt();
    if (size <= 0) return 2;
    const QString sized = folder + QString("/%1x%1/apps").arg(size);
    QDir().mkpath(sized);
    if (!AppIcon::image(size).save(sized + "/" + name + ".png")) return 1;
  }
  return 0;
}
