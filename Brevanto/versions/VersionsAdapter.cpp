/*
 * Presents a VersionsModel to QML as one map, rebuilt on each read, and passes the view's choices
 * back to the model. The constructor wraps the model's change callback to emit `changed`, which
 * tells the view to read again. appLinks supplies the model's outside services: queued calls to
 * the context's thread, pool threads, and pictures stored with an image provider and named by URL.
 * That provider is shared between threads, so its map is used only under its lock.
 */
#include "Brevanto/versions/VersionsAdapter.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPointer>
#include <QQmlEngine>
#include <QScreen>
#include <QThreadPool>

#include "Brevanto/activity/ActivityAdapter.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/search/SearchPanel.h"
#include "Brevanto/versions/DocumentPicture.h"

namespace brevanto {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// A path without a slash comes back whole; one ending in a slash gives an empty name.
std::string lastComponent(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr const char* kFooter =
    "Kept for 30 days in Recently Deleted, at most one an hour for a file.";
constexpr const char* kLongFooter =
    "No earlier versions yet. One is kept when you save over this file. Kept for 30 days in "
    "Recently Deleted, at most one an hour for a file.";

}  // namespace

// Each picture gets a new number and so a new URL, which keeps QML's image cache from answering
// with an earlier one.
QString VersionsPictures::keep(const QImage& image) {
  std::lock_guard<std::mutex> hold(lock_);
  const QString id = QString::number(++next_);
  images_[id] = image;
  // Only the latest few are ever on screen.
  while (images_.size() > 8) images_.erase(images_.begin());
  return QStringLiteral("image://versions/") + id;
}

// An unknown or dropped id gives a null image. The requested size is ignored: pictures were scaled
// before they were kept.
QImage VersionsPictures::requestImage(const QString& id, QSize* size, const QSize&) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = images_.find(id);
  if (found == images_.end()) return {};
  if (size != nullptr) *size = found->second.size();
  return found->second;
}

// One provider for each engine, made on first use. The engine owns it once added, so the reference
// is good only while the engine lives.
VersionsPictures& VersionsPictures::of(QQmlEngine& engine) {
  auto* provider = dynamic_cast<VersionsPictures*>(engine.imageProvider(QStringLiteral("versions")));
  if (provider == nullptr) {
    provider = new VersionsPictures;
    engine.addImageProvider(QStringLiteral("versions"), provider);
  }
  return *provider;
}

VersionsAdapter::VersionsAdapter(
    const std::function<std::shared_ptr<VersionsModel>(VersionsModel::Links)>& make,
    VersionsModel::Links links, std::function<void()> close, QObject* parent)
    : QObject(parent), close_(std::move(close)) {
  // The window draws the activity page's symbols.
  ActivityAdapter::registerTypes();
  // The model can outlive this adapter while a task of it finishes: it then tells no one.
  auto told = links.changed;
  // Must be in place before the links move into the model. The earlier callback is copied and runs
  // ahead of the signal; once the adapter is gone, neither happens.
  links.changed = [self = QPointer<VersionsAdapter>(this), told] {
    if (!self) return;
    if (told) told();
    emit self->changed();
  };
  model_ = make(std::move(links));
}

