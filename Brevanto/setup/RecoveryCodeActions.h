// What the recovery-code box does with its code, the same in the set-up's code step and in the
// recovery-code window: Copy puts it on the clipboard marked secret, Save as PDF… writes its
// printable page where the user chooses. Owned by the view that shows the code (the set-up
// adapter, or the window's QML). Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace brevanto {

class RecoveryCodeActions : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
  Q_PROPERTY(QString drive READ drive WRITE setDrive NOTIFY changed)
  Q_PROPERTY(bool copied READ copied NOTIFY changed)

 public:
  struct Hooks {
    // The save dialog: the chosen path, or none when cancelled. Empty: the desktop's dialog.
    std::function<std::optional<QString>(const QString& proposed, const QString& message)>
        chooseSavePath;
    // An alert with the reason a save failed. Empty: the desktop's message box.
    std::function<void(const QString&)> showError;
  };

  explicit RecoveryCodeActions(QObject* parent = nullptr);

  QString code() const { return code_; }
  // Another code is another box: it has not been copied yet.
  void setCode(const QString& code);
  QString drive() const { return drive_; }
  // The drive's name, for the page's subtitle only.
  void setDrive(const QString& drive);
  bool copied() const { return copied_; }
  void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }
  void setAppName(const QString& appName) { appName_ = appName; }

  // The code as held, one line with its dashes; nothing without a code.
  Q_INVOKABLE void copyCode();
  // Asks where, then writes the page for the owner only; a failure is shown, a cancel does
  // nothing.
  Q_INVOKABLE void saveAsPdf();

 signals:
  void changed();

 private:
  QString code_, drive_, appName_;
  bool copied_ = false;
  Hooks hooks_;
};

// Makes `RecoveryCodeActions` available to QML (module Brevanto.Setup). Idempotent.
void registerSetupTypes();

}  // namespace brevanto
