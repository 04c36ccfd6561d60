/*
 * Turns the settings model and the feedback draft into maps for QML, and passes QML's calls back
 * to them. Each view() builds its whole map anew, and the `changed` signal makes bound views read
 * it again. The feedback side gets that signal from a listener on the draft, the settings side
 * from the `changed` link, which is set before the model is made. The map keys are the names QML
 * reads, so renaming one means changing the views too.
 */
#include "Brevanto/settings/SettingsAdapter.h"

#include <QVariantList>

namespace brevanto::settings {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Missing text becomes a null QString and not an invalid QVariant, so QML gets an empty string
// where it would otherwise see undefined.
QVariant optionalText(const std::optional<std::string>& text) {
  return text ? QVariant(q(*text)) : QVariant(QString());
}

const char* trailingName(Row::Trailing trailing) {
  switch (trailing) {
    case Row::Trailing::toggle: return "toggle";
    case Row::Trailing::popup: return "popup";
    case Row::Trailing::button: return "button";
    case Row::Trailing::text: return "text";
    case Row::Trailing::none: return "none";
  }
  // The switch has no default, so a compiler that checks enum switches can point out a kind added
  // later. This line serves a value outside the enum.
  return "none";
}

QVariantMap tabValue(const TabInfo& info) {
  return {{"raw", q(info.raw)},
          {"title", q(info.title)},
          {"symbol", q(info.symbol)},
          {"colour", q(colourName(info.colour))},
          {"summary", q(info.summary)}};
}

QVariantMap updatesValue(const UpdatesSection& u) {
  return {{"versionLine", q(u.versionLine)},
          {"statusLine", q(u.statusLine)},
          {"checkButton", q(u.checkButton)},
          {"autoCheckTitle", q(u.autoCheckTitle)},
          {"autoDownloadTitle", q(u.autoDownloadTitle)},
          {"autoDownloadDetail", q(u.autoDownloadDetail)},
          {"checkAutomatically", u.checkAutomatically},
          {"downloadAutomatically", u.downloadAutomatically},
          {"autoCheckEnabled", u.autoCheckEnabled},
          {"autoDownloadEnabled", u.autoDownloadEnabled},
          {"selfUpdate", u.selfUpdate}};
}

// With no chooser the result is an invalid QVariant, which QML sees as undefined, so a view can
// tell a closed dialog from one with an empty folder.
QVariant chooserValue(const KeepChooser* chooser) {
  if (chooser == nullptr) return QVariant();
  QVariantList entries;
  for (const auto& entry : chooser->entries())
    entries << QVariantMap{{"name", q(entry.name)},
                           {"folder", entry.folder},
                           {"marked", chooser->marked(entry.name)}};
  QStringList trail;
  for (const auto& part : chooser->trail()) trail << q(part);
  // Counts the marks in every folder, not just the open one: two marked here and one elsewhere
  // give "3 items chosen", though only two entries of the list show a mark.
  const std::size_t count = chooser->count();
  return QVariantMap{{"title", QString::fromLatin1(KeepChooser::title)},
                     {"message", QString::fromLatin1(KeepChooser::message)},
                     {"trail", trail},
                     {"entries", entries},
                     {"problem", optionalText(chooser->problem())},
                     {"canGoUp", !chooser->folder().empty()},
                     {"count", count == 0   ? QString()
                               : count == 1 ? QStringLiteral("1 item chosen")
                                            : QString::number(count) + " items chosen"},
                     {"canKeep", count > 0}};
}

}  // namespace

// Each row carries the full set of keys, whatever control it ends in; "trailing" tells the view
// which of them matter. A popup's "chosen" may be -1, when its value is not among the items.
QVariantList sectionsValue(const std::vector<Section>& sections) {
  QVariantList out;
  for (const Section& section : sections) {
    QVariantList rows;
    for (const Row& row : section.rows) {
      QStringList items;
      for (const auto& item : row.items) items << q(item);
      rows << QVariantMap{{"id", q(row.id)},
                          {"label", q(row.label)},
                          {"symbol", q(row.symbol)},
                          {"colour", q(colourName(row.colour))},
                          {"caption", optionalText(row.caption)},
                          {"trailing", QString::fromLatin1(trailingName(row.trailing))},
                          {"on", row.on},
                          {"enabled", row.enabled},
                          {"value", q(row.value)},
                          {"items", items},
                          {"chosen", row.chosen},
                          {"tooltip", q(row.tooltip)},
                          {"buttonTitle", q(row.buttonTitle)},
                          {"line", row.line},
                          {"initials", q(row.initials)}};
    }
    out << QVariantMap{{"title", q(section.title)},
                       {"note", optionalText(section.note)},
                       {"more", optionalText(section.more)},
                       {"updates", section.updates},
                       {"rows", rows}};
  }
  return out;
}

// The listener holds a plain pointer to this adapter, and the adapter a reference to the draft, so
// the draft must outlive the adapter.
FeedbackAdapter::FeedbackAdapter(FeedbackDraft& draft, Texts texts, QObject* parent)
    : QObject(parent), draft_(draft), texts_(std::move(texts)) {
  listener_ = draft_.listen([this] { emit changed(); });
}

// Without this the draft would keep a listener that emits on a destroyed object.
FeedbackAdapter::~FeedbackAdapter() { draft_.unlisten(listener_); }

