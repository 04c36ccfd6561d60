/*
 * Turns the model's decisions into Qt values and signals for QML. Getters work from `facts_`, a
 * cached snapshot, and from the model's current section. `refresh` replaces the snapshot and emits
 * `changed`, while moves between sections emit `sectionChanged`. A change in the facts therefore
 * reaches the views only after `refresh` is called.
 */
#include "Brevanto/mainwindow/MainWindowAdapter.h"

#include <QFile>

namespace brevanto::mainwindow {

MainWindowAdapter::MainWindowAdapter(MainWindowModel model, std::function<MainWindowFacts()> facts,
                                     QObject* home, QObject* parent)
    : QObject(parent), model_(std::move(model)), factsOf_(std::move(facts)), home_(home) {
  // Fills the snapshot before any getter runs. It calls the member because the parameter has been
  // moved from.
  if (factsOf_) facts_ = factsOf_();
}

void MainWindowAdapter::refresh() {
  if (factsOf_) facts_ = factsOf_();
  emit changed();
}

QVariantList MainWindowAdapter::sections() const {
  QVariantList list;
  for (Section s : MainWindowModel::visible(facts_)) {
    const SectionInfo& i = info(s);
    const auto badge = MainWindowModel::badge(s, facts_);
    // The badge key is present in each row, with a null string standing for no badge.
    list.push_back(QVariantMap{{"raw", i.raw},
                               {"title", i.title},
                               {"symbol", i.symbol},
                               {"badge", badge ? QString::fromStdString(*badge) : QString()}});
  }
  return list;
}

QString MainWindowAdapter::page() const {
  const QString file = QString::fromStdString(pageFor(model_.section()));
  // The name is tested first, as an empty one would leave only the folder's own path to look up.
  if (file.isEmpty() || !QFile::exists(QStringLiteral(":/qml/") + file)) return {};
  return file;
}

QVariantMap MainWindowAdapter::pageProperties() const {
  return pageProperties_.value(QString::fromLatin1(info(model_.section()).raw));
}

void MainWindowAdapter::setPageProperties(const QString& raw, QVariantMap properties) {
  pageProperties_.insert(raw, std::move(properties));
  // Emitted after the insert, so that a view rereading `pageProperties` gets the new map.
  if (raw == section()) emit sectionChanged();
}

QString MainWindowAdapter::searchTooltip() const {
  return QString::fromStdString(MainWindowModel::searchTooltip(facts_.shortcut));
}

QVariantMap MainWindowAdapter::account() const {
  const AccountRow row = MainWindowModel::accountRow(facts_);
  return {{"badgeName", QString::fromStdString(row.badgeName)},
          {"title", QString::fromStdString(row.title)},
          {"accessibility", QString::fromStdString(row.accessibility)}};
}

void MainWindowAdapter::select(const QString& raw) {
  // An unknown name or the section already chosen emits nothing.
  if (auto s = sectionFromRaw(raw.toStdString()); s && *s != model_.section()) {
    model_.select(*s);
    emit sectionChanged();
  }
}

void MainWindowAdapter::showSection(const QVariant& object) {
  std::optional<std::string> name;
  // Other variant types are not converted; they leave `name` empty, which the model ignores.
  if (object.typeId() == QMetaType::QString) name = object.toString().toStdString();
  if (model_.showSection(name)) emit sectionChanged();
}

void MainWindowAdapter::showShared() {
  // The model's call returns nothing, so comparing before and after tells whether to emit.
  const Section before = model_.section();
  model_.showShared();
  if (model_.section() != before) emit sectionChanged();
}

void MainWindowAdapter::appeared() {
  const Section before = model_.section();
  model_.appeared();
  if (model_.section() != before) emit sectionChanged();
}

// Uses the same snapshot as the displayed account row, so the press matches what the row shows.
void MainWindowAdapter::pressAccount() { model_.pressAccount(facts_); }
void MainWindowAdapter::pressSearch() { model_.pressSearch(); }
void MainWindowAdapter::pressFinder() { model_.pressFinder(facts_); }

}  // namespace brevanto::mainwindow
