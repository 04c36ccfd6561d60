// The app's open panel over Qt's own file dialog, which, unlike the desktop's dialogs, can be
// taught to accept files and folders in one pick. Needs a QApplication; main thread.
#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include "Brevanto/platform/OpenPanel.h"

namespace brevanto {

namespace detail {

// Qt's dialog in a files mode steps into a chosen folder instead of returning it; with
// folders allowed too, the accept button takes whatever is selected (a double click still
// opens a folder).
class FilesAndFoldersDialog : public QFileDialog {
 public:
  explicit FilesAndFoldersDialog(bool mixed) : mixed_(mixed) {}

  void accept() override {
    if (!mixed_) {
      QFileDialog::accept();
      return;
    }
    const QStringList chosen = selectedFiles();
    if (chosen.isEmpty()) return;
    for (const QString& path : chosen)
      if (!QFileInfo::exists(path)) return;
    QDialog::accept();
  }

 private:
  bool mixed_;
};

}  // namespace detail

inline std::vector<std::filesystem::path> runOpenPanel(const OpenPanelAsk& ask) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return {};
  if (!ask.files && !ask.folders) return {};
  const bool mixed = ask.files && ask.folders;
  detail::FilesAndFoldersDialog dialog(mixed);
  dialog.setOption(QFileDialog::DontUseNativeDialog, mixed);
  dialog.setWindowTitle(QString::fromStdString(ask.message));
  if (!ask.start.empty()) dialog.setDirectory(QString::fromStdString(ask.start.string()));
  if (!ask.files) {
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
  } else {
    dialog.setFileMode(ask.several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  if (!ask.prompt.empty())
    dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(ask.prompt));
  if (dialog.exec() != QDialog::Accepted) return {};
  std::vector<std::filesystem::path> chosen;
  for (const QString& path : dialog.selectedFiles()) chosen.emplace_back(path.toStdString());
  if (!ask.several && chosen.size() > 1) chosen.resize(1);
  return chosen;
}

}  // namespace brevanto
