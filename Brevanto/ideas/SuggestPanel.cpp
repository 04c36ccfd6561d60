/*
 * Puts up one floating sheet at a time about a single item and connects its model to QML.
 * SuggestPanel builds the model, then the adapter that refers to it, then the window that shows
 * the adapter, and takes them down in the opposite direction. The adapter turns the model's state
 * into one map for QML and passes the user's actions back to the model or to the callbacks in
 * Around. Slow work runs on the panel's own queue, and its result is applied on the panel's
 * thread.
 */
#include "Brevanto/ideas/SuggestPanel.h"

#include <QDate>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMimeDatabase>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>
#include <QUrl>
#include <filesystem>

#include "Brevanto/platform/FloatingView.h"
#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/platform/PointerScreen.h"
#include "Brevanto/rules/RulesAdapters.h"
#include "Brevanto/search/ThumbnailItem.h"
#include "Brevanto/search/WorkQueue.h"
#include "Brevanto/views/ViewText.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto::search {

namespace {

using Step = SuggestSheetModel::Step;

QStringList texts(const std::vector<std::string>& values) {
  QStringList out;
  for (const auto& value : values) out << qText(value);
  return out;
}

// The table is indexed by the enum's value, so its order must match Step, and a new step needs its
// name added at the same position.
const char* stepName(Step step) {
  static const char* const names[] = {"names",   "plan",    "nothing", "renamed",
                                      "tidied",  "summary", "ask",     "thinking"};
  return names[static_cast<int>(step)];
}

// The summary's explanation: the document's kind, then when it was added.
QString kindAndDate(const std::string& path) {
  // Falls back in steps: a missing file gives just "Document", and a file without a recorded birth
  // time gives its kind with no date.
  const QFileInfo info(qText(path));
  QString kind = QStringLiteral("Document");
  if (info.exists()) {
    const QString comment = QMimeDatabase().mimeTypeForFile(info).comment();
    // Only the first letter is raised, so "plain text document" becomes "Plain text document".
    if (!comment.isEmpty()) kind = comment.left(1).toUpper() + comment.mid(1);
  }
  const QDateTime born = info.exists() ? info.birthTime() : QDateTime();
  if (!born.isValid()) return kind;
  return kind + QStringLiteral(", added ") + QLocale().toString(born.date(), QStringLiteral("d MMMM"));
}

}  // namespace

SuggestSheetAdapter::SuggestSheetAdapter(SuggestSheetModel& model, Around around, QObject* parent)
    : QObject(parent), model_(model), around_(std::move(around)) {
  ThumbnailItem::registerTypes();
  model_.onChange([this] { refresh(); });
  makeOffer();
}

// The model outlives the adapter and its callback holds this pointer, so the callback must be
// cleared here.
SuggestSheetAdapter::~SuggestSheetAdapter() { model_.onChange(nullptr); }

// Runs on each model change but keeps the existing offer while the step stays the same, so an
// offer in use is not replaced by every refresh. The exception is the tidied step without an
// offer, where it tries again at each change. Moving to another step drops the old offer first.
void SuggestSheetAdapter::makeOffer() {
  if (offerStep_ == model_.step() && (offer_ || model_.step() != Step::tidied)) return;
  offerStep_ = model_.step();
  offer_.reset();
  // The stored preference wins when there is one; rulesOn counts only without preferences.
  const bool on = around_.preferences != nullptr ? around_.preferences->getBool("aiRules", false)
                                                 : around_.rulesOn;
  if (around_.rules == nullptr || !on) return;
  if (auto offer = model_.rulesOffer(around_.mountPoint))
    offer_ = std::make_unique<TidyRulesOfferAdapter>(offer->folder, offer->groups, *around_.rules);
}

QObject* SuggestSheetAdapter::offer() const { return offer_.get(); }

void SuggestSheetAdapter::refresh() {
  // The offer is settled before the signal, so a view read in response already has the right offer
  // flag.
  makeOffer();
  emit changed();
}

