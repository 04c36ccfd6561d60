/*
 * Turns what the sharing models hold into lists and maps that QML can read, and QML's calls back
 * into model calls. On a changed signal QML reads parts, question or view again, and each read
 * builds the whole value afresh. Edits of a sheet's plain fields emit changed here, while create
 * and the copy calls leave that to the callback given to the model. Checks of typed codes and
 * movie stills may finish later, so their callbacks first test that the adapter still exists.
 */
#include "Brevanto/sharing/SharingAdapters.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeDatabase>
#include <QPointer>
#include <QQmlEngine>
#include <QThreadPool>
#include <QUrl>

#include "Brevanto/platform/QtOpenPanel.h"
#include "Brevanto/sharing/MovieStill.h"
#include "Brevanto/sharing/ShareCenter.h"
#include "DriveCore/people/ShareCode.h"

namespace brevanto::sharing {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// kindOf reads this switch backwards, so both directions share one spelling. A new kind needs a
// case here and an entry in kindOf's list; without the entry its rows are shown, but their actions
// do not reach the model.
const char* kindName(SharedRow::Kind kind) {
  switch (kind) {
    case SharedRow::Kind::share: return "share";
    case SharedRow::Kind::person: return "person";
    case SharedRow::Kind::asked: return "asked";
    case SharedRow::Kind::ask: return "ask";
    case SharedRow::Kind::locked: return "locked";
    case SharedRow::Kind::incoming: return "incoming";
  }
  return "share";
}

// Compares with case: "asked" fails against share and person, then returns asked, while "Asked"
// matches nothing and gives nullopt.
std::optional<SharedRow::Kind> kindOf(const QString& name) {
  for (auto kind : {SharedRow::Kind::share, SharedRow::Kind::person, SharedRow::Kind::asked,
                    SharedRow::Kind::ask, SharedRow::Kind::locked, SharedRow::Kind::incoming})
    if (name == QLatin1String(kindName(kind))) return kind;
  return std::nullopt;
}

QStringList strings(const std::vector<std::string>& list) {
  QStringList out;
  for (const auto& item : list) out << text(item);
  return out;
}

const char* faceName(ThumbFace face) {
  switch (face) {
    case ThumbFace::folder: return "folder";
    case ThumbFace::movie: return "movie";
    case ThumbFace::image: return "image";
    case ThumbFace::document: return "document";
  }
  return "document";
}

}  // namespace

FileKind fileKindOf(const std::filesystem::path& path) {
  static const QMimeDatabase database;
  // MatchExtension goes by the name alone and does not open the file, so the file need not even
  // exist.
  const QMimeType type =
      database.mimeTypeForFile(QString::fromStdString(path.string()), QMimeDatabase::MatchExtension);
  return fileKindOfMime(type.isValid() ? type.name().toStdString() : std::string());
}

void copyToClipboard(const std::string& value) {
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    app->clipboard()->clear();
    app->clipboard()->setText(text(value));
  }
}

QString ShareStills::keep(const QImage& image) {
  std::lock_guard<std::mutex> hold(lock_);
  images_[++next_] = image;
  // A sheet shows one at a time; a few stay for sheets still fading out.
  while (images_.size() > 4) images_.erase(images_.begin());
  return QStringLiteral("image://sharestills/") + QString::number(next_);
}