// A row without a version is the file as it is now, hence "Now" and a fixed tag. A version too has
// an empty tag when the model gives no age for it.
QVariantMap VersionsAdapter::view() const {
  const VersionsModel& m = *model_;
  QVariantList rows;
  for (const VersionsModel::Row& row : m.rows()) {
    const auto ago = m.agoText(row);
    rows.append(QVariantMap{{"id", text(row.id)},
                            {"title", row.version ? text(m.whenText(row.saved)) : QStringLiteral("Now")},
                            {"size", text(byteCountText(row.size))},
                            {"now", !row.version.has_value()},
                            {"on", row.id == m.chosen()},
                            {"tag", row.version ? (ago ? text(*ago) : QString()) : QStringLiteral("As it is now")}});
  }
  // The order decides: a reason for having nothing wins over a chosen row, and "empty" means
  // loaded with no row chosen. "waiting" is what remains before loading ends.
  QString state = QStringLiteral("waiting");
  if (m.nothing())
    state = QStringLiteral("nothing");
  else if (m.chosenRow() != nullptr)
    state = QStringLiteral("chosen");
  else if (m.loaded())
    state = QStringLiteral("empty");
  const VersionsModel::Row* chosen = m.chosenRow();
  QVariantMap chosenMap;
  if (chosen != nullptr) {
    const auto ago = m.agoText(*chosen);
    chosenMap = {{"title", chosen->version ? text(m.whenText(chosen->saved)) : QStringLiteral("Now")},
                 {"size", text(byteCountText(chosen->size))},
                 {"now", !chosen->version.has_value()},
                 {"tag", chosen->version ? (ago ? text(*ago) : QString()) : QStringLiteral("As it is now")},
                 {"id", text(chosen->id)}};
  }
  // Optional texts become empty strings, so the view tests for "" rather than null. The long
  // footer appears only when there are rows but none of them earlier.
  return {{"name", text(lastComponent(m.file()))},
          {"rows", rows},
          {"state", state},
          {"nothing", text(m.nothing().value_or(""))},
          {"chosen", chosenMap},
          {"picture", text(m.picture().value_or(""))},
          {"looking", m.looking()},
          {"busy", m.busy()},
          {"problem", text(m.problem().value_or(""))},
          {"said", text(m.said().value_or(""))},
          {"sample", m.isSample()},
          {"footer", QString::fromLatin1(m.hasEarlier() || m.rows().empty() ? kFooter : kLongFooter)}};
}

void VersionsAdapter::choose(const QString& id) {
  for (const VersionsModel::Row& row : model_->rows())
    if (text(row.id) == id) {
      // The copy stays valid whatever choose does to the model's rows. An id that matches no row
      // changes nothing.
      const VersionsModel::Row chosen = row;
      model_->choose(chosen);
      return;
    }
}

void VersionsAdapter::open() {
  const VersionsModel::Row* row = model_->chosenRow();
  if (model_->isSample() || row == nullptr) return;
  // A version opens from its own stored path, the current row from the file itself.
  search::openInDesktop(row->version ? row->version->url : model_->file());
}

void VersionsAdapter::close() {
  if (close_) close_();
}

VersionsModel::Links VersionsAdapter::appLinks(QQmlEngine& engine, QObject* context) {
  VersionsModel::Links links;
  // A task posted after the context is gone is dropped; otherwise it is queued to run on the
  // context's thread.
  QPointer<QObject> target = context;
  links.post = [target](VersionsModel::Task task) {
    if (target) QMetaObject::invokeMethod(target, std::move(task), Qt::QueuedConnection);
  };
  links.background = [](VersionsModel::Task task) {
    QThreadPool::globalInstance()->start(std::move(task));
  };
  // The picture and icon links keep this bare pointer, so they may run only while the engine
  // exists.
  VersionsPictures* pictures = &VersionsPictures::of(engine);
  QScreen* screen = QGuiApplication::primaryScreen();
  // Read once here and copied into the links, so background work does not touch the screen object.
  // Without a screen, 2 is assumed.
  const double scale = screen != nullptr ? screen->devicePixelRatio() : 2.0;
  links.picture = [pictures, scale](const std::string& path) -> std::optional<std::string> {
    const QSize bound(static_cast<int>(440 * scale), static_cast<int>(330 * scale));
    QImageReader reader(QString::fromStdString(path));
    reader.setAutoTransform(true);
    // Files Qt cannot decode get a second chance as documents before the answer is none.
    if (!reader.canRead()) {
      const std::optional<QImage> page = documentPicture(path, bound);
      if (!page) return std::nullopt;
      return pictures->keep(*page).toStdString();
    }
    const QSize size = reader.size();
    // Scaling inside the reader avoids holding a full-size image. Small pictures are enlarged too:
    // at scale 2, 100 by 100 becomes 660 by 660. A format that reports no size is read as it is.
    if (size.isValid()) reader.setScaledSize(size.scaled(bound, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return pictures->keep(image).toStdString();
  };
  // Where the desktop names no icon theme, the type icons come from Adwaita.
  if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QStringLiteral("hicolor"))
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
  links.icon = [pictures, scale](const std::string& path) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QString::fromStdString(path));
    // Tries the exact type's icon, then its generic one, then plain text; if the theme has none of
    // them, the result is an empty string.
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    const int side = static_cast<int>(160 * scale);
    QImage image = icon.pixmap(side, side).toImage();
    if (image.isNull()) return std::string();
    return pictures->keep(image).toStdString();
  };
  links.reveal = [](const std::string& path) { search::revealInFileManager(path); };
  return links;
}

}  // namespace brevanto