// Builds the whole state afresh at each call. Names, groups and summary fields are present only in
// their own step, so QML must expect those keys to be absent.
QVariantMap SuggestSheetAdapter::view() const {
  const Step step = model_.step();
  const auto& shown = model_.shown();
  QVariantMap v{
      {"step", QString::fromLatin1(stepName(step))},
      {"kind", model_.kind() == SuggestSheetModel::Kind::tidy    ? QStringLiteral("tidy")
               : model_.kind() == SuggestSheetModel::Kind::whats ? QStringLiteral("whats")
                                                                 : QStringLiteral("name")},
      {"wide", model_.kind() == SuggestSheetModel::Kind::tidy},
      {"title", qText(model_.headerTitle())},
      {"message", qText(model_.explanation())},
      {"note", qText(model_.note())},
      {"visible", visible_},
      {"problem", model_.problem() ? qText(*model_.problem()) : QString()},
      {"always", model_.always()},
      {"choice", static_cast<int>(model_.choice())}};
  if (step == Step::names) v["names"] = texts(shown.names);
  if (step == Step::plan) {
    QVariantList groups;
    for (const auto& group : shown.plan.groups)
      groups << QVariantMap{{"name", qText(group.name)},
                            {"count", QStringLiteral("%1 files").arg(group.files.size())},
                            {"preview", qText(SuggestSheetModel::preview(group))},
                            {"ticked", !model_.off().contains(group.name)}};
    v["groups"] = groups;
    v["planNote"] = qText(model_.planNote());
    v["tidyCount"] = static_cast<int>(model_.keptPlan(shown.plan).moving());
  }
  if (step == Step::summary) {
    // Replaces the explanation set above, which the summary step does not show.
    v["message"] = kindAndDate(model_.path());
    v["summary"] = qText(shown.summary.summary);
    v["facts"] = texts(shown.summary.facts);
    // Takes the parent directory and then its last part: for /drive/Bills/may.pdf this gives
    // "Bills".
    v["folder"] = QFileInfo(QFileInfo(qText(model_.path())).path()).fileName();
  }
  v["offer"] = offer_ != nullptr;
  return v;
}

void SuggestSheetAdapter::setVisible(bool visible) {
  visible_ = visible;
  emit changed();
}

void SuggestSheetAdapter::close() {
  if (around_.close) around_.close();
}

void SuggestSheetAdapter::choose(int index) {
  // A negative index would turn into a huge unsigned number in the cast, so it is ignored.
  if (index >= 0) model_.setChoice(static_cast<std::size_t>(index));
}

void SuggestSheetAdapter::toggle(const QString& group) { model_.toggle(group.toStdString()); }

void SuggestSheetAdapter::setAlways(bool always) { model_.setAlways(always); }

void SuggestSheetAdapter::allowReading() { model_.allowReading(); }

void SuggestSheetAdapter::rename() { model_.rename(model_.shown().names); }

void SuggestSheetAdapter::apply() {
  // Works on a copy, which stays whole even if applying changes what the model shows.
  const drive::TidyPlan plan = model_.shown().plan;
  model_.apply(plan);
}

void SuggestSheetAdapter::undo() {
  // Undo goes first because closing cancels the model.
  model_.undo();
  close();
}

void SuggestSheetAdapter::suggestName() {
  // The close may end this sheet's model: keep what the next one needs first.
  const std::string path = model_.path();
  auto next = around_.suggestName;
  close();
  if (next) next(path);
}

void SuggestSheetAdapter::open() {
  const std::string path = model_.path();
  if (around_.open) around_.open(path);
  close();
}

SuggestPanel::SuggestPanel(QQmlEngine& engine, LanguageModel& model,
                           drive::Preferences& preferences,
                           std::function<std::string()> mountPoint)
    : engine_(engine),
      languageModel_(model),
      preferences_(preferences),
      mountPoint_(std::move(mountPoint)) {
  // A sheet that waits for the model to get ready goes on once it is (told on the model's
  // thread; handed to this one).
  listening_ = languageModel_.listen([this] {
    // The queued call checks model_ on the panel's thread when it runs, not when the model
    // reports, so it reaches whichever sheet is current by then.
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (model_) model_->modelChanged();
        },
        Qt::QueuedConnection);
  });
}

