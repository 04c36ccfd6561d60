/*
 * Supplies QML with the offload sheet and the bring-back panel, and draws the icon that marks an
 * offloaded app. The sheet's model is fixed at construction and its two buttons run callbacks
 * given by the presenter. The panel instead reads the centre afresh on every view() and is redrawn
 * when its owner calls refresh(). The icon is drawn separately, from the app's menu entry to PNG
 * bytes in memory.
 */
#include "Brevanto/apps/AppsAdapters.h"

#include <QBuffer>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include "Brevanto/apps/AppsCenter.h"
#include "Brevanto/apps/BringBackModel.h"
#include "DriveCore/platform/Places.h"
#include "DriveCore/space/DesktopEntries.h"
#include "DriveCore/space/DiskMapper.h"

namespace brevanto {

OffloadSheetAdapter::OffloadSheetAdapter(OffloadSheetModel model, std::function<void()> close, std::function<void()> go,
                                         QObject* parent)
    : QObject(parent), model_(std::move(model)), close_(std::move(close)), go_(std::move(go)) {}

QVariantMap OffloadSheetAdapter::view() const {
  QVariantList notes;
  for (const auto& note : model_.notes)
    notes.append(QVariantMap{{"symbol", QString::fromStdString(note.symbol)}, {"text", QString::fromStdString(note.text)}});
  return {{"title", QString::fromStdString(model_.title)},
          {"sentence", QString::fromStdString(model_.sentence)},
          {"notes", notes},
          {"cancel", QString::fromStdString(model_.cancel)},
          {"confirm", QString::fromStdString(model_.confirm)}};
}

void OffloadSheetAdapter::cancel() {
  if (close_) close_();
}

// Closes the sheet before starting, so the presenter's flag is already cleared when the offload
// begins.
void OffloadSheetAdapter::confirm() {
  if (close_) close_();
  if (go_) go_();
}

BringBackAdapter::BringBackAdapter(std::shared_ptr<AppsCenter> center, QObject* parent)
    : QObject(parent), center_(std::move(center)) {}

QVariantMap BringBackAdapter::view() const {
  const BringBackModel model = BringBackModel::of(*center_);
  QString icon;
  const QString badge = QString::fromStdString(model.appPath + "/" + drive::AppOffloader::kIconFile);
  if (model.hasApp && QFileInfo::exists(badge)) icon = QUrl::fromLocalFile(badge).toString();
  const QString name = QString::fromStdString(center_->returning() ? center_->returning()->name : std::string());
  return {{"hasApp", model.hasApp},
          {"initial", name.isEmpty() ? QString() : name.left(1).toUpper()},
          {"icon", icon},
          {"title", QString::fromStdString(model.title)},
          {"failed", model.failed},
          {"problem", QString::fromStdString(model.problem)},
          {"value", model.value},
          {"total", model.total},
          {"byteLine", QString::fromStdString(model.byteLine)},
          {"button", QString::fromStdString(model.button)}};
}

void BringBackAdapter::dismiss() { center_->dismissBringBack(); }

std::optional<drive::Bytes> badgedIcon(const std::string& app) {
  const auto entries = drive::appEntries(drive::DiskMapper::standardDesktopEntryFolders(),
                                         {drive::Places::fromEnvironment().appsFolder().string()});
  const drive::AppEntry* entry = drive::entryFor(entries, app);
  if (!entry || entry->icon.empty()) return std::nullopt;
  const QString name = QString::fromStdString(entry->icon);
  // A desktop entry may give its icon as an absolute path or as a name to look up in the icon
  // theme.
  const QIcon icon = name.startsWith('/') ? QIcon(name) : QIcon::fromTheme(name);
  if (icon.isNull()) return std::nullopt;

  // Drawn with the origin at the top left: the disc sits in the lower right corner.
  QImage image(512, 512, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined pixels, so it must be cleared before anything is blended over it.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  icon.paint(&painter, QRect(0, 0, 512, 512));
  // 512 - 18 - 176 is 318, the same as the left edge, so the disc ends at 494 both ways and leaves
  // an 18 pixel margin on the right and at the bottom.
  const QRectF disc(318, 512 - 18 - 176, 176, 176);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawEllipse(disc);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.12), 4));
  // A pen is centred on its outline, so moving a 4 pixel ring in by 2 keeps it wholly inside the
  // white disc.
  painter.drawEllipse(disc.adjusted(2, 2, -2, -2));
  // A cloud of three lobes on a flat base, about 92 points wide, in the accent colour.
  const QPointF centre = disc.center();
  // With the centre at (406, 406), the outer lobes and the base all end at y = 434, which makes
  // the flat bottom, and the shape runs from x = 362 to 452. The middle lobe rises highest, to y =
  // 368.
  QPainterPath cloud;
  cloud.addEllipse(QPointF(centre.x() - 22, centre.y() + 6), 22, 22);
  cloud.addEllipse(QPointF(centre.x() + 6, centre.y() - 8), 30, 30);
  cloud.addEllipse(QPointF(centre.x() + 28, centre.y() + 10), 18, 18);
  cloud.addRoundedRect(QRectF(centre.x() - 44, centre.y() + 6, 90, 22), 11, 11);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgbF(0.333, 0.322, 0.933));
  // The pieces overlap, and a path's default odd-even fill would leave holes there; simplified()
  // merges them into one outline first.
  painter.drawPath(cloud.simplified());
  // Drawing has to be finished before the image is read for saving.
  painter.end();

  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return std::nullopt;
  return drive::Bytes(png.begin(), png.end());
}

}  // namespace brevanto