QImage ShareStills::requestImage(const QString& id, QSize* size, const QSize& requested) {
  std::lock_guard<std::mutex> hold(lock_);
  // toInt gives 0 for text that is no number, and no still has number 0, so a malformed id also
  // ends in a null image.
  const auto found = images_.find(id.toInt());
  if (found == images_.end()) return {};
  QImage image = found->second;
  // Scales only when both asked sides are above zero. Expanding keeps the proportions and covers
  // the asked size, so one side may come out longer: 400 by 200 asked for at 100 by 100 becomes
  // 200 by 100.
  if (requested.isValid() && !requested.isEmpty())
    image = image.scaled(requested, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  if (size != nullptr) *size = image.size();
  return image;
}

ShareStills& ShareStills::of(QQmlEngine& engine) {
  auto* provider = dynamic_cast<ShareStills*>(engine.imageProvider(QStringLiteral("sharestills")));
  if (provider == nullptr) {
    provider = new ShareStills;
    // The engine takes ownership of the provider and deletes it, so the returned reference is good
    // only while the engine lives.
    engine.addImageProvider(QStringLiteral("sharestills"), provider);
  }
  return *provider;
}

SharedSectionAdapter::SharedSectionAdapter(SharedSectionModel& model, QObject* parent)
    : QObject(parent), model_(model) {
  model_.setChoose(runOpenPanel);
}

QVariantList SharedSectionAdapter::parts() const {
  QVariantList list;
  for (const auto& part : model_.parts()) {
    QVariantList rows;
    for (const auto& row : part.rows) {
      // QML finds these values by key, so a renamed key breaks the views without a compile error.
      // An absent progress becomes hasProgress false with progress 0, which differs from a send
      // standing at 0.
      QVariantMap map{{"kind", kindName(row.kind)},
                      {"id", text(row.id)},
                      {"title", text(row.title)},
                      {"subtitle", text(row.subtitle)},
                      {"subtitleCaution", row.subtitleCaution},
                      {"badge", text(row.badge)},
                      {"badgeName", text(row.badgeName)},
                      {"expiry", text(row.expiry)},
                      {"expiryUrgent", row.expiryUrgent},
                      {"hasPassword", row.hasPassword},
                      {"code", text(row.code)},
                      {"copy", text(row.copy)},
                      {"copyEnabled", row.copyEnabled},
                      {"main", text(row.main)},
                      {"mainBlue", row.mainBlue},
                      {"end", text(row.end)},
                      {"endHelp", text(row.endHelp)},
                      {"separator", row.separator},
                      {"menu", strings(row.menu)},
                      {"codeLabel", text(row.codeLabel)},
                      {"hasProgress", row.progress.has_value()},
                      {"progress", row.progress.value_or(0)},
                      {"progressDone", row.progressDone},
                      {"acceptsDrops", row.acceptsDrops}};
      rows.push_back(map);
    }
    list.push_back(QVariantMap{{"key", text(part.key)},
                               {"title", text(part.title)},
                               {"detail", text(part.detail)},
                               {"top", part.top},
                               {"empty", text(part.empty)},
                               {"rows", rows}});
  }
  return list;
}

QVariantMap SharedSectionAdapter::question() const {
  const auto q = model_.question();
  if (!q) return {};
  return {{"title", text(q->title)}, {"message", text(q->message)}, {"button", text(q->button)}};
}

void SharedSectionAdapter::appeared() {
  model_.appeared();
  emit changed();
}

void SharedSectionAdapter::act(const QString& kind, const QString& id, const QString& action) {
  // "choose" is taken out before the kind is parsed and runs as an asked row, whatever kind came
  // with it. For other actions an unknown kind skips the model, yet changed is still emitted.
  if (action == QLatin1String("choose")) {
    choose(id);
    return;
  }
  if (const auto k = kindOf(kind)) model_.act(*k, id.toStdString(), action.toStdString());
  emit changed();
}

void SharedSectionAdapter::choose(const QString& id) {
  // Actions go by their button titles, so the ellipsis must be the single character U+2026, not
  // three dots.
  model_.act(SharedRow::Kind::asked, id.toStdString(), "Send Files\u2026");
  emit changed();
}

// The id is captured by value so that QML can match the answer to its row. If the adapter is
// destroyed before the answer comes, the QPointer is null and nothing is emitted. An unknown kind
// returns without an entered signal.
void SharedSectionAdapter::enter(const QString& kind, const QString& id, const QString& code) {
  const auto k = kindOf(kind);
  if (!k) return;
  QPointer<SharedSectionAdapter> self(this);
  model_.act(*k, id.toStdString(), "enter", code.toStdString(),
             [self, id](std::optional<std::string> problem) {
               if (self) emit self->entered(id, problem ? text(*problem) : QString());
             });
}

bool SharedSectionAdapter::codeValid(const QString& code) const {
  return drive::ShareCode::normalise(code.toStdString()).has_value();
}

void SharedSectionAdapter::menu(const QString& kind, const QString& id, const QStringList& items) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  QMenu menu;
  for (const QString& item : items) {
    if (item == QLatin1String("-"))
      menu.addSeparator();
    else
      menu.addAction(item);
  }
  // exec runs its own event loop and returns null when the menu is dismissed. The chosen item's
  // text becomes the action name, so relabelling a menu item changes what the model is asked to
  // do.
  if (QAction* chosen = menu.exec(QCursor::pos())) act(kind, id, chosen->text());
}

void SharedSectionAdapter::confirmStop() {
  model_.confirmStop();
  emit changed();
}

void SharedSectionAdapter::cancelStop() {
  model_.cancelStop();
  emit changed();
}

