/*
 * Stands between the Suggestions section's view and the objects that hold its state: the section
 * for the switches and the centre for the ideas. view() builds the whole picture anew from both at
 * each read, and changed() tells the view to read it again. Actions come back as a path or a key
 * and are passed on to the centre, the preferences or the review and reveal callbacks. Centre and
 * preferences may both be none: ideas are then empty, and switches change only in the section.
 */
#include "Brevanto/ideas/SuggestionsAdapter.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QVariantList>

#include "Brevanto/ideas/SuggestCenter.h"
#include "Brevanto/search/SearchPanel.h"
#include "Brevanto/search/ThumbnailItem.h"
#include "Brevanto/views/ViewText.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto::search {

namespace {

// A missing value becomes an empty string, so the view can test texts such as the problem or the
// done line without a case for undefined.
QString qText(const std::optional<std::string>& value) {
  return value ? QString::fromStdString(*value) : QString();
}

QStringList suggestionMenuItems(const std::vector<std::string>& items) {
  QStringList list;
  for (const auto& item : items) list << QString::fromStdString(item);
  return list;
}

// Flattens the ideas into lists and maps that QML can read. `reads` tells whether documents may be
// read and goes into the wording for an empty list.
QVariantMap ideasView(const SuggestionsIdeas& ideas, bool reads) {
  QVariantList names;
  for (const auto& row : ideas.names) {
    names.push_back(QVariantMap{{"path", qText(row.path)},
                                {"isFolder", row.isFolder},
                                {"current", qText(row.current)},
                                {"proposed", qText(row.proposed)},
                                {"choice", static_cast<int>(row.choice)},
                                {"otherNames", row.otherNames},
                                {"accessibility", qText(row.accessibility)},
                                {"menu", suggestionMenuItems(row.menu)}});
  }
  QVariantList tidies;
  for (const auto& row : ideas.tidies) {
    QVariantList chips;
    for (const auto& chip : row.chips)
      chips.push_back(
          QVariantMap{{"name", qText(chip.name)}, {"count", static_cast<int>(chip.count)}});
    tidies.push_back(QVariantMap{{"path", qText(row.path)},
                                 {"folder", qText(row.folder)},
                                 {"line", qText(row.line)},
                                 {"chips", chips},
                                 {"stays", qText(row.stays)}});
  }
  return {{"names", names},
          {"tidies", tidies},
          {"problem", qText(ideas.problem)},
          {"done", qText(ideas.done)},
          {"looking", ideas.looking},
          {"stillLooking", ideas.stillLooking()},
          {"empty", ideas.empty()},
          {"emptyTitle", qText(ideas.emptyTitle())},
          {"emptyText", qText(ideas.emptyText(reads))},
          {"tidyHeaderTop", ideas.tidyHeaderTop()}};
}

}  // namespace

SuggestionsAdapter::SuggestionsAdapter(SuggestionsSection section, drive::Preferences* preferences,
                                       QObject* parent, SuggestCenter* center,
                                       std::function<void(const std::string&)> review,
                                       std::function<void(const std::string&)> reveal)
    : QObject(parent),
      section_(std::move(section)),
      preferences_(preferences),
      center_(center),
      review_(std::move(review)),
      reveal_(std::move(reveal)) {
  if (!reveal_) reveal_ = revealInFileManager;
  ThumbnailItem::registerTypes();
  // The callback holds `this`, so the destructor has to end it, and the centre must outlive the
  // adapter.
  if (center_ != nullptr) observing_ = center_->observe([this] { emit changed(); });
}

SuggestionsAdapter::~SuggestionsAdapter() {
  if (center_ != nullptr) center_->stopObserving(observing_);
}

// The rows give key and wording, while the on state comes from the section. Without a centre the
// ideas are a default-made object.
QVariantMap SuggestionsAdapter::view() const {
  QVariantList switches;
  for (const auto& row : SuggestionsSection::switches(false)) {
    const bool on = section_.isOn(row.key);
    switches.push_back(QVariantMap{{"key", QString::fromStdString(row.key)},
                                   {"label", QString::fromStdString(row.label)},
                                   {"symbol", QString::fromStdString(row.symbol)},
                                   {"caption", QString::fromStdString(row.caption)},
                                   {"on", on}});
  }
  const auto warning = section_.warning();
  SuggestionsIdeas ideas;
  if (center_ != nullptr) ideas = SuggestionsIdeas::of(*center_);
  return {{"warning", warning ? QString::fromStdString(*warning) : QString()},
          {"showsIdeas", section_.showsIdeas()},
          {"lookAgainEnabled", section_.lookAgainEnabled()},
          {"switchesEnabled", section_.switchesEnabled()},
          {"switches", switches},
          {"ideas", ideasView(ideas, section_.isOn("aiReadText"))}};
}

