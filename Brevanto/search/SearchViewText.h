// What the search window decides besides the model itself: the texts of its rows, tiles,
// empty line and footer, the arrow keys' selection and the entrance delays. Pure functions,
// so tests check them without a display; the window's adapter shows what they give.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Brevanto/search/SearchHits.h"

namespace brevanto::search {

class SearchModel;

// The placeholder of the search field and the footer's key hints.
extern const char* const kSearchPlaceholder;
extern const char* const kOpenHint;
extern const char* const kRevealHint;

// The field's text with spaces and tabs trimmed is not empty.
bool hasQuery(const std::string& query);
// The hit's folder, "Work / Reports"; the app's display name for the drive's root.
std::string hitLocation(const SearchHit& hit, const std::string& displayName);
// The first two tags joined with ", " while shorter than 14 characters, else the first.
std::string tagLabel(const std::vector<std::string>& tags);
// The symbol of a hit's kind ("folder.fill", "photo", "doc", ...).
std::string hitSymbol(const SearchHit& hit, const FileKinds& kinds);
// The line shown when a search found nothing.
std::string emptyLine(const SearchModel& model, const std::string& displayName);
// The footer's note on where the search ran.
std::string footerNote(const SearchModel& model);
// "Understood as " and the chips.
std::string chipsLabel(const std::vector<std::string>& chips);
// The selection after an arrow key (+1 down, -1 up) among `count` hits.
std::int64_t movedSelection(std::int64_t selection, std::size_t count, int by);
// Seconds before a section row enters: by its place among the ordered hits.
double rowDelay(std::optional<std::size_t> orderedIndex);
// Seconds before the chip at `index` enters.
double chipDelay(std::size_t index);

}  // namespace brevanto::search
