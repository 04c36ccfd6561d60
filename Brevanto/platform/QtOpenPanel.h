// The app's open panel over Qt's own file dialog, which, unlike the desktop's dialogs, can be
// taught to accept files and folders in one pick. Needs a QApplication; main thread.
#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>

#include "Brevanto/platform/OpenPanel.h"

namespace brevanto {

namespace detail {

// Qt's dialog in a files mode steps into a chosen folder instead of returning it, and its
// accept button reads "&Open" whenever a folder is selected. With folders allowed too, a
// folder is something to pick: the button is the dialog's own, keeps the prompt whatever is
// selected and takes what is selected; a double click or Enter in the list still opens a
// folder, as in any file dialog.
class FilesAndFoldersDialog : public QFileDialog {
 public:
  explicit FilesAndFoldersDialog(bool mixed) : mixed_(mixed) {}

  // Puts the button that keeps its word in place of Qt's; after the dialog's options are set
  // (its widgets exist only without the desktop's dialog).
  void keepPrompt(const QString& prompt) {
    if (!mixed_) return;
    auto* box = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (box == nullptr) return;
    if (QPushButton* open = box->button(QDialogButtonBox::Open)) {
      box->removeButton(open);
      delete open;
    }
    pick_ = box->addButton(prompt.isEmpty() ? tr("&Choose") : prompt, QDialogButtonBox::AcceptRole);
    pick_->setDefault(true);
    pick_->setEnabled(false);
    const auto follow = [this] { pick_->setEnabled(!chosen().isEmpty()); };
    connect(this, &QFileDialog::currentChanged, pick_, follow);
    connect(this, &QFileDialog::directoryEntered, pick_, follow);
    if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
      connect(name, &QLineEdit::textChanged, pick_, follow);
    if (auto* list = findChild<QAbstractItemView*>(QStringLiteral("listView")))
      connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, pick_, follow);
  }

  void accept() override {
    if (!mixed_) {
      QFileDialog::accept();
      return;
    }
    if (chosen().isEmpty()) return;
    QDialog::accept();
  }

 private:
  // What is selected or typed, when all of it exists; else nothing.
  QStringList chosen() const {
    const QStringList paths = selectedFiles();
    for (const QString& path : paths)
      if (!QFileInfo::exists(path)) return {};
    return paths;
  }

  bool mixed_;
  QPushButton* pick_ = nullptr;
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
  dialog.keepPrompt(QString::fromStdString(ask.prompt));
  if (dialog.exec() != QDialog::Accepted) return {};
  std::vector<std::filesystem::path> chosen;
  for (const QString& path : dialog.selectedFiles()) chosen.emplace_back(path.toStdString());
  if (!ask.several && chosen.size() > 1) chosen.resize(1);
  return chosen;
}

}  // namespace brevanto
