// The drop tray's picture: one painted item of the tray's canvas (680 by bar + 252 points)
// drawn with QPainter from the tray's model and the store of drops: the outline of the stage
// with its shadow, the sky, the tiles, the status rows, the question and its buttons. The
// outline glides between stages and the tiles move as TrayMotion says; the sky moves unless
// time stands still (`still`, or reduce motion), when it is drawn at 4.0 s.
// Main thread only.
#pragma once

#include <QElapsedTimer>
#include <QQuickPaintedItem>
#include <QTimer>

#include "Brevanto/tray/TrayModel.h"
#include "Brevanto/tray/TrayMotion.h"

namespace brevanto::tray {

// What the canvas and the panel's QML read: the model, the store and whether time stands
// still; `changed` after every change of either.
class TrayAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(double canvasHeight READ canvasHeight NOTIFY changed)
  Q_PROPERTY(bool still READ still CONSTANT)

 public:
  TrayAdapter(TrayModel& model, DropStore& store, bool still, QObject* parent = nullptr);
  TrayModel& model() { return model_; }
  DropStore& store() { return store_; }
  double canvasHeight() const { return model_.layout.bar + 252; }
  bool still() const { return still_; }
  // A right-click on a folder tile (pins it); whether one was there.
  Q_INVOKABLE bool pinAt(double x, double y);
  void notify() { emit changed(); }

 signals:
  void changed();

 private:
  TrayModel& model_;
  DropStore& store_;
  bool still_;
};

class TrayCanvas : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QObject* tray READ tray WRITE setTray NOTIFY trayChanged)
  // Where the item's left edge lies in the canvas: a window cut at the screen's edge shows
  // the canvas from there on.
  Q_PROPERTY(double shift READ shift WRITE setShift NOTIFY shiftChanged)

 public:
  explicit TrayCanvas(QQuickItem* parent = nullptr);
  QObject* tray() const { return adapter_; }
  void setTray(QObject* tray);
  double shift() const { return shift_; }
  void setShift(double shift);
  void paint(QPainter* painter) override;

  // Registers the QML type Brevanto.Tray/TrayCanvas once.
  static void registerType();

 signals:
  void trayChanged();
  void shiftChanged();

 protected:
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

 private:
  void modelChanged();
  void frameTick();
  // The sky's clock: it runs while the sky plays and stands while it rests.
  double seconds() const;
  // Whether the sky and the peek's glow, which move on their own, play now.
  bool skyPlays() const;

  // Time as the motion sees it: seconds since the canvas was made.
  double clock() const;
  // Reduce motion as the model read it at its last change of stage.
  bool calm() const;

  TrayAdapter* adapter_ = nullptr;
  double shift_ = 0;
  QTimer frames_;
  QElapsedTimer clock_;
  TrayMotion motion_;
  // The sky (and a hovered tile's breath) plays for a while after each change of the model
  // (a stage, a hover, a drag), then rests, so an open tray nobody touches draws nothing: until `skyUntil_` on the
  // canvas's clock; its own clock stood at `skyTime_` when it last began to play, at `skyFrom_`.
  double skyUntil_ = 0;
  double skyTime_ = 0;
  double skyFrom_ = 0;
};

}  // namespace brevanto::tray
