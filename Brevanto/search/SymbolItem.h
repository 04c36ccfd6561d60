// The search window's symbols, drawn as small vector shapes in one colour: the field's
// magnifying glass and sparkles, the kinds of the result rows, the picture placeholder, the
// badge's sparkle and the footer's lock. Painted at three times its size so that it stays
// sharp when the view is scaled. Registered for QML as Brevanto.Search/Symbol. Main thread.
#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>

namespace brevanto::search {

class SymbolItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QString symbol READ symbol WRITE setSymbol NOTIFY changed)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)

 public:
  explicit SymbolItem(QQuickItem* parent = nullptr);
  QString symbol() const { return symbol_; }
  void setSymbol(const QString& symbol);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 protected:
  void geometryChange(const QRectF& now, const QRectF& before) override;

 private:
  QString symbol_ = QStringLiteral("doc");
  QColor color_ = Qt::black;
};

}  // namespace brevanto::search
