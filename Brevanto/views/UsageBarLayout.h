// The usage bar's geometry as a QML object: the view sets the width and the two shares and
// binds its parts to the results (UsageBarGeometry decides them). Main thread only.
#pragma once

#include <QObject>

#include "Brevanto/account/UsageBar.h"

namespace brevanto {

class UsageBarLayout : public QObject {
  Q_OBJECT
  Q_PROPERTY(double width MEMBER width_ WRITE setWidth NOTIFY changed)
  Q_PROPERTY(double files MEMBER files_ WRITE setFiles NOTIFY changed)
  Q_PROPERTY(double trash MEMBER trash_ WRITE setTrash NOTIFY changed)
  Q_PROPERTY(bool grown MEMBER grown_ WRITE setGrown NOTIFY changed)
  Q_PROPERTY(bool still MEMBER still_ WRITE setStill NOTIFY changed)
  Q_PROPERTY(double filesWidth READ filesWidth NOTIFY changed)
  Q_PROPERTY(double trashWidth READ trashWidth NOTIFY changed)
  Q_PROPERTY(bool drawsFiles READ drawsFiles NOTIFY changed)
  Q_PROPERTY(bool drawsTrash READ drawsTrash NOTIFY changed)
  Q_PROPERTY(double freeWidth READ freeWidth NOTIFY changed)
  Q_PROPERTY(double freeLeadingRadius READ freeLeadingRadius NOTIFY changed)
  Q_PROPERTY(double partScale READ partScale NOTIFY changed)

 public:
  using QObject::QObject;

  void setWidth(double value) { set(width_, value); }
  void setFiles(double value) { set(files_, value); }
  void setTrash(double value) { set(trash_, value); }
  void setGrown(bool value) { set(grown_, value); }
  void setStill(bool value) { set(still_, value); }

  double filesWidth() const { return geometry().filesWidth; }
  double trashWidth() const { return geometry().trashWidth; }
  bool drawsFiles() const { return geometry().drawsFiles; }
  bool drawsTrash() const { return geometry().drawsTrash; }
  double freeWidth() const { return geometry().freeWidth; }
  double freeLeadingRadius() const { return geometry().freeLeadingRadius; }
  double partScale() const { return geometry().partScale; }

 signals:
  void changed();

 private:
  template <class T>
  void set(T& field, T value) {
    if (field == value) return;
    field = value;
    emit changed();
  }
  UsageBarGeometry geometry() const {
    return UsageBarGeometry::of(width_, files_, trash_, grown_, still_);
  }

  double width_ = 0;
  double files_ = 0;
  double trash_ = 0;
  bool grown_ = false;
  bool still_ = false;
};

// Registers the views' own QML types (module "Brevanto.Views"); once per process.
void registerViewTypes();

}  // namespace brevanto