// Listening stops first, so no new report can reach a panel that is going. The queue must end
// here, while the object is still whole, because its tasks use this pointer to post their results.
SuggestPanel::~SuggestPanel() {
  languageModel_.stopListening(listening_);
  if (model_) model_->cancel();
  // The worker ends after its running ask; what it posts back is dropped with this object.
  work_.reset();
}

// The pointers are kept, not owned. They are read when a sheet is built, so a sheet already up
// keeps the ones it was given.
void SuggestPanel::connect(SuggestCenter* center, RulesCenter* rules, SuggestReaders readers) {
  center_ = center;
  rules_ = rules;
  readers_ = readers;
}

void SuggestPanel::show(SuggestSheetModel::Kind kind, const std::string& path,
                        std::optional<drive::TidyPlan> plan) {
  // The old sheet goes from the outside in: the window uses the adapter, and the adapter refers to
  // the model. The old model is destroyed last, when the new one is assigned below.
  if (model_) model_->cancel();
  if (window_) window_->hide();
  window_.reset();
  adapter_.reset();

  if (!work_) work_ = std::make_unique<WorkQueue>(drive::Clock::system());
  SuggestSheetModel::Services services;
  services.model = &languageModel_;
  services.preferences = &preferences_;
  services.readers = readers_;
  services.center = center_;
  WorkQueue* queue = work_.get();
  services.background = [this, queue](SuggestSheetModel::Work work) {
    // The work runs on the queue and returns a function, which is then run on the panel's thread;
    // that second half is where results may touch the sheet.
    queue->post([this, work = std::move(work)] {
      std::function<void()> back = work();
      QMetaObject::invokeMethod(this, std::move(back), Qt::QueuedConnection);
    });
  };
  model_ = std::make_unique<SuggestSheetModel>(kind, path, std::move(plan), std::move(services));
  const std::string mountPoint = mountPoint_();
  model_->checkPlace(mountPoint);

  SuggestSheetAdapter::Around around;
  around.close = [this] { close(); };
  around.suggestName = [this](const std::string& item) {
    // After this sheet's own close has begun: the new sheet replaces it on the next turn.
    QTimer::singleShot(0, this, [this, item] { show(SuggestSheetModel::Kind::name, item); });
  };
  around.open = [](const std::string& item) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(item)));
  };
  around.rules = rules_;
  around.preferences = &preferences_;
  around.mountPoint = mountPoint;
  adapter_ = std::make_unique<SuggestSheetAdapter>(*model_, std::move(around));

  window_ =
      floatingView(engine_, adapter_.get(), QStringLiteral("qrc:/qml/suggest/SuggestChrome.qml"));
  // Centred across the free area, with the top edge 12% down: in an area 1440 by 1000 starting at
  // 0,0, a window 400 wide lands at 520,120. Without a known area the window keeps its default
  // position.
  if (const auto free = freeAreaUnderPointer())
    window_->setPosition(free->x() + (free->width() - window_->width()) / 2,
                         free->y() + static_cast<int>(0.12 * free->height()));
  window_->show();
  window_->raise();
  window_->requestActivate();
  SuggestSheetAdapter* adapter = adapter_.get();
  // Waits one turn so that QML loads with visible false and then sees it change. The adapter is
  // the timer's context, so if another show replaces the sheet first, this start is dropped with
  // it.
  QTimer::singleShot(0, adapter, [this, adapter] {
    adapter->setVisible(true);
    model_->start();
  });
}

void SuggestPanel::driveLeaving() {
  // Every sheet is about an item of the drive: it goes with it.
  close();
}

// Hides the sheet but destroys nothing: model, adapter and window stay until the next show or the
// panel's end, so an adapter method that calls this can safely finish.
void SuggestPanel::close() {
  if (!window_ || !adapter_ || !model_) return;
  model_->cancel();
  adapter_->setVisible(false);
  QQuickView* window = window_.get();
  // Leaves QML 150 ms to react to visible turning false. The timer belongs to this window, so a
  // sheet opened within that time is not hidden by it.
  QTimer::singleShot(150, window, [window] { window->hide(); });
}

}  // namespace brevanto::search
