/*
 * Holds one code and acts on it when asked, by copying it or saving it as a page. Each of the two
 * steps that need the user, choosing a path and showing an error, goes through a hook if one is
 * set and otherwise through a widget dialog. An empty code makes both actions do nothing.
 */
#include "Brevanto/setup/RecoveryCodeActions.h"

#include <QApplication>
#include <QClipboard>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QtQml>

#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/setup/RecoveryCodePdf.h"

namespace brevanto {

namespace {

// Dialogs need widgets; a view drawn without them (a picture, a test) asks nothing.
bool hasWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// A cancelled dialog and an application without widgets give the same answer, so the caller simply
// stops in both cases.
std::optional<QString> askWhereToSave(const QString& proposed, const QString& message) {
  if (!hasWidgets()) return std::nullopt;
  const QString chosen = QFileDialog::getSaveFileName(
      nullptr, message, QDir::home().filePath(proposed), QStringLiteral("PDF (*.pdf)"));
  if (chosen.isEmpty()) return std::nullopt;
  return chosen;
}

void warnSaveFailed(const QString& reason) {
  if (hasWidgets()) QMessageBox::warning(nullptr, QString::fromStdString(appDisplayName()), reason);
}

}  // namespace

RecoveryCodeActions::RecoveryCodeActions(QObject* parent)
    : QObject(parent), appName_(QString::fromStdString(appDisplayName())) {}

void RecoveryCodeActions::setCode(const QString& code) {
  // Setting the same code again keeps the copied mark and sends no signal.
  if (code == code_) return;
  code_ = code;
  copied_ = false;
  emit changed();
}

void RecoveryCodeActions::setDrive(const QString& drive) {
  if (drive == drive_) return;
  drive_ = drive;
  emit changed();
}

void RecoveryCodeActions::copyCode() {
  if (code_.isEmpty()) return;
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  // Checked before the data is allocated, because only the clipboard takes ownership of it.
  if (app == nullptr) return;
  auto* data = new QMimeData;
  data->setText(code_);
  // Clipboard managers keep no history of what is marked secret.
  data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
  app->clipboard()->setMimeData(data);
  // Set only once the clipboard has been given the code, and cleared by setCode() when the code
  // changes.
  copied_ = true;
  emit changed();
}

void RecoveryCodeActions::saveAsPdf() {
  if (code_.isEmpty()) return;
  const QString message = QStringLiteral(
      "Keep it somewhere that is not this computer: whoever has this page can open your files.");
  const QString proposed = RecoveryCodePdf::proposedName(appName_);
  const auto path = hooks_.chooseSavePath ? hooks_.chooseSavePath(proposed, message)
                                          : askWhereToSave(proposed, message);
  // A hook may answer with an empty path; it counts as a cancel.
  if (!path || path->isEmpty()) return;
  // The page is made after the path is chosen, so a cancel costs nothing and the date is that of
  // the save.
  const auto page = RecoveryCodePdf::make(code_, drive_, appName_, QDate::currentDate());
  if (!page) return;
  // write() returns a reason only when it fails; success shows nothing.
  if (auto failure = RecoveryCodePdf::write(*path, *page))
    hooks_.showError ? hooks_.showError(*failure) : warnSaveFailed(*failure);
}

void registerSetupTypes() {
  // The static's initializer runs once, so later calls do not register the type again.
  static const bool registered = [] {
    qmlRegisterType<RecoveryCodeActions>("Brevanto.Setup", 1, 0, "RecoveryCodeActions");
    return true;
  }();
  (void)registered;
}

}  // namespace brevanto
