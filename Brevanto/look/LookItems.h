// The shared look's painted pieces for QML (module Brevanto.Look): the sky behind a window, the
// cloud gauge's liquid, a soft shadow, a card's glow, the app's cloud silhouette and the views'
// symbols. Each paints one frame of what its properties say; the QML around it drives the
// clock. Main thread only.
#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QVariantList>

namespace brevanto::look {

class SkyItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(int clouds MEMBER clouds_ NOTIFY changed)
  Q_PROPERTY(double seconds MEMBER seconds_ NOTIFY changed)
  Q_PROPERTY(bool still MEMBER still_ NOTIFY changed)
  Q_PROPERTY(bool dark MEMBER dark_ NOTIFY changed)
  Q_PROPERTY(QColor glow MEMBER glow_ NOTIFY changed)

 public:
  explicit SkyItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 protected:
  // The sky has no edges to keep sharp: half a pixel per point is enough and paints a quarter.
  void geometryChange(const QRectF& now, const QRectF& before) override;

 private:
  int clouds_ = 2;
  double seconds_ = 0;
  bool still_ = false;
  bool dark_ = false;
  QColor glow_ = QColor(255, 255, 255, 204);
};

// The gauge's body, liquid, gloss and outline inside its 240 : 161 box, fitted to the item.
class GaugeItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(double level MEMBER level_ NOTIFY changed)
  Q_PROPERTY(double shift MEMBER shift_ NOTIFY changed)
  Q_PROPERTY(bool glow MEMBER glow_ NOTIFY changed)
  Q_PROPERTY(QColor liquidTop MEMBER top_ NOTIFY changed)
  Q_PROPERTY(QColor liquidBottom MEMBER bottom_ NOTIFY changed)
  Q_PROPERTY(QColor body MEMBER body_ NOTIFY changed)

 public:
  explicit GaugeItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 protected:
  void geometryChange(const QRectF& now, const QRectF& before) override;

 private:
  double level_ = 170;
  double shift_ = 0;
  bool glow_ = true;
  QColor top_, bottom_, body_;
};

// A blurred rounded rectangle `blur` points inside the item's edges: the shadow of a card.
class ShadowItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(double blur MEMBER blur_ NOTIFY changed)
  Q_PROPERTY(double radius MEMBER radius_ NOTIFY changed)
  Q_PROPERTY(QColor color MEMBER color_ NOTIFY changed)

 public:
  explicit ShadowItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  double blur_ = 15;
  double radius_ = 16;
  QColor color_ = QColor(0, 0, 0, 40);
};

// A disc filled with a linear gradient of `colours` from its top-left to its bottom-right.
class DiscItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QVariantList colours MEMBER colours_ NOTIFY changed)

 public:
  explicit DiscItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 protected:
  void geometryChange(const QRectF& now, const QRectF& before) override;

 private:
  QVariantList colours_;
};

// The app's cloud silhouette filled with one colour.
class CloudItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QColor color MEMBER color_ NOTIFY changed)

 public:
  explicit CloudItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 protected:
  void geometryChange(const QRectF& now, const QRectF& before) override;

 private:
  QColor color_ = Qt::white;
};

// A glow of light inside a rounded card: `rings` ellipses of `color`, each smaller than the
// last, centred in `glow` (item coordinates), and nothing painted outside the item's rounded
// shape of `radius`. A clipping item would cut the glow at its square corners instead.
class GlowItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QRectF glow MEMBER glow_ NOTIFY changed)
  Q_PROPERTY(double radius MEMBER radius_ NOTIFY changed)
  Q_PROPERTY(int rings MEMBER rings_ NOTIFY changed)
  Q_PROPERTY(QColor color MEMBER color_ NOTIFY changed)

 public:
  explicit GlowItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 protected:
  void geometryChange(const QRectF& now, const QRectF& before) override;

 private:
  QRectF glow_;
  double radius_ = 0;
  int rings_ = 16;
  QColor color_ = QColor(255, 255, 255, 16);
};

// A named symbol of the views (the names the views were designed with: "house", "clock", ...)
// drawn from the desktop's Adwaita symbolic icons, recoloured. Nothing is drawn for a name
// without an icon or when the icon theme is missing.
class SymbolIconItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QString symbol MEMBER symbol_ NOTIFY changed)
  Q_PROPERTY(QColor color MEMBER color_ NOTIFY changed)

 public:
  explicit SymbolIconItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;
  // The icon of a symbol name, read once per process; a null image when there is none.
  static QImage icon(const QString& symbol);

 signals:
  void changed();

 protected:
  // Three pixels per point whatever the scale: the icons are larger pictures, and a smooth
  // scale straight down to a 16-point symbol loses its thin strokes.
  void geometryChange(const QRectF& now, const QRectF& before) override;

 private:
  QString symbol_;
  QColor color_ = Qt::black;
};

// The look's numbers for QML (singleton Brevanto.Look/Look): the QML pieces compute nothing
// themselves.
class LookFunctions : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  Q_INVOKABLE QString letters(const QString& name) const;
  Q_INVOKABLE double gaugeLevel(double fraction, bool filled) const;
  Q_INVOKABLE double gaugeShift(double seconds, bool still) const;
  Q_INVOKABLE double gaugeBob(double seconds, bool still) const;
  // Seconds on the looks' clock (from 1 January 2001) now.
  Q_INVOKABLE double seconds() const;
};

// Registers the types above (once per process).
void registerLookTypes();

// Pixels per point the gauge, discs and clouds paint beyond their window's device pixel
// ratio (which Qt applies itself): 1 in the app; a picture drawn with its content scaled by
// an item, at a ratio of 1, sets its scale before making the view so their edges stay sharp.
void setPaintScale(double scale);
// A painted item's texture size for `size` in points at that scale.
QSize sharpSize(const QSizeF& size);

}  // namespace brevanto::look