void SharedSectionAdapter::send(const QString& id, const QStringList& urls) {
  if (!people_) return;
  std::vector<std::filesystem::path> files;
  for (const QString& url : urls) {
    const QUrl parsed(url);
    if (parsed.isLocalFile()) files.emplace_back(parsed.toLocalFile().toStdString());
  }
  for (const auto& request : people_->asked())
    if (request.item.id == id.toStdString()) {
      // A request that is over takes no files, nor does one whose last send is still running, so a
      // second drop starts no parallel send. Both cases return without changed.
      if (request.isOver(std::chrono::system_clock::now())) return;
      if (const auto sending = people_->sending(request.item.id); sending && !sending->finished)
        return;
      // Only a request with no send or a finished one gets this far; the old state is cleared
      // before the new send begins.
      people_->clearSending(request);
      people_->send(files, request);
    }
  emit changed();
}

ShareSheetAdapter::ShareSheetAdapter(std::unique_ptr<ShareSheetModel> model, QObject* parent)
    : QObject(parent), model_(std::move(model)) {
  // create, copyLink and copyPassword emit nothing themselves, so QML learns of their results
  // through this callback. It holds a bare this, so the model must not outlive the adapter, which
  // owns it.
  model_->setChanged([this] { emit changed(); });
}

ShareSheetAdapter::~ShareSheetAdapter() = default;

QVariantMap ShareSheetAdapter::view() const {
  const ShareSheetModel& m = *model_;
  QVariantList choices;
  for (const auto& [value, title] : linkLifeChoices())
    choices.push_back(QVariantMap{{"value", value}, {"title", text(title)}});
  const bool picture = thumbMayReadPicture(m.url(), m.isFolder(), m.kind());
  const ThumbFace face = thumbFace(m.isFolder(), m.kind());
  // Stays empty unless the picture may be read. QML loads an image straight from its own file; a
  // movie shows the still that makeStill delivers later, and is empty until then.
  QString thumbUrl;
  if (picture && face == ThumbFace::image)
    thumbUrl = QUrl::fromLocalFile(text(m.url().string())).toString();
  else if (picture && face == ThumbFace::movie)
    thumbUrl = still_;
  return {{"title", text(m.title())},
          {"name", text(m.name())},
          {"explanation", text(m.explanation())},
          {"lifeText", text(m.lifeText())},
          {"days", m.days},
          {"choices", choices},
          {"password", text(m.password)},
          {"canCreate", m.canCreate()},
          {"created", m.created.has_value()},
          {"link", text(m.link())},
          {"linkPassword", m.created && m.created->password
                               ? text(std::string(m.created->password->view()))
                               : QString()},
          {"canCopyLink", m.canCopyLink()},
          {"doneNote", text(m.doneNote())},
          {"problem", m.problem ? text(*m.problem) : QString()},
          {"copied", m.copied ? text(*m.copied) : QString()},
          {"uploaded", m.uploaded},
          {"visible", m.visible},
          {"thumbFace", faceName(face)},
          {"thumbUrl", thumbUrl}};
}

// The worker gets its own copy of the movie's path, so it does not read the model. It also decodes
// the PNG, and only the finished image goes to the main thread, where keep returns the address
// that view hands out. Missing or undecodable bytes end the job with still_ unchanged.
void ShareSheetAdapter::makeStill(ShareStills& stills, MakeStill make) {
  const ShareSheetModel& m = *model_;
  if (thumbFace(m.isFolder(), m.kind()) != ThumbFace::movie ||
      !thumbMayReadPicture(m.url(), m.isFolder(), m.kind()))
    return;
  if (!make) make = [](const std::filesystem::path& movie) { return movieStill(movie, 384); };
  // The store and the adapter are touched on the main thread only.
  QPointer<ShareSheetAdapter> self(this);
  ShareStills* store = &stills;
  QThreadPool::globalInstance()->start([self, store, make, movie = m.url()] {
    const std::optional<std::string> png = make(movie);
    QImage image;
    if (png)
      image.loadFromData(reinterpret_cast<const uchar*>(png->data()), static_cast<int>(png->size()),
                         "PNG");
    if (image.isNull()) return;
    // Queued on the application object because the adapter may be gone by then. self is tested
    // before store is used, since the stills are only promised to outlive the adapter.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, store, image] {
          if (!self) return;
          self->still_ = store->keep(image);
          emit self->changed();
        },
        Qt::QueuedConnection);
  });
}

// The field is written directly, without a model call, so changed must be emitted here for QML to
// read the view again.
void ShareSheetAdapter::setDays(int days) {
  model_->days = days;
  emit changed();
}

