// The activity page's QML face: a list model of the shown events (rows read on demand, so a
// long timeline costs what is on screen), the chips, the empty text, the message and the
// put-back question; and the badge symbols, drawn as small vector shapes in one colour
// (registered as Brevanto.Activity/ActivitySymbol). Main thread.
#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QQuickPaintedItem>
#include <QVariantList>
#include <map>
#include <memory>

#include "Brevanto/activity/ActivityPage.h"

namespace brevanto {

class ActivitySymbolItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QString symbol READ symbol WRITE setSymbol NOTIFY changed)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)

 public:
  explicit ActivitySymbolItem(QQuickItem* parent = nullptr);
  QString symbol() const { return symbol_; }
  void setSymbol(const QString& symbol);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  QString symbol_;
  QColor color_ = Qt::white;
};

class ActivityAdapter : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(QVariantList chips READ chips NOTIFY changed)
  Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
  Q_PROPERTY(QString message READ message NOTIFY changed)
  Q_PROPERTY(bool asking READ asking NOTIFY changed)
  Q_PROPERTY(QString questionTitle READ questionTitle NOTIFY changed)
  Q_PROPERTY(QString questionMessage READ questionMessage NOTIFY changed)
  Q_PROPERTY(int count READ count NOTIFY changed)

 public:
  enum Role {
    EventIdRole = Qt::UserRole + 1,
    KindRole,
    TitleRole,
    DetailRole,
    SymbolRole,
    ColourRole,
    TroubleRole,
    BusyRole,
    TimeRole,
    DayRole,
    FirstOfDayRole,
    FinderRole,
    MovesRole,
    OpenRole,
    ShowTextRole,
    CanPutBackRole,
  };

  explicit ActivityAdapter(std::unique_ptr<ActivityPage> page, QObject* parent = nullptr);
  ~ActivityAdapter() override;
  static void registerTypes();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  QVariantList chips() const;
  QString emptyText() const;
  QString message() const;
  bool asking() const { return page_->returning().has_value(); }
  QString questionTitle() const;
  QString questionMessage() const;
  int count() const { return static_cast<int>(page_->events().size()); }
  ActivityPage& page() { return *page_; }

  Q_INVOKABLE void refresh();
  // The page came on screen.
  Q_INVOKABLE void appear();
  Q_INVOKABLE void pick(const QString& kind);
  Q_INVOKABLE void toggleOpen(int row);
  Q_INVOKABLE void showInFinder(int row);
  Q_INVOKABLE void putBack(int row);
  Q_INVOKABLE void putBackItem(int row, int item);
  Q_INVOKABLE void answer(bool goAhead);

 signals:
  void changed();

 private:
  std::unique_ptr<ActivityPage> page_;
  // Day titles by calendar day, for the render in hand.
  mutable std::map<long, QString> days_;
};

}  // namespace brevanto
