// The earlier-versions window's QML face: the model's state as one map (rows with their
// texts, the chosen row, the panel's state, the footer), its operations, and the pictures
// the model made, served to QML as "image://versions/<n>". Main thread, except the picture
// store, which the model's background work fills.
#pragma once

#include <QImage>
#include <QObject>
#include <QQuickImageProvider>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "Brevanto/versions/VersionsModel.h"

class QQmlEngine;

namespace brevanto {

class VersionsPictures : public QQuickImageProvider {
 public:
  VersionsPictures() : QQuickImageProvider(QQuickImageProvider::Image) {}
  // Keeps the picture and gives its source; any thread.
  QString keep(const QImage& image);
  QImage requestImage(const QString& id, QSize* size, const QSize& requested) override;
  // The engine's store, made and added on first use.
  static VersionsPictures& of(QQmlEngine& engine);

 private:
  std::mutex lock_;
  std::map<QString, QImage> images_;
  int next_ = 0;
};

class VersionsAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)

 public:
  // The model is made by `make` with links whose `changed` tells this adapter.
  VersionsAdapter(const std::function<std::shared_ptr<VersionsModel>(VersionsModel::Links)>& make,
                  VersionsModel::Links links, std::function<void()> close,
                  QObject* parent = nullptr);
  QVariantMap view() const;
  VersionsModel& model() { return *model_; }

  Q_INVOKABLE void choose(const QString& id);
  Q_INVOKABLE void restore() { model_->restore(); }
  Q_INVOKABLE void putBackAsCopy() { model_->putBackAsCopy(); }
  Q_INVOKABLE void open();
  Q_INVOKABLE void close();

  // The app's links: queued main-thread posts, the global thread pool, pictures read by Qt's
  // image readers (else the file type's icon) and the file manager.
  static VersionsModel::Links appLinks(QQmlEngine& engine, QObject* context);

 signals:
  void changed();

 private:
  std::shared_ptr<VersionsModel> model_;
  std::function<void()> close_;
};

}  // namespace brevanto