void ShareSheetAdapter::setPassword(const QString& password) {
  model_->password = password.toStdString();
  emit changed();
}

void ShareSheetAdapter::create() { model_->create(); }
void ShareSheetAdapter::copyLink() { model_->copyLink(); }
void ShareSheetAdapter::copyPassword() { model_->copyPassword(); }

NewRequestAdapter::NewRequestAdapter(std::unique_ptr<NewRequestModel> model, QObject* parent)
    : QObject(parent), model_(std::move(model)) {
  model_->setChanged([this] { emit changed(); });
}

NewRequestAdapter::~NewRequestAdapter() = default;

QVariantMap NewRequestAdapter::view() const {
  const NewRequestModel& m = *model_;
  const auto choices = [](const std::vector<std::pair<int, std::string>>& list) {
    QVariantList out;
    for (const auto& [value, title] : list)
      out.push_back(QVariantMap{{"value", value}, {"title", text(title)}});
    return out;
  };
  // An asked request wins over a created link, and the form shows only while there is neither. The
  // visible value below is this adapter's own field, not the model's as in the share sheet;
  // writing it emits nothing, so the writer must call refresh.
  const char* face = m.asked ? "asked" : m.created ? "link" : "form";
  return {{"face", face},
          {"visible", visible},
          {"way", m.way},
          {"wayChoices", choices(m.wayChoices())},
          {"canAskUsers", m.canAskUsers()},
          {"explanation", text(m.explanation())},
          {"to", text(m.to)},
          {"name", text(m.name)},
          {"from", text(m.from)},
          {"note", text(m.note)},
          {"caption", text(m.caption())},
          {"days", m.days},
          {"dayChoices", choices(requestLifeChoices())},
          {"usePassword", m.usePassword},
          {"password", text(m.password)},
          {"problem", m.problem ? text(*m.problem) : QString()},
          {"creating", m.creating()},
          {"canSend", m.canSend()},
          {"createTitle", text(m.createTitle())},
          {"askedCode", m.asked && m.asked->code.has_value()},
          {"askedTitle", text(m.askedTitle())},
          {"askedLine", text(m.askedLine())},
          {"code", text(m.shownCode())},
          {"codeHint", text(m.codeHint())},
          {"askedArrival", text(m.askedArrival())},
          {"link", text(m.link())},
          {"canCopyLink", m.canCopyLink()},
          {"linkPassword", m.created && m.created->password
                               ? text(std::string(m.created->password->view()))
                               : QString()},
          {"linkNote", text(m.linkNote())},
          {"copied", m.copied ? text(*m.copied) : QString()}};
}

// Emits nothing here: QML sees the new way once the model calls the callback set in the
// constructor.
void NewRequestAdapter::setWay(int way) { model_->setWay(way); }

void NewRequestAdapter::setTo(const QString& to) {
  model_->to = to.toStdString();
  emit changed();
}

void NewRequestAdapter::setName(const QString& name) {
  model_->name = name.toStdString();
  emit changed();
}

void NewRequestAdapter::setFrom(const QString& from) {
  model_->from = from.toStdString();
  emit changed();
}

void NewRequestAdapter::setNote(const QString& note) {
  model_->note = note.toStdString();
  emit changed();
}

void NewRequestAdapter::setDays(int days) {
  model_->days = days;
  emit changed();
}

void NewRequestAdapter::setUsePassword(bool on) {
  model_->usePassword = on;
  emit changed();
}

void NewRequestAdapter::setPassword(const QString& password) {
  model_->password = password.toStdString();
  emit changed();
}

void NewRequestAdapter::create() { model_->create(); }
void NewRequestAdapter::copyCode() { model_->copyCode(); }
void NewRequestAdapter::copyLink() { model_->copyLink(); }
void NewRequestAdapter::copyPassword() { model_->copyPassword(); }

QVariantMap NewRequestAdapter::passwordNote(const QString& password) const {
  // The qualified name is needed because this member hides the free function of the same name.
  // longEnough is the opposite of alert: a note with alert true gives longEnough false.
  const PasswordNote note = sharing::passwordNote(password.toStdString());
  return {{"text", text(note.text)}, {"alert", note.alert}, {"longEnough", !note.alert}};
}

QVariantMap ShareSheetAdapter::passwordNote(const QString& password) const {
  const PasswordNote note = sharing::passwordNote(password.toStdString());
  return {{"text", text(note.text)}, {"alert", note.alert}, {"longEnough", !note.alert}};
}

}  // namespace brevanto::sharing
