/*
 * Turns hits and the state of the search model into the words, symbols, selection index and delays
 * that the window shows. Each function works from its arguments alone and changes none of them, so
 * they can be called in any order. Where several conditions could apply, the order of the tests
 * decides, as in the empty line and the footer.
 */
#include "Brevanto/search/SearchViewText.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "Brevanto/search/SearchModel.h"

namespace brevanto::search {

namespace {

// User-perceived characters.
std::size_t graphemes(const std::string& text) {
  // Counts with ICU's character boundaries, so a letter with a combining accent counts as one. If
  // no iterator can be made, code points are counted instead, which may give a higher number.
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return static_cast<std::size_t>(unicode.countChar32());
  it->setText(unicode);
  std::size_t count = 0;
  // The iterator starts at boundary 0 and each step reaches the end of one character, so the steps
  // equal the characters. Empty text is done at once and gives 0.
  for (int32_t at = it->next(); at != icu::BreakIterator::DONE; at = it->next()) ++count;
  return count;
}

}  // namespace

const char* const kSearchPlaceholder = "Search, or describe what you remember";
const char* const kOpenHint = "Return to open";
const char* const kRevealHint = "Ctrl-Return to show in the file manager";

bool hasQuery(const std::string& query) {
  return query.find_first_not_of(" \t") != std::string::npos;
}

std::string hitLocation(const SearchHit& hit, const std::string& displayName) {
  const auto slash = hit.path.rfind('/');
  // A path without a slash, or with its single slash in front, lies in the root. For
  // "Work/Reports/a.pdf" the last slash cuts off the name and leaves "Work / Reports".
  if (slash == std::string::npos || slash == 0) return displayName;
  std::string folder = hit.path.substr(0, slash);
  std::string out;
  for (char c : folder) out += c == '/' ? std::string(" / ") : std::string(1, c);
  return out;
}

std::string tagLabel(const std::vector<std::string>& tags) {
  if (tags.empty()) return {};
  if (tags.size() == 1) return tags[0];
  const std::string joined = tags[0] + ", " + tags[1];
  // "beach, sunset" has 13 characters and is shown whole; "beach, sunrise" has 14 and becomes
  // "beach". Tags after the second are ignored.
  return graphemes(joined) < 14 ? joined : tags[0];
}

std::string hitSymbol(const SearchHit& hit, const FileKinds& kinds) {
  // Tested before the name, so a folder called "Old.zip" keeps the folder symbol.
  if (hit.isFolder) return "folder.fill";
  const std::string section = kinds.section(hit.name);
  if (section == "Video") return "play.fill";
  if (section == "Images") return "photo";
  if (section == "Audio") return "waveform";
  if (section == "Archives") return "shippingbox";
  if (section == "Code") return "chevron.left.forwardslash.chevron.right";
  return "doc";
}

std::string emptyLine(const SearchModel& model, const std::string& displayName) {
  // Comes first because a search still being worked out has no final result to report as empty.
  if (model.thinking()) return "Working out what you mean\u2026";
  return "Nothing in " + displayName +
         (model.understood() ? " fits that." : " has a name like that.");
}

std::string footerNote(const SearchModel& model) {
  if (model.understood() && model.understood()->byModel)
    return "Understood by the on-device model on this computer. Nothing was sent anywhere.";
  if (model.smart()) return "Understood on this computer. Nothing was sent anywhere.";
  return "Searched on this computer. Nothing was sent anywhere.";
}

std::string chipsLabel(const std::vector<std::string>& chips) {
  std::string out = "Understood as ";
  for (std::size_t i = 0; i < chips.size(); ++i) out += (i ? ", " : "") + chips[i];
  return out;
}

std::int64_t movedSelection(std::int64_t selection, std::size_t count, int by) {
  // Returns early because count is unsigned and count - 1 would wrap at zero.
  if (count == 0) return selection;
  // Clamps at both ends without wrapping round: among 5 hits, 4 moved by +1 stays 4, and 0 moved
  // by -1 stays 0. From -1, one step down selects 0.
  const std::int64_t moved = std::min<std::int64_t>(selection + by, count - 1);
  return moved > 0 ? moved : 0;
}

double rowDelay(std::optional<std::size_t> orderedIndex) {
  if (!orderedIndex) return 0.1;
  // The delay grows by 0.07 per place and stops at the fifth: place 2 waits 0.24 seconds, place 4
  // and later ones 0.38.
  return 0.1 + 0.07 * static_cast<double>(std::min<std::size_t>(*orderedIndex, 4));
}

double chipDelay(std::size_t index) { return 0.05 + 0.07 * static_cast<double>(index); }

}  // namespace brevanto::search
