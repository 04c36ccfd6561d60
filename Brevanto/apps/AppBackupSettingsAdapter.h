// The App Backup tab's model for QML: one `view` map redrawn whenever the controller changes,
// and the actions the tab and its restore sheet take. Takes over the controller's `changed`
// for its life. Main thread only.
#pragma once

#include <QObject>
#include <QVariantMap>
#include <memory>

#include "Brevanto/apps/AppBackupSettingsModel.h"

namespace brevanto {

class AppBackupSettingsAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)

 public:
  explicit AppBackupSettingsAdapter(std::unique_ptr<AppBackupSettingsModel> model,
                                    QObject* parent = nullptr);
  ~AppBackupSettingsAdapter() override;

  AppBackupSettingsModel& model() { return *model_; }
  QVariantMap view() const;

  Q_INVOKABLE void appeared();
  Q_INVOKABLE void setEnabled(bool on);
  Q_INVOKABLE void backUpNow();
  Q_INVOKABLE void setIncluded(const QString& id, bool on);
  Q_INVOKABLE void openRestore();
  Q_INVOKABLE void closeRestore();
  Q_INVOKABLE void chooseSource(const QString& mac);
  Q_INVOKABLE void restore();

 signals:
  void changed();

 private:
  std::unique_ptr<AppBackupSettingsModel> model_;
  bool wanted_ = false;
};

}  // namespace brevanto
