/*
 * Turns the state of the rule views into variant maps for QML and passes the user's actions back
 * to the sheet, the offer or the rules centre. Each map is built afresh on a read, so an action
 * changes the state first and then emits changed() to have the view read again. The typed sentence
 * opens a sheet whose services lead back to the section adapter: reading, previewing and saving go
 * through the model and the centre, and finishing clears the field and drops the sheet. Scan
 * results arrive from another thread and are queued to the main one.
 */
#include "Brevanto/rules/RulesAdapters.h"

#include <QCoreApplication>
#include <QVariantList>

#include "Brevanto/rules/RuleText.h"
#include "Brevanto/search/MimeKinds.h"
#include "Brevanto/search/SearchViewText.h"
#include "Brevanto/search/ThumbnailItem.h"
#include "Brevanto/views/ViewText.h"

namespace brevanto::search {

namespace {

// A path without a slash is already a bare name and comes back whole: "Work/a.pdf" gives "a.pdf",
// and "a.pdf" stays "a.pdf".
std::string fileName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

NewRuleSheetAdapter::NewRuleSheetAdapter(NewRuleSheet::Services services,
                                         const std::string& sentence, QObject* parent)
    : QObject(parent) {
  ThumbnailItem::registerTypes();
  // Set before the services are moved into the sheet, which has its own copy from then on.
  // Whatever the caller put in `changed` is replaced here.
  services.changed = [this] { emit changed(); };
  sheet_ = std::make_unique<NewRuleSheet>(std::move(services), sentence);
}

QVariantMap NewRuleSheetAdapter::view() const {
  const NewRuleSheet& s = *sheet_;
  QVariantList runs;
  // The sentence is passed as separate runs so that the view can highlight some pieces without
  // parsing the text.
  for (const auto& [piece, highlighted] : s.restatement())
    runs.push_back(QVariantMap{{"text", qText(piece)}, {"accent", highlighted}});
  QVariantList paths;
  for (const auto& path : s.shownPaths()) paths.push_back(qText(path));
  return {{"sentence", qText(s.sentence())},
          {"thinking", s.thinking()},
          {"hasRule", s.rule().has_value()},
          {"restatement", runs},
          {"automatic", s.automatic()},
          {"autoLine", s.automatic() ? QStringLiteral("On: matching files move as they arrive.")
                                     : QStringLiteral("Off: each move waits in Rules for you.")},
          {"countLine", qText(s.countLine())},
          {"showFilesTitle", qText(s.showFilesTitle())},
          {"showing", s.showing() && !s.matching().empty()},
          {"paths", paths},
          {"more", s.moreFiles()},
          {"problem", s.problem() ? qText(*s.problem()) : QString()}};
}

RulesSectionAdapter::RulesSectionAdapter(RulesCenter& center, LanguageModel& model,
                                         bool commandRun, QObject* parent)
    : QObject(parent), center_(center), model_(model), commandRun_(commandRun) {
  ThumbnailItem::registerTypes();
  // A scan ends on the centre's thread; the view hears of it on the main thread, once this
  // adapter still lives there.
  std::weak_ptr<bool> alive = alive_;
  // The application object is the receiver of the queued call, so posting from the centre's thread
  // never touches this adapter. `this` is used only after the weak pointer locks, and that happens
  // on the main thread, where the adapter is also destroyed.
  QCoreApplication* app = QCoreApplication::instance();
  center_.setChanged([alive, this, app] {
    if (app == nullptr) return;
    QMetaObject::invokeMethod(app, [alive, this] {
      if (alive.lock()) emit changed();
    }, Qt::QueuedConnection);
  });
}

// The centre outlives the adapter, so the callback has to be taken out of it. A scan that copied
// the callback just before may still call it; the expired weak pointer then turns the queued call
// into nothing.
RulesSectionAdapter::~RulesSectionAdapter() { center_.setChanged({}); }

QVariantMap RulesSectionAdapter::view() const {
  static const MimeKinds kinds;
  // Both are copies, each taken under the centre's lock in its own call, so a scan ending in
  // between can make them differ for one reading. The changed() after that scan brings them
  // together again.
  const auto rules = center_.rules();
  const auto waiting = center_.waiting();
  QVariantList ruleRows;
  for (const auto& rule : rules) {
    // Counts all waiting moves of the rule, including those beyond the rows shown below, because
    // approveAll() acts on all of them. With none waiting the title is empty.
    const auto moves = center_.waitingMoves(rule.id);
    ruleRows.push_back(QVariantMap{
        {"id", qText(rule.id)},
        {"lead", qText(ruleSummaryLead(rule))},
        {"target", qText(ruleTarget(rule))},
        {"detail", qText(ruleDetail(rule))},
        {"label", qText(ruleSummary(rule) + ", " + ruleDetail(rule))},
        {"on", rule.on},
        {"autoTitle", qText(rules_section::autoMenuTitle(rule.automatic))},
        {"moveTitle", moves.empty() ? QString() : QStringLiteral("Move %1").arg(moves.size())}});
  }
  QVariantList moveRows;
  // The rows stop at kShownMoves, while moreLine() gets the full count and can tell of the rest.
  for (std::size_t i = 0; i < waiting.size() && i < rules_section::kShownMoves; ++i) {
    // The symbol is chosen from a search hit, so a hit with nothing but the name filled in stands
    // in for the waiting file.
    SearchHit file;
    file.name = fileName(waiting[i].path);
    moveRows.push_back(QVariantMap{{"id", qText(waiting[i].id())},
                                   {"name", qText(file.name)},
                                   {"symbol", qText(hitSymbol(file, kinds))},
                                   {"line", qText(rules_section::wouldGoTo(waiting[i], rules))}});
  }
  const auto problem = center_.problem();
  return {{"typed", qText(typed_)},
          {"addEnabled", rules_section::addEnabled(typed_)},
          {"rules", ruleRows},
          {"waiting", moveRows},
          {"moreLine", qText(rules_section::moreLine(waiting.size()))},
          {"problem", problem ? qText(*problem) : QString()},
          {"making", sheet_ != nullptr}};
}

void RulesSectionAdapter::setTyped(const QString& value) {
  typed_ = value.toStdString();
  emit changed();
}

// Return and the Add Rule button have separate conditions, so a text may be accepted by one and
// not by the other. A refused text changes nothing and emits nothing.
void RulesSectionAdapter::submit() {
  if (rules_section::returnOpens(typed_)) open(typed_);
}

void RulesSectionAdapter::addRule() {
  if (rules_section::addEnabled(typed_)) open(typed_);
}

// Builds the sheet's services around this adapter, which owns the sheet, and replaces a sheet that
// is still open.
void RulesSectionAdapter::open(const std::string& sentence) {
  NewRuleSheet::Services services;
  // The folders are passed as a function, so the centre's catalog is not read here but when the
  // reading asks for them.
  services.read = [this](const std::string& text) {
    return readRuleWith(model_, text, [this] { return center_.folders(); });
  };
  services.preview = [this](const Rule& rule, std::size_t limit) {
    return center_.preview(rule, limit);
  };
  services.save = [this](const Rule& rule) {
    // The rule is added before the scan is asked for, since a scan copies the rules when it
    // starts.
    center_.add(rule);
    center_.scanSoon();
  };
  // Both Cancel and Save Rule empty the describe field; the sheet goes once its call returns.
  services.done = [this] {
    typed_.clear();
    QMetaObject::invokeMethod(this, [this] {
      sheet_.reset();
      emit changed();
    }, Qt::QueuedConnection);
  };
  services.commandRun = commandRun_;
  sheet_ = std::make_unique<NewRuleSheetAdapter>(std::move(services), sentence);
  emit changed();
}

void RulesSectionAdapter::dismissSheet() {
  sheet_.reset();
  emit changed();
}

// Looks the move up again by its id, since the waiting list may have been rebuilt after the view
// was drawn. When it is gone, approve() and leave() do nothing but refresh the view.
std::optional<RuleMove> RulesSectionAdapter::moveOf(const QString& id) const {
  for (const auto& move : center_.waiting())
    if (qText(move.id()) == id) return move;
  return std::nullopt;
}

void RulesSectionAdapter::setOn(const QString& id, bool on) {
  center_.setOn(id.toStdString(), on);
  emit changed();
}

void RulesSectionAdapter::toggleAutomatic(const QString& id) {
  // The loop runs over a copy of the rules, so the centre's lock is free when setAutomatic() takes
  // it.
  for (const auto& rule : center_.rules())
    if (qText(rule.id) == id) center_.setAutomatic(rule.id, !rule.automatic);
  emit changed();
}

void RulesSectionAdapter::remove(const QString& id) {
  center_.remove(id.toStdString());
  emit changed();
}

void RulesSectionAdapter::approve(const QString& moveId) {
  if (auto move = moveOf(moveId)) center_.approve(*move);
  emit changed();
}

void RulesSectionAdapter::approveAll(const QString& id) {
  center_.approveAll(id.toStdString());
  emit changed();
}

void RulesSectionAdapter::leave(const QString& moveId) {
  if (auto move = moveOf(moveId)) center_.leave(*move);
  emit changed();
}

// The offer's callback holds a reference to the centre, which must therefore outlive this adapter.
// Each rule handed over is added first and then followed by a scan request.
TidyRulesOfferAdapter::TidyRulesOfferAdapter(std::string folder, std::vector<std::string> groups,
                                             RulesCenter& center, QObject* parent)
    : QObject(parent),
      offer_(std::move(folder), std::move(groups), [&center](const Rule& rule) {
        center.add(rule);
        center.scanSoon();
      }) {
  ThumbnailItem::registerTypes();
}

QVariantMap TidyRulesOfferAdapter::view() const {
  QVariantList groups;
  for (const auto& group : offer_.groups()) groups.push_back(qText(group));
  return {{"title", qText(offer_.title())},
          {"made", offer_.made()},
          {"buttonTitle", qText(offer_.buttonTitle())},
          {"explanation", QString::fromUtf8(TidyRulesOffer::explanation())},
          {"groups", groups}};
}

void TidyRulesOfferAdapter::make() {
  offer_.make();
  emit changed();
}

}  // namespace brevanto::search
