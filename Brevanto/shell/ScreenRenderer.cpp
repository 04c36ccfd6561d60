#include "Brevanto/shell/ScreenRenderer.h"

#include <syslog.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSaveFile>
#include <cmath>
#include <memory>

#include "Brevanto/look/LookItems.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/shell/RenderOptions.h"
#include "Brevanto/shell/ShellContext.h"
#include "Brevanto/shell/Theme.h"

namespace brevanto {

namespace {

QColor colourOf(const char* name, bool dark) {
  const ThemeColour c = *Theme::colour(name, dark);
  return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green),
                          static_cast<float>(c.blue), static_cast<float>(c.alpha));
}

void logFailure(const char* what) {
  openlog("com.orvane.drive", LOG_PID, LOG_USER);
  syslog(LOG_ERR, "render: %s", what);
}

}  // namespace

void ScreenRenderer::prepareOffscreen() {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

QImage ScreenRenderer::draw(const QString& view, const QVariantMap& properties,
                            const ViewContext& context, std::optional<double> scale) {
  // The content is scaled by an item below, at a pixel ratio of 1: painted pieces made now
  // paint that many pixels per point. The app's own windows paint at their pixel ratio again.
  look::setPaintScale(scale.value_or(1));
  struct AppScaleAfter {
    ~AppScaleAfter() { look::setPaintScale(1); }
  } appScaleAfter;
  QQmlEngine engine;
  ShellContext shell(context);
  shell.install(engine);
  QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/") + view));
  if (!component.isReady()) {
    // The view's own complaint names only files of the app's resources.
    logFailure(("the view could not be made: " + component.errorString().toStdString()).c_str());
    return {};
  }
  std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
  auto* item = qobject_cast<QQuickItem*>(object.get());
  if (item == nullptr) {
    logFailure("the view could not be made");
    return {};
  }
  QQuickWindow window;
  window.setFlags(Qt::FramelessWindowHint);
  window.setColor(colourOf("windowBackground", context.dark));
  // The content is laid out at its size in points and scaled as a whole, so the picture
  // carries exactly `factor` pixels per point.
  auto* frame = new QQuickItem(window.contentItem());
  frame->setTransformOrigin(QQuickItem::TopLeft);
  item->setParentItem(frame);

  // Text that wraps knows its height only once its layout ran at the final width, so the
  // view is drawn again at its settled size (a few passes at most).
  double factor = 1;
  std::pair<int, int> pixels{1, 1};
  QImage image;
  // A layout nested in a fixed-size view may settle only at the second frame, so every view
  // is drawn at least twice.
  for (int pass = 0; pass < 4; ++pass) {
    const double w = std::max(1.0, std::ceil(item->implicitWidth()));
    const double h = std::max(1.0, std::ceil(item->implicitHeight()));
    if (pass > 1 && QSizeF(w, h) == item->size()) break;
    factor = 1;
    pixels = {static_cast<int>(w), static_cast<int>(h)};
    if (scale) {
      if (auto scaled = RenderOptions::pixelSize(w, h, *scale)) {
        factor = *scale;
        pixels = *scaled;
      }
    }
    frame->setScale(factor);
    item->setSize(QSizeF(w, h));
    window.resize(pixels.first, pixels.second);
    window.show();
    image = window.grabWindow();
  }
  window.hide();
  item->setParentItem(nullptr);
  if (image.isNull()) return image;
  image.setDevicePixelRatio(1);
  if (image.size() != QSize(pixels.first, pixels.second))
    image = image.copy(0, 0, pixels.first, pixels.second);
  // Marks the pixels per point in the file, so viewers show it at its size in points.
  const int dotsPerMeter = static_cast<int>(std::lround(72.0 / 0.0254 * factor));
  image.setDotsPerMeterX(dotsPerMeter);
  image.setDotsPerMeterY(dotsPerMeter);
  return image;
}

bool ScreenRenderer::writeSnapshot(const QString& view, const QVariantMap& properties,
                                   const ViewContext& context, std::optional<double> scale,
                                   const std::string& path) {
  const QImage image = draw(view, properties, context, scale);
  if (image.isNull()) {
    logFailure("nothing was drawn");
    return false;
  }
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
    // No path in the log: it may name the user's files.
    logFailure("the picture could not be written");
    return false;
  }
  return true;
}

bool ScreenRenderer::renderShot(const std::string& name, const std::string& path,
                                const std::vector<std::string>& arguments,
                                const PanelFacts& panel) {
  const RenderOptions options = RenderOptions::from(arguments);
  PanelFacts facts = panel;
  facts.query = options.query;
  facts.only = options.only;
  const Shot shot = ShotTable::build(name, facts);
  ViewContext context;
  context.dark = options.dark.value_or(systemLooksDark());
  context.commandRun = true;
  context.sample = shot.sample;
  const bool written = writeSnapshot(shot.view, shot.properties, context, options.scale, path);
  printLine("rendered " + name);
  return written;
}

}  // namespace brevanto
