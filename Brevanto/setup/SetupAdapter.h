// The QML face of the set-up window: publishes what each page shows (`view`: texts, visibility
// and enabled states the model decided) and forwards each control to the model; the sign-in
// pages are the sign-in adapter it is given; the recovery-code box's Copy and Save as PDF… are
// the box's own actions (RecoveryCodeActions). Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

namespace brevanto {

class RecoveryCodeActions;
class SetupModel;

class SetupAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)
  Q_PROPERTY(QObject* signIn READ signIn CONSTANT)

 public:
  struct Options {
    // The save dialog: the chosen path, or none when cancelled. Empty: the desktop's dialog.
    std::function<std::optional<QString>(const QString& proposed, const QString& message)>
        chooseSavePath;
    // An alert with the reason a save failed. Empty: the desktop's message box.
    std::function<void(const QString&)> showError;
    // The sign-in pages' adapter (it must outlive this one); none in samples without them.
    QObject* signIn = nullptr;
    std::string appName = "Drive";
    // A design-time window: its controls change nothing outside it.
    bool sample = false;
  };

  SetupAdapter(std::shared_ptr<SetupModel> model, Options options, QObject* parent = nullptr);
  ~SetupAdapter() override;

  QVariantMap view() const;
  QObject* signIn() const { return options_.signIn; }
  SetupModel& model() { return *model_; }

  Q_INVOKABLE void appeared();
  Q_INVOKABLE void continueFromWelcome();
  Q_INVOKABLE void signInAgain();
  Q_INVOKABLE void signInDone();
  Q_INVOKABLE void setVolumeName(const QString& text);
  Q_INVOKABLE void setRecoveryInput(const QString& text);
  Q_INVOKABLE void setBucketField(const QString& field, const QString& text);
  Q_INVOKABLE void setSwitch(const QString& name, bool on);
  Q_INVOKABLE void setUploadChoice(int index);
  Q_INVOKABLE void goPressed();
  Q_INVOKABLE void otherPressed();
  Q_INVOKABLE void useOwnStorage();
  Q_INVOKABLE void bucketBack();
  Q_INVOKABLE void askForNotifications();
  Q_INVOKABLE void stepShown();
  Q_INVOKABLE void copyCode();
  Q_INVOKABLE void saveCodeAsPdf();
  // The smart features' "Choose Model File…".
  Q_INVOKABLE void chooseModelFile();
  // After the account may have changed elsewhere (the manager's poll, a sign-in page).
  Q_INVOKABLE void refresh();

 signals:
  void changed();

 private:
  void boxTakesTheNewCode();

  std::shared_ptr<SetupModel> model_;
  Options options_;
  RecoveryCodeActions* codeActions_;  // a child
};

// Registers nothing: the adapter is handed to QML as an object property.

}  // namespace brevanto
