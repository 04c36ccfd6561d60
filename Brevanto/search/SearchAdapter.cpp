/*
 * Turns the search model's state into one map for QML and passes input back. Keys and clicks
 * change the model through its setters; the model's observer emits changed(), and QML then reads
 * the whole view() again. Opening and revealing go through the given actions, followed by close().
 * Hits are named by id in both directions, so QML never holds a pointer to one.
 */
#include "Brevanto/search/SearchAdapter.h"

#include <QByteArray>
#include <QVariantList>

#include "Brevanto/search/SearchModel.h"
#include "Brevanto/search/SearchViewText.h"
#include "Brevanto/search/ThumbnailItem.h"
#include "Brevanto/views/ViewText.h"

namespace brevanto::search {

namespace {

// Ids cross to QML as decimal text because its numbers are doubles, exact only up to 2^53:
// 9007199254740993 would arrive as 9007199254740992 and match no hit, or the wrong one.
QString idText(std::uint64_t id) { return QString::number(id); }

}  // namespace

SearchAdapter::SearchAdapter(SearchModel& model, const FileKinds& kinds, std::string displayName,
                             Actions actions, DateWords dates, QObject* parent)
    : QObject(parent),
      model_(model),
      kinds_(kinds),
      displayName_(std::move(displayName)),
      actions_(std::move(actions)),
      dates_(std::move(dates)) {
  ThumbnailItem::registerTypes();
  // The observer captures `this`, so the destructor has to clear it: the model outlives the
  // adapter and would otherwise call into a destroyed object.
  model_.setObserver([this] { emit changed(); });
}

SearchAdapter::~SearchAdapter() { model_.setObserver(nullptr); }

// Gives one of two shapes: a picture gets tag, firstTag and thumb, and returns early; other hits
// get detail, location and symbol. Only id, name and selected are in both, so QML must not expect
// the rest.
QVariantMap SearchAdapter::row(const SearchHit& hit, const std::string& selectedId) const {
  const bool selected = selectedId == std::to_string(hit.id);
  QVariantMap out{{"id", idText(hit.id)}, {"name", qText(hit.name)}, {"selected", selected}};
  if (hit.isPicture()) {
    const auto& tags = *hit.tags;
    out["tag"] = qText(tagLabel(tags));
    out["firstTag"] = tags.empty() ? QString() : qText(tags[0]);
    // Stays empty for a picture without a thumbnail. Otherwise the bytes are copied, so the map
    // doesn't depend on the hit's lifetime.
    QByteArray thumb;
    if (hit.thumb)
      thumb = QByteArray(reinterpret_cast<const char*>(hit.thumb->data()),
                         static_cast<qsizetype>(hit.thumb->size()));
    out["thumb"] = thumb;
    return out;
  }
  out["detail"] = qText(hitDetail(hit, kinds_, [this](std::int64_t ns) { return dates_.day(ns); }));
  out["location"] = qText(hitLocation(hit, displayName_));
  out["symbol"] = qText(hitSymbol(hit, kinds_));
  return out;
}

QVariantMap SearchAdapter::view() const {
  const auto ordered = model_.ordered();
  const auto selected = model_.selected();
  // With nothing selected this is empty, which equals no id's text, so no row is marked.
  const std::string selectedId = selected ? std::to_string(selected->id) : std::string();
  const bool query = hasQuery(model_.query());

  QVariantList chips;
  if (model_.understood())
    for (const auto& chip : model_.understood()->chips) chips.push_back(qText(chip));
  QVariantList pictures;
  const auto pictureHits = model_.pictures();
  // At most five tiles are shown, but the caption below is given all the hits: with eight pictures
  // the row has five tiles and the caption counts eight.
  for (std::size_t i = 0; i < pictureHits.size() && i < 5; ++i)
    pictures.push_back(row(pictureHits[i], selectedId));

  // A row's delay follows its place in the model's overall order, not within its section. Whole
  // hits are compared, and a hit missing from that order passes no index to rowDelay().
  auto orderedIndex = [&](const SearchHit& hit) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < ordered.size(); ++i)
      if (ordered[i] == hit) return i;
    return std::nullopt;
  };
  QVariantList sections;
  for (const auto& [title, hits] : model_.sections()) {
    QVariantList rows;
    for (const auto& hit : hits) {
      QVariantMap r = row(hit, selectedId);
      r["delay"] = rowDelay(orderedIndex(hit));
      rows.push_back(r);
    }
    sections.push_back(QVariantMap{{"title", qText(title)}, {"rows", rows}});
  }
  const auto top = model_.topHit();

  return {{"query", qText(model_.query())},
          {"hasQuery", query},
          {"placeholder", QString::fromUtf8(kSearchPlaceholder)},
          {"smart", model_.smart()},
          {"thinking", model_.thinking()},
          {"visible", model_.visible()},
          {"focusTick", static_cast<qlonglong>(model_.focusTick())},
          {"chips", chips},
          {"showChips", query && !chips.isEmpty()},
          {"chipsLabel",
           model_.understood() ? qText(chipsLabel(model_.understood()->chips)) : QString()},
          {"pictures", pictures},
          {"picturesCaption", qText(picturesCaption(pictureHits))},
          {"hasTop", top.has_value()},
          {"top", top ? row(*top, selectedId) : QVariantMap()},
          {"sections", sections},
          {"emptyLine", qText(emptyLine(model_, displayName_))},
          {"note", qText(footerNote(model_))},
          {"openHint", QString::fromUtf8(kOpenHint)},
          {"revealHint", QString::fromUtf8(kRevealHint)},
          {"selectedId", qText(selectedId)}};
}

void SearchAdapter::setQuery(const QString& value) { model_.setQuery(value.toStdString()); }

// The selection is an index into ordered(), so the length passed along must come from the same
// list.
void SearchAdapter::moveSelection(int by) {
  model_.setSelection(movedSelection(model_.selection(), model_.ordered().size(), by));
}

// Translates an id back to its index in ordered(); an id no longer listed leaves the selection as
// it was.
void SearchAdapter::select(const QString& id) {
  const auto ordered = model_.ordered();
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    if (idText(ordered[i].id) == id) {
      model_.setSelection(static_cast<std::int64_t>(i));
      return;
    }
  }
}

// Goes by the id rather than the selection, and looks through hits(), not ordered(). An id that
// isn't found opens nothing and leaves the window open.
void SearchAdapter::open(const QString& id) {
  for (const auto& hit : model_.hits()) {
    if (idText(hit.id) != id) continue;
    if (actions_.open) actions_.open(hit.path);
    close();
    return;
  }
}

void SearchAdapter::openSelected() {
  const auto selected = model_.selected();
  if (!selected) return;  // the window stays
  if (actions_.open) actions_.open(selected->path);
  close();
}

void SearchAdapter::revealSelected() {
  const auto selected = model_.selected();
  if (!selected) return;
  if (actions_.reveal) actions_.reveal(selected->path);
  close();
}

void SearchAdapter::close() {
  if (actions_.close) actions_.close();
}

}  // namespace brevanto::search