void SuggestionsAdapter::setSwitch(const QString& key, bool on) {
  // Checked here as well as in the view, which gets the same answer as switchesEnabled.
  if (!section_.switchesEnabled()) return;
  if (preferences_ != nullptr) {
    // The value is set before the centre is told, so that the centre acts on the new switches.
    section_.set(*preferences_, key.toStdString(), on);
    if (center_ != nullptr) center_->switchesChanged();
  } else {
    section_.show(key.toStdString(), on);
  }
  // Emitted here because without a centre no observer would tell the view.
  emit changed();
}

// Only keeps the function; it is first asked when the section appears.
void SuggestionsAdapter::followModel(std::function<std::optional<std::string>()> unavailable) {
  unavailable_ = std::move(unavailable);
}

// Asks for the model's state again at each showing and signals only when the reason differs, so an
// unchanged state causes no redraw.
void SuggestionsAdapter::appeared() {
  if (unavailable_) {
    auto now = unavailable_();
    if (now != section_.unavailable) {
      section_.unavailable = std::move(now);
      emit changed();
    }
  }
  // A sample section stops here, so showing it does not set the centre looking.
  if (center_ == nullptr || section_.sample || section_.sampleOff) return;
  center_->prune();
  // An ordinary look passes false; lookAgain(), the user's own request, passes true.
  center_->look(false);
}

void SuggestionsAdapter::lookAgain() {
  if (center_ != nullptr && section_.lookAgainEnabled()) center_->look(true);
}

void SuggestionsAdapter::otherNames(const QString& path) {
  if (center_ != nullptr) center_->nextName(path.toStdString());
}

// The view gives only a path, so the idea is taken from the centre's present list; a path no
// longer listed does nothing.
void SuggestionsAdapter::rename(const QString& path) {
  if (center_ == nullptr) return;
  for (const auto& idea : center_->names()) {
    if (idea.path == path.toStdString()) {
      center_->rename(idea);
      // Leaves the loop at once, because the rename may change the list being walked.
      return;
    }
  }
}

void SuggestionsAdapter::skip(const QString& path) {
  if (center_ != nullptr) center_->skip(path.toStdString());
}

void SuggestionsAdapter::review(const QString& path) {
  if (review_) review_(path.toStdString());
}

void SuggestionsAdapter::menu(const QString& path) {
  // QMenu is a widget and needs a QApplication; under a plain QGuiApplication the call does
  // nothing.
  if (center_ == nullptr || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
    return;
  for (const auto& row : SuggestionsIdeas::of(*center_).names) {
    if (row.path != path.toStdString()) continue;
    QMenu menu;
    for (const auto& item : row.menu) menu.addAction(QString::fromStdString(item));
    // exec() waits for the user and gives null when the menu is dismissed. The centre's list can
    // change meanwhile, so act() looks the path up again.
    if (QAction* chosen = menu.exec(QCursor::pos())) act(path, chosen->text());
    return;
  }
}

void SuggestionsAdapter::act(const QString& path, const QString& action) {
  // The action is known by its label, so this text must match the one in the row's menu; other
  // labels do nothing.
  if (center_ == nullptr || action != QLatin1String("Show in File Manager")) return;
  // Only an item the centre lists: the path comes back from the view.
  for (const auto& idea : center_->names())
    if (idea.path == path.toStdString()) {
      // Needs no test for an empty function, since the constructor falls back to
      // revealInFileManager.
      reveal_(idea.path);
      return;
    }
}

void SuggestionsAdapter::undo() {
  if (center_ != nullptr) center_->undo();
}

void SuggestionsAdapter::dismiss() {
  if (center_ != nullptr) center_->clearDone();
}

}  // namespace brevanto::search
