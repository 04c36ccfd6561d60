/*
 * Feeds the home page's QML from plain C++ figures. A refresh reads the facts, lets the model turn
 * them into figures for the current time, flattens those into a map and signals only if the map
 * differs from the last one. The pending count is remembered between refreshes so that the model
 * hears of changes in it. The page's actions go straight out through the links, and an unset
 * action does nothing.
 */
#include "Brevanto/home/HomeAdapter.h"

#include <QVariantList>

namespace brevanto::home {

namespace {
QString q(const std::string& text) { return QString::fromStdString(text); }
// Missing text becomes an invalid QVariant, which QML sees as undefined, while an empty text stays
// a string.
QVariant q(const std::optional<std::string>& text) { return text ? QVariant(q(*text)) : QVariant(); }
}  // namespace

// The model is built from links_.zone, as the parameter has been moved from by then; links_ must
// stay declared before model_. The refresh fills the map before any view can read it, and needs
// links_.now to be set.
HomeAdapter::HomeAdapter(Links links, QObject* parent)
    : QObject(parent), links_(std::move(links)), model_(links_.zone) {
  refresh();
}

QVariantMap HomeAdapter::toMap(const HomeFigures& f) {
  QVariantMap status{{"kind", static_cast<int>(f.status.kind)},
                     {"text", q(f.status.text)},
                     {"counter", q(f.status.counter)},
                     {"barFraction", f.status.barFraction},
                     {"percentText", q(f.status.percentText)},
                     {"timeLeft", q(f.status.timeLeft)}};
  QVariantMap map{{"greeting", q(f.greeting)},
                  {"unit", q(f.usage.unit)},
                  {"places", f.usage.places},
                  {"usageValue", f.usageValue},
                  {"usedText", q(f.usedText)},
                  {"quotaLine", q(f.quotaLine)},
                  {"showFull", f.showFull},
                  {"gaugeFraction", f.gaugeFraction},
                  {"gaugeLabel", q(f.gaugeLabel)},
                  {"status", status}};
  // The keys freeUp, shares and activity are left out when their part is absent, so a view must
  // test for them before reading inside.
  if (f.freeUp)
    map["freeUp"] = QVariantMap{{"looking", f.freeUp->looking},
                                {"figure", q(f.freeUp->figure)},
                                {"caption", q(f.freeUp->caption)},
                                {"showBar", f.freeUp->showBar},
                                {"warnShare", f.freeUp->warnShare},
                                {"keepShare", f.freeUp->keepShare},
                                {"rebuildText", q(f.freeUp->rebuildText)},
                                {"keepText", q(f.freeUp->keepText)}};
  if (f.shares) {
    QVariantList names;
    for (const auto& name : f.shares->names) names.push_back(q(name));
    map["shares"] = QVariantMap{{"figure", q(f.shares->figure)},
                                {"names", names},
                                {"summary", q(f.shares->summary)},
                                {"notice", q(f.shares->notice)}};
  }
  // A list that is present but empty still sets the key, which keeps "no activity" apart from "not
  // known".
  if (f.activity) {
    QVariantList lines;
    for (const auto& line : *f.activity)
      lines.push_back(QVariantMap{{"id", q(line.id)},
                                  {"title", q(line.title)},
                                  {"detail", q(line.detail)},
                                  {"size", q(line.size)}});
    map["activity"] = lines;
  }
  return map;
}

void HomeAdapter::refresh() {
  const HomeFacts facts = links_.facts ? links_.facts() : HomeFacts{};
  // The first refresh has nothing to compare with and only records the count. After that, going
  // from 3 to 5 tells the model 5, and a second 5 tells it nothing.
  if (lastPending_ && *lastPending_ != facts.status.pending) model_.pendingChanged(facts.status.pending);
  lastPending_ = facts.status.pending;
  QVariantMap next = toMap(model_.figures(facts, links_.now()));
  // An unchanged map emits nothing, so frequent refreshes don't make the bindings run again.
  if (next == figures_) return;
  figures_ = std::move(next);
  emit changed();
}

void HomeAdapter::appear() {
  // Runs before the facts are read, so whatever it updates at once is already in them.
  if (links_.appeared) links_.appeared();
  const HomeFacts facts = links_.facts ? links_.facts() : HomeFacts{};
  model_.appear(facts.status.pending);
  // Recording the count here keeps the refresh below from reporting the same count as a change
  // right after the model was told of it.
  lastPending_ = facts.status.pending;
  refresh();
}

void HomeAdapter::go(const QString& section) {
  if (links_.go) links_.go(section.toStdString());
}

void HomeAdapter::makeRoom() {
  if (links_.makeRoom) links_.makeRoom();
}

void HomeAdapter::signIn() {
  if (links_.signIn) links_.signIn();
}

// The offset and opacity depend only on the arguments: the view keeps the clock and asks again for
// each frame.
QVariantMap HomeAdapter::arrow(double seconds, bool still) const {
  const ArrowMotion motion = upArrowMotion(seconds, still);
  return {{"offset", motion.offset}, {"opacity", motion.opacity}};
}

}  // namespace brevanto::home
