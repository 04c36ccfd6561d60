/*
 * Presents an activity page to QML as a flat list model and paints the small badge symbols. The
 * page object holds the events and makes the decisions; the adapter turns row numbers into events,
 * event fields into role values, and user actions into calls on the page. Refresh and pick swap
 * the rows inside a model reset and empty the cache of day titles, and the shared changed signal
 * then makes QML read the other properties again. Actions that take a row check it against the
 * current count first.
 */
#include "Brevanto/activity/ActivityAdapter.h"

#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>

#include "Brevanto/manager/AppHelpers.h"

namespace brevanto {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

std::string lastComponent(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ActivitySymbolItem::ActivitySymbolItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  setAcceptedMouseButtons(Qt::NoButton);
}

void ActivitySymbolItem::setSymbol(const QString& symbol) {
  if (symbol == symbol_) return;
  symbol_ = symbol;
  emit changed();
  update();
}

void ActivitySymbolItem::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  emit changed();
  update();
}

// Each symbol on a 24 x 24 grid, scaled to the item.
void ActivitySymbolItem::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing);
  // The shorter side sets the scale, so the square grid is not stretched, and the space left over
  // is split evenly. A 48 x 36 item gets a scale of 1.5 and is shifted by 6 across and 0 down.
  const double scale = std::min(width(), height()) / 24.0;
  painter->translate((width() - 24 * scale) / 2, (height() - 24 * scale) / 2);
  painter->scale(scale, scale);
  QPen pen(color_, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter->setPen(pen);
  painter->setBrush(Qt::NoBrush);
  const QString& s = symbol_;
  if (s == "arrow.up") {
    painter->drawLine(QPointF(12, 20), QPointF(12, 5));
    painter->drawPolyline(QPolygonF({QPointF(6, 11), QPointF(12, 4.5), QPointF(18, 11)}));
  } else if (s == "internaldrive") {
    painter->drawRoundedRect(QRectF(3, 7, 18, 11), 2.5, 2.5);
    painter->setPen(Qt::NoPen);
    painter->setBrush(color_);
    painter->drawEllipse(QPointF(16.5, 12.5), 1.6, 1.6);
  } else if (s == "person.2.fill") {
    painter->setPen(Qt::NoPen);
    painter->setBrush(color_);
    painter->drawEllipse(QPointF(9, 8), 3.4, 3.4);
    painter->drawEllipse(QPointF(16.5, 9), 2.8, 2.8);
    QPainterPath body;
    body.addRoundedRect(QRectF(3, 13, 12, 7), 3.5, 3.5);
    body.addRoundedRect(QRectF(13.5, 13.8, 8, 5.6), 2.8, 2.8);
    // The two bodies overlap between x = 13.5 and 15. Under a path's default odd-even fill that
    // strip would be a hole, so they are merged into one outline first.
    painter->drawPath(body.simplified());
  } else if (s == "tray.and.arrow.down.fill") {
    painter->drawLine(QPointF(12, 3.5), QPointF(12, 12));
    painter->drawPolyline(QPolygonF({QPointF(8.5, 9), QPointF(12, 12.5), QPointF(15.5, 9)}));
    painter->setPen(Qt::NoPen);
    painter->setBrush(color_);
    QPainterPath tray;
    tray.moveTo(3, 14);
    tray.lineTo(8, 14);
    tray.lineTo(9.5, 16.5);
    tray.lineTo(14.5, 16.5);
    tray.lineTo(16, 14);
    tray.lineTo(21, 14);
    tray.lineTo(21, 19);
    tray.quadTo(21, 21, 19, 21);
    tray.lineTo(5, 21);
    tray.quadTo(3, 21, 3, 19);
    tray.closeSubpath();
    painter->drawPath(tray);
  } else if (s == "link") {
    painter->save();
    painter->translate(12, 12);
    painter->rotate(-45);
    painter->drawRoundedRect(QRectF(-9.5, -3.5, 10, 7), 3.5, 3.5);
    painter->drawRoundedRect(QRectF(-0.5, -3.5, 10, 7), 3.5, 3.5);
    painter->restore();
  } else if (s == "exclamationmark") {
    painter->setPen(QPen(color_, 3.2, Qt::SolidLine, Qt::RoundCap));
    painter->drawLine(QPointF(12, 4.5), QPointF(12, 14));
    painter->setPen(Qt::NoPen);
    painter->setBrush(color_);
    painter->drawEllipse(QPointF(12, 19), 1.9, 1.9);
  } else if (s == "exclamationmark.triangle.fill") {
    painter->setPen(Qt::NoPen);
    painter->setBrush(color_);
    QPainterPath triangle;
    triangle.moveTo(12, 3);
    triangle.lineTo(22, 20.5);
    triangle.lineTo(2, 20.5);
    triangle.closeSubpath();
    painter->drawPath(triangle);
    // White, because the mark lies on a triangle already filled with the item's colour. The round
    // cap turns the single point into a dot 2.2 units wide.
    painter->setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    painter->drawLine(QPointF(12, 9), QPointF(12, 14));
    painter->drawPoint(QPointF(12, 17.5));
  } else {
    // "doc" and anything else: a page with a folded corner.
    QPainterPath page;
    page.moveTo(6, 3);
    page.lineTo(14, 3);
    page.lineTo(19, 8);
    page.lineTo(19, 21);
    page.lineTo(6, 21);
    page.closeSubpath();
    painter->drawPath(page);
    painter->drawPolyline(QPolygonF({QPointF(14, 3), QPointF(14, 8), QPointF(19, 8)}));
  }
}

