// The "Drop Tray" tab's QML adapter over TraySettings, with what this desktop lets the tray do
// (read from the settings each time the view reads it). Main thread only.
#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantList>

#include "Brevanto/tray/TraySettings.h"

namespace brevanto::tray {

class TraySettingsAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(int style READ style NOTIFY changed)
  // The switch as shown: off where the tray cannot come out at a drag.
  Q_PROPERTY(bool openOnDrag READ openOnDrag NOTIFY changed)
  Q_PROPERTY(bool dragsSeen READ dragsSeen NOTIFY changed)
  Q_PROPERTY(int folders READ folders NOTIFY changed)
  Q_PROPERTY(int afterUpload READ afterUpload NOTIFY changed)
  Q_PROPERTY(QVariantList styleCards READ styleCards CONSTANT)
  Q_PROPERTY(QStringList folderTitles READ folderTitles CONSTANT)
  Q_PROPERTY(QStringList afterUploadTitles READ afterUploadTitles CONSTANT)
  Q_PROPERTY(QString explanation READ explanation NOTIFY changed)
  Q_PROPERTY(QString footer READ footer NOTIFY changed)
  Q_PROPERTY(QString unavailable READ unavailable NOTIFY changed)

 public:
  explicit TraySettingsAdapter(TraySettings& settings, QObject* parent = nullptr)
      : QObject(parent), settings_(settings) {}

  int style() const { return static_cast<int>(settings_.style()); }
  bool openOnDrag() const { return settings_.openOnDragShown(); }
  bool dragsSeen() const { return settings_.dragsSeen(); }
  int folders() const { return static_cast<int>(settings_.folders()); }
  int afterUpload() const { return static_cast<int>(settings_.afterUpload()); }
  QVariantList styleCards() const;
  QStringList folderTitles() const;
  QStringList afterUploadTitles() const;
  QString explanation() const { return QString::fromStdString(settings_.afterUploadExplanation()); }
  QString footer() const { return QString::fromStdString(settings_.footer()); }
  QString unavailable() const { return QString::fromStdString(settings_.desktopNote()); }

  Q_INVOKABLE void chooseStyle(int index);
  Q_INVOKABLE void setOpenOnDrag(bool on);
  Q_INVOKABLE void chooseFolders(int index);
  Q_INVOKABLE void chooseAfterUpload(int index);

 signals:
  void changed();

 private:
  TraySettings& settings_;
};

}  // namespace brevanto::tray
