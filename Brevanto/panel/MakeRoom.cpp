/*
 * A request to empty Recently Deleted passes through the question, then runs on a worker thread
 * whose outcome is posted back to this object's thread. The workers use the object's mount table
 * and file system, so the destructor waits for them before those members go. The account settings'
 * callback takes the same path with figures read at the moment it is called.
 */
#include "Brevanto/panel/MakeRoom.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>

#include "Brevanto/manager/MountTable.h"
#include "Brevanto/panel/PanelModel.h"
#include "Brevanto/panel/RecentlyDeleted.h"

namespace brevanto::panel {

namespace {

bool askInMessageBox(const std::string& question, const std::string& explanation) {
  // A message box needs a QApplication. Without one the answer is no, so nothing is emptied
  // unasked.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
  QMessageBox box(QMessageBox::Warning, QString::fromStdString(question),
                  QString::fromStdString(question));
  box.setInformativeText(QString::fromStdString(explanation));
  QPushButton* empty = box.addButton(QStringLiteral("Empty"), QMessageBox::DestructiveRole);
  box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box.setDefaultButton(empty);
  // Brought to the front over whichever window was active.
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.raise();
  box.activateWindow();
  box.exec();
  // Escape or closing the box selects the lone reject button, so both count as Cancel.
  return box.clickedButton() == empty;
}

}  // namespace

RecentlyDeletedEmptier::RecentlyDeletedEmptier(std::shared_ptr<MountTable> mounts,
                                               drive::FileSystem& files, Ask ask)
    : mounts_(std::move(mounts)), files_(files), ask_(std::move(ask)) {
  if (!ask_) ask_ = askInMessageBox;
}

RecentlyDeletedEmptier::~RecentlyDeletedEmptier() { finish(); }

void RecentlyDeletedEmptier::finish() {
  // This blocks until the running emptyings end. Outcomes they have queued by then are delivered
  // later by the event loop, or dropped if this object is destroyed first.
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
  threads_.clear();
}

void RecentlyDeletedEmptier::confirmEmptyRecentlyDeleted(const std::filesystem::path& mountPoint,
                                                         std::int64_t count, std::uint64_t bytes,
                                                         Done done) {
  if (!ask_(emptyQuestion(), emptyExplanation(count, bytes))) return;
  emptyRecentlyDeleted(mountPoint, std::move(done));
}

void RecentlyDeletedEmptier::emptyRecentlyDeleted(const std::filesystem::path& mountPoint,
                                                  Done done) {
  // The path is captured by copy because the thread outlives this call and the caller's reference.
  threads_.emplace_back([this, mountPoint, done = std::move(done)] {
    const std::optional<std::string> problem =
        panel::emptyRecentlyDeleted(mountPoint, *mounts_, files_);
    QMetaObject::invokeMethod(
        this, [done, problem] { done(problem); }, Qt::QueuedConnection);
  });
}

std::function<void(RecentlyDeletedEmptier::Done)> RecentlyDeletedEmptier::forAccountPane(
    std::function<std::filesystem::path()> mountPoint, std::function<drive::DriveStatus()> status) {
  // The returned function holds a bare pointer to this object, so it must not be called after the
  // object is gone.
  return [this, mountPoint = std::move(mountPoint), status = std::move(status)](Done done) {
    const drive::DriveStatus now = status();
    confirmEmptyRecentlyDeleted(mountPoint(), static_cast<std::int64_t>(now.trashItems.value_or(0)),
                                now.trashBytes.value_or(0), std::move(done));
  };
}

}  // namespace brevanto::panel