ActivityAdapter::ActivityAdapter(std::unique_ptr<ActivityPage> page, QObject* parent)
    : QAbstractListModel(parent), page_(std::move(page)) {
  registerTypes();
}

ActivityAdapter::~ActivityAdapter() = default;

void ActivityAdapter::registerTypes() {
  // Registers once per process, however many adapters are made. The flag is not locked, so calls
  // belong on one thread, and QML that imports the module must load after the first call.
  static bool done = false;
  if (done) return;
  done = true;
  qmlRegisterType<ActivitySymbolItem>("Brevanto.Activity", 1, 0, "ActivitySymbol");
}

int ActivityAdapter::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count();
}

QHash<int, QByteArray> ActivityAdapter::roleNames() const {
  return {{EventIdRole, "eventId"},   {KindRole, "kind"},         {TitleRole, "title"},
          {DetailRole, "detail"},     {SymbolRole, "symbol"},     {ColourRole, "colour"},
          {TroubleRole, "trouble"},   {BusyRole, "busy"},         {TimeRole, "time"},
          {DayRole, "day"},           {FirstOfDayRole, "firstOfDay"}, {FinderRole, "revealPath"},
          {MovesRole, "moves"},       {OpenRole, "open"},         {ShowTextRole, "showText"},
          {CanPutBackRole, "canPutBack"}};
}

QVariant ActivityAdapter::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  const auto& events = page_->events();
  const ActivityEvent& event = events[static_cast<std::size_t>(index.row())];
  const auto day = [&](const ActivityEvent& of) {
    // The key counts local calendar days from the clock's epoch, so the events of one day share it
    // and their title is formatted once. The title also depends on the page's now, which is why
    // refresh and pick empty the cache.
    const long key = calendarDays(ActivityDate{}, of.date);
    auto found = days_.find(key);
    if (found == days_.end())
      found = days_.emplace(key, text(dayTitle(of.date, page_->now()))).first;
    return found->second;
  };
  switch (role) {
    case EventIdRole: return text(event.id);
    case KindRole: return QString::fromLatin1(kindText(event.kind));
    case TitleRole: return text(event.title);
    case DetailRole: return text(event.detail);
    case SymbolRole: return text(event.symbol);
    case ColourRole: return QColor(QString::fromLatin1(event.colour.c_str()));
    case TroubleRole: return event.trouble;
    case BusyRole: return event.busy;
    case TimeRole: return event.busy ? QStringLiteral("Now") : text(shortTime(event.date));
    case DayRole: return day(event);
    case FirstOfDayRole:
      // A row opens a new day when its title differs from that of the row above, which works only
      // while events of the same day are adjacent. Row 0 has nothing above it and always opens
      // one.
      return index.row() == 0 || day(events[static_cast<std::size_t>(index.row() - 1)]) != day(event);
    case FinderRole: return event.finder ? text(*event.finder) : QString();
    case MovesRole: {
      // putBackItem takes a position in event.moves as its item number, so this list must keep the
      // same order.
      QVariantList moves;
      for (const OffloadRecord& record : event.moves)
        moves.append(QVariantMap{{"name", text(lastComponent(record.original))},
                                 {"size", text(byteCountText(record.bytes))}});
      return moves;
    }
    case OpenRole: return page_->isOpen(event.id);
    case ShowTextRole: return text(ActivityPage::showText(event.moves.size(), page_->isOpen(event.id)));
    case CanPutBackRole: return page_->canPutBack() && !event.moves.empty();
  }
  return {};
}

