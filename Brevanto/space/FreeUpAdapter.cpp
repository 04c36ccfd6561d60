/*
 * Passes QML's actions on to a FreeUpView and keeps a converted copy of its face in view_. Actions
 * that go through act() are followed by refresh(), which converts the face again and signals;
 * reveal(), for instance, calls the view directly and leaves the copy as it was. QML reads the
 * stored copy, so a change made in the model shows after the next refresh().
 */
#include "Brevanto/space/FreeUpAdapter.h"

#include <QJsonDocument>

namespace brevanto {

namespace {

// Goes through JSON text to get from one library's value type to the other's. A face that is not a
// JSON object would come out as an empty map.
QVariantMap toQml(const nlohmann::json& face) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(face.dump())).toVariant().toMap();
}

}  // namespace

FreeUpAdapter::FreeUpAdapter(std::unique_ptr<FreeUpView> view, QObject* parent)
    : QObject(parent), section_(std::move(view)) {
  view_ = toQml(section_->face());
}

void FreeUpAdapter::refresh() {
  // Replaced before the signal, so bindings that read again on changed() get the new face.
  view_ = toQml(section_->face());
  emit changed();
}

void FreeUpAdapter::appeared() {
  act([&] {
    // The reset comes first, so the section starts on its first page with no sheet open;
    // appeared() then scans if the model is idle.
    section_->reset();
    section_->appeared();
  });
}

void FreeUpAdapter::open(const QString& category) {
  const auto found = drive::diskCategoryFromRaw(category.toStdString());
  // An unknown name or macOS is ignored; the overview marks the macOS row as one that does not
  // open.
  if (!found || *found == drive::DiskCategory::macOS) return;
  act([&] { section_->open(*found); });
}

void FreeUpAdapter::openTwins() {
  if (section_->page()) act([&] { section_->openTwins(*section_->page()); });
}

void FreeUpAdapter::back() {
  act([&] { section_->back(); });
}

void FreeUpAdapter::headerButton() {
  act([&] {
    // Follows what header() offers: stop on any page while work runs, otherwise a new scan from
    // the overview alone.
    if (section_->model().phase().kind == SpaceModel::PhaseKind::working)
      section_->stop();
    else if (!section_->page())
      section_->scanAgain();
  });
}

void FreeUpAdapter::review() {
  act([&] { section_->confirm(std::nullopt, std::nullopt); });
}

void FreeUpAdapter::freeCategory() {
  if (section_->page()) act([&] { section_->freeCategory(*section_->page()); });
}

void FreeUpAdapter::freeDuplicates() {
  act([&] { section_->freeDuplicates(); });
}

void FreeUpAdapter::freeSuggestions() {
  act([&] { section_->freeSuggestions(); });
}

void FreeUpAdapter::cancelConfirm() {
  act([&] { section_->cancelConfirm(); });
}

void FreeUpAdapter::confirmFree() {
  act([&] { section_->confirmFree(); });
}

void FreeUpAdapter::chooseItem(const QString& path, bool on) {
  act([&] { section_->chooseItem(path.toStdString(), on); });
}

void FreeUpAdapter::chooseGroup(const QString& id, bool on) {
  act([&] { section_->chooseGroup(id.toStdString(), on); });
}

void FreeUpAdapter::showAll(const QString& id) {
  act([&] { section_->showAll(id.toStdString()); });
}

void FreeUpAdapter::showMoreTwins() {
  act([&] { section_->showMoreTwins(); });
}

void FreeUpAdapter::reveal(const QString& path) { section_->reveal(path.toStdString()); }

void FreeUpAdapter::tickApp(const QString& path, bool on) {
  act([&] { section_->tickApp(path.toStdString(), on); });
}

void FreeUpAdapter::pressOffload() {
  act([&] { section_->pressOffload(); });
}

void FreeUpAdapter::cancelOffload() {
  act([&] { section_->cancelOffload(); });
}

void FreeUpAdapter::confirmOffload() {
  act([&] { section_->confirmOffload(); });
}

void FreeUpAdapter::bringBack(const QString& path) {
  act([&] { section_->bringBack(path.toStdString()); });
}

void FreeUpAdapter::openBackupSettings() { section_->openBackupSettings(); }

void FreeUpAdapter::allowAccess() { section_->showGuide(); }

void FreeUpAdapter::reopen() { section_->relaunch(); }

}  // namespace brevanto