QVariantMap FeedbackAdapter::view() const {
  const auto& phase = draft_.phase();
  QStringList kinds;
  // The view knows a kind by its place in kinds(), the same index that setKind takes back.
  int kind = 0;
  for (std::size_t i = 0; i < FeedbackDraft::kinds().size(); ++i) {
    kinds << q(FeedbackDraft::title(FeedbackDraft::kinds()[i]));
    if (FeedbackDraft::kinds()[i] == draft_.kind()) kind = static_cast<int>(i);
  }
  // Failed is what remains after the three tests, so a stage added to the enum would read as
  // "failed" until it gets its own branch.
  const char* stage = phase.stage == FeedbackDraft::Stage::writing   ? "writing"
                      : phase.stage == FeedbackDraft::Stage::sending ? "sending"
                      : phase.stage == FeedbackDraft::Stage::sent    ? "sent"
                                                                     : "failed";
  // Writing and sent both give "Send". The title for sending holds an ellipsis, which Latin-1
  // lacks, so this text is converted with fromUtf8 below, unlike the plain stage name.
  const char* button = phase.stage == FeedbackDraft::Stage::sending  ? "Sending\u2026"
                       : phase.stage == FeedbackDraft::Stage::failed ? "Try Again"
                                                                     : "Send";
  // Read once for both lines below. When there is no address, the thanks line falls back to "we’ll
  // write to you."
  const auto email = draft_.email();
  return {{"kinds", kinds},
          {"kind", kind},
          {"text", q(draft_.text())},
          {"stage", QString::fromLatin1(stage)},
          {"message", q(phase.message)},
          {"canSend", draft_.canSend()},
          {"sendTitle", QString::fromUtf8(button)},
          {"note", q(feedbackNote(email, draft_.supportAddress(), texts_.appName,
                                  texts_.appVersion, texts_.systemVersion))},
          {"thanksLine", q("If we have a question, we\u2019ll write to " + email.value_or("you") + ".")}};
}

// Text equal to the draft's own stops here, so an editor that hands back what the view has just
// given it does not set the draft again.
void FeedbackAdapter::setText(const QString& text) {
  if (text.toStdString() == draft_.text()) return;
  draft_.setText(text.toStdString());
}

// An index outside the list is ignored, such as the -1 a selector gives when nothing is selected.
void FeedbackAdapter::setKind(int index) {
  if (index >= 0 && index < static_cast<int>(FeedbackDraft::kinds().size()))
    draft_.setKind(FeedbackDraft::kinds()[static_cast<std::size_t>(index)]);
}

void FeedbackAdapter::send() { draft_.send(); }
void FeedbackAdapter::startAnother() { draft_.startAnother(); }

SettingsAdapter::SettingsAdapter(SettingsLinks links, QObject* parent) : QObject(parent) {
  // Replaces any `changed` the caller put in the links, and must come before they are moved into
  // the model. The pointer it captures stays good for as long as the model does, because the
  // adapter owns the model.
  links.changed = [this] { emit changed(); };
  model_ = std::make_unique<SettingsModel>(std::move(links));
}

// Only the open tab's sections are built, while the updates map is filled whichever tab is open.
// "chooser" and "forgetting" are undefined in QML unless a dialog is open or a removal awaits its
// answer.
QVariantMap SettingsAdapter::view() const {
  const SettingsModel& m = *model_;
  const auto& forgetting = m.sharing().forgetting();
  QVariantList middle;
  for (Tab tab : m.matchingTabs()) middle << tabValue(m.info(tab));
  const TabInfo current = m.info(m.tab());
  return {
      {"tab", q(current.raw)},
      {"header", tabValue(current)},
      {"query", q(m.query())},
      {"middle", middle},
      {"accountMatches", m.accountMatches()},
      {"feedbackMatches", m.feedbackMatches()},
      {"feedbackEntry", tabValue(m.info(Tab::feedback))},
      {"noResults", m.noResults()},
      {"cardName", q(m.cardName())},
      {"cardSecond", q(m.cardSecondLine())},
      {"cardInitials", q(m.cardInitialsSource())},
      {"sections", sectionsValue(m.page(m.tab()))},
      {"chooser", chooserValue(m.storage().chooser())},
      {"forgetting", forgetting ? QVariant(QVariantMap{{"title", q(forgetting->title)},
                                                       {"message", q(forgetting->message)}})
                                    : QVariant()},
      {"updates", updatesValue(m.general().updates())}};
}

void SettingsAdapter::select(const QString& raw) {
  // A name that matches no tab is dropped, and the current tab stays.
  if (const auto tab = tabFromRaw(raw.toStdString())) model_->select(*tab);
}
// This call and those below go straight to the model and emit nothing themselves; the view is read
// again when the model calls its `changed` link or QML calls refresh().
void SettingsAdapter::setQuery(const QString& query) { model_->setQuery(query.toStdString()); }
void SettingsAdapter::applyPendingTab() { model_->applyPendingTab(); }
void SettingsAdapter::setSwitch(const QString& id, bool on) { model_->setSwitch(id.toStdString(), on); }
void SettingsAdapter::choose(const QString& id, int index) { model_->choose(id.toStdString(), index); }
void SettingsAdapter::press(const QString& id) { model_->press(id.toStdString()); }
void SettingsAdapter::confirmForget() { model_->confirmForget(); }
void SettingsAdapter::cancelForget() { model_->cancelForget(); }
void SettingsAdapter::act(const QString& action, const QString& name) {
  model_->act(action.toStdString(), name.toStdString());
}

}  // namespace brevanto::settings