// A chip without a kind carries an empty string, which pick turns back into no kind. It counts as
// chosen when the page shows no particular kind, because two empty optionals compare equal.
QVariantList ActivityAdapter::chips() const {
  QVariantList list;
  for (const ActivityPage::Chip& chip : ActivityPage::chips())
    list.append(QVariantMap{{"label", text(chip.label)},
                            {"kind", chip.kind ? QString::fromLatin1(kindText(*chip.kind)) : QString()},
                            {"chosen", chip.kind == page_->showing()}});
  return list;
}

QString ActivityAdapter::emptyText() const { return text(page_->emptyText()); }
QString ActivityAdapter::message() const { return text(page_->message().value_or("")); }
QString ActivityAdapter::questionTitle() const { return text(page_->questionTitle()); }
QString ActivityAdapter::questionMessage() const { return text(page_->questionMessage()); }

// The reset must open before the page replaces its events, or views would hold rows that no longer
// exist. The changed signal comes after it, so bindings read the new count and texts.
void ActivityAdapter::refresh() {
  beginResetModel();
  days_.clear();
  page_->refresh();
  endResetModel();
  emit changed();
}

void ActivityAdapter::appear() {
  // Outside the reset: catching up may tell the app, which refreshes this model.
  page_->shown();
  refresh();
}

// Text that names no kind, the empty string included, becomes no kind. Picking what is already
// shown returns before the reset, so the view does not rebuild its rows.
void ActivityAdapter::pick(const QString& kind) {
  const auto chosen = kindFrom(kind.toStdString());
  if (chosen == page_->showing()) return;
  beginResetModel();
  days_.clear();
  page_->pick(chosen);
  endResetModel();
  emit changed();
}

// Only the open state and the text made from it are reported, so a single row updates and no reset
// is needed.
void ActivityAdapter::toggleOpen(int row) {
  if (row < 0 || row >= count()) return;
  page_->toggleOpen(page_->events()[static_cast<std::size_t>(row)].id);
  emit dataChanged(index(row), index(row), {OpenRole, ShowTextRole});
}

void ActivityAdapter::showInFinder(int row) {
  if (row < 0 || row >= count()) return;
  const ActivityEvent& event = page_->events()[static_cast<std::size_t>(row)];
  if (event.finder) page_->showInFinder(*event.finder);
}

void ActivityAdapter::putBack(int row) {
  if (row < 0 || row >= count()) return;
  if (page_->putBackEvent(page_->events()[static_cast<std::size_t>(row)])) emit changed();
}

// Both numbers are checked, the item against this row's own moves, since rows differ in how many
// they have.
void ActivityAdapter::putBackItem(int row, int item) {
  if (row < 0 || row >= count()) return;
  const auto& moves = page_->events()[static_cast<std::size_t>(row)].moves;
  if (item < 0 || item >= static_cast<int>(moves.size())) return;
  page_->putBackOne(moves[static_cast<std::size_t>(item)]);
}

// The page is told of a yes and a no alike. The signal then lets QML read asking again, which is
// true while the page holds a pending put-back.
void ActivityAdapter::answer(bool goAhead) {
  page_->confirm(goAhead);
  emit changed();
}

}  // namespace brevanto
