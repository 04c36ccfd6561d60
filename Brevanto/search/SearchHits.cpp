/*
 * Gathers hits from the catalog, the content index and the picture index, and words them for the
 * result rows. The two index functions take the hits already found and skip those ids, so a file
 * isn't listed twice. Index rows carry just an id and their own extras; lookUp() fetches name,
 * path and size from the catalog, and drops items that are gone or in the bin. Which optional
 * fields a hit has then decides its section and detail line.
 */
#include "Brevanto/search/SearchHits.h"

#include <set>

#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/search/ContentIndex.h"
#include "Brevanto/search/IndexFiles.h"
#include "Brevanto/search/PictureIndex.h"
#include "Brevanto/search/TextReading.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto::search {

namespace {

constexpr std::int64_t kCatalogHits = 24;
constexpr std::size_t kInsideHits = 8;

// An empty path counts as binned, so lookUp() drops it. The slash in the prefix test keeps a
// folder whose name merely begins like the bin's from matching.
bool inBin(const std::string& path) {
  const std::string bin = kTrashFolderName;
  return path.empty() || path == bin || path.rfind(bin + "/", 0) == 0;
}

std::vector<SearchHit> hitsOf(const std::vector<drive::Catalog::Hit>& rows) {
  std::vector<SearchHit> hits;
  for (const auto& row : rows) hits.push_back(SearchHit::from(row.item, row.path));
  return hits;
}

std::set<std::uint64_t> idsOf(const std::vector<SearchHit>& hits) {
  std::set<std::uint64_t> ids;
  for (const auto& hit : hits) ids.insert(hit.id);
  return ids;
}

// The item and its path, unless it is gone or lies in the bin.
std::optional<SearchHit> lookUp(drive::Catalog& catalog, std::uint64_t id) {
  // An error from the catalog counts as "not found", so one bad row costs that hit and not the
  // whole search.
  try {
    auto item = catalog.item(id);
    if (!item) return std::nullopt;
    std::string path = catalog.path(id);
    if (inBin(path)) return std::nullopt;
    return SearchHit::from(*item, path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::int64_t nanoseconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// The window is half open: a time equal to `after` is in, one equal to `before` is out, so
// adjoining periods don't share a moment.
bool inWindow(std::int64_t time, const drive::Catalog::Filter& filter) {
  if (filter.after && time < nanoseconds(*filter.after)) return false;
  if (filter.before && time >= nanoseconds(*filter.before)) return false;
  return true;
}

}  // namespace

SearchHit SearchHit::from(const drive::ItemRecord& item, const std::string& path) {
  SearchHit hit;
  hit.id = item.id;
  hit.name = item.name;
  hit.path = path;
  hit.isFolder = item.isDirectory();
  hit.size = item.size;
  hit.modified = item.modifyTime;
  return hit;
}

std::vector<SearchHit> catalogHits(std::string_view query, const drive::SearchQuery& parsed,
                                   drive::Catalog& catalog) {
  const std::string bin = kTrashFolderName;
  try {
    // A query with a shape goes straight to the filter. Plain words go to the text search first;
    // only when that finds nothing, and there are two or more words, is the filter tried as well.
    if (parsed.hasShape()) return hitsOf(catalog.find(parsed.filter(), kCatalogHits, bin));
    auto rows = catalog.search(query, kCatalogHits, bin);
    if (rows.empty() && parsed.words.size() >= 2) {
      rows = catalog.find(parsed.filter(), kCatalogHits, bin);
    }
    return hitsOf(rows);
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<SearchHit> insideHits(std::string_view query, const drive::SearchQuery& parsed,
                                  drive::Catalog& catalog, const std::vector<SearchHit>& found,
                                  const SearchSources& sources) {
  // Searching inside files is opt-in: without preferences, or with the setting absent, nothing is
  // read from the index.
  if (sources.preferences == nullptr || sources.content == nullptr ||
      !sources.preferences->getBool("searchInsideFiles", false)) {
    return {};
  }
  std::vector<std::string> words =
      parsed.hasShape() ? parsed.words : letterNumberWords(query);
  std::set<std::uint64_t> seen = idsOf(found);
  drive::Catalog::Filter filter = parsed.filter();
  std::vector<SearchHit> hits;
  // Asks for 14 rows to keep at most 8, which leaves room for six to be dropped by the checks
  // below.
  for (const auto& row : sources.content->snippets(words, 14)) {
    if (hits.size() >= kInsideHits) break;
    // When only folders are wanted every row is skipped, so the result is empty.
    if (seen.count(row.id) != 0 || filter.foldersOnly) continue;
    auto hit = lookUp(catalog, row.id);
    if (!hit) continue;
    if (!filter.extensions.empty()) {
      std::string extension = lowerExtension(hit->name);
      bool listed = false;
      for (const auto& wanted : filter.extensions) listed = listed || wanted == extension;
      if (!listed) continue;
    }
    // The item is fetched again because a SearchHit has no birth time. Either time inside the
    // window is enough: a file made last week and changed today matches both "last week" and
    // "today".
    if (filter.after || filter.before) {
      auto item = catalog.item(row.id);
      if (!item || (!inWindow(item->modifyTime, filter) && !inWindow(item->birthTime, filter))) {
        continue;
      }
    }
    // Both size limits are inclusive: a minimum of 1000 keeps a file of exactly 1000 bytes.
    if (filter.minBytes && hit->size < *filter.minBytes) continue;
    if (filter.maxBytes && hit->size > *filter.maxBytes) continue;
    hit->inside = "\u201c" + row.snippet + "\u201d";
    hits.push_back(std::move(*hit));
  }
  return hits;
}

std::vector<SearchHit> pictureHits(std::string_view query, drive::Catalog& catalog,
                                   const std::vector<SearchHit>& found,
                                   const SearchSources& sources) {
  if (sources.pictures == nullptr) return {};
  std::set<std::uint64_t> seen = idsOf(found);
  std::vector<SearchHit> hits;
  for (auto& row : sources.pictures->search(query, 16)) {
    if (seen.count(row.id) != 0) continue;
    auto hit = lookUp(catalog, row.id);
    if (!hit) continue;
    // The tags are what isPicture() and sectionTitle() go by, so they must be set for the hit to
    // be shown as a picture. The row is a non-const reference so that tags and thumbnail can be
    // moved out.
    hit->tags = std::move(row.tags);
    hit->thumb = std::move(row.thumb);
    hits.push_back(std::move(*hit));
  }
  return hits;
}

std::vector<SearchHit> refind(const drive::SearchQuery& reading, drive::Catalog& catalog) {
  try {
    return hitsOf(catalog.find(reading.filter(), kCatalogHits, std::string(kTrashFolderName)));
  } catch (const std::exception&) {
    return {};
  }
}

std::string sectionTitle(const SearchHit& hit, const FileKinds& kinds) {
  // The order decides: a hit with tags is a picture whatever its name says, and one with a snippet
  // goes under Inside Files. Only plain files are sorted by kind.
  if (hit.tags) return "Pictures";
  if (hit.inside) return "Inside Files";
  if (hit.isFolder) return "Folders";
  return kinds.section(hit.name);
}

std::string sizeText(std::uint64_t bytes) {
  if (bytes == 1) return "1 byte";
  // Zero, and sizes from 1000 up, are left to byteCountText().
  if (bytes >= 2 && bytes <= 999) return std::to_string(bytes) + " bytes";
  return byteCountText(bytes);
}

std::string hitDetail(const SearchHit& hit, const FileKinds& kinds,
                      const std::function<std::string(std::int64_t)>& date) {
  if (hit.inside) return *hit.inside;
  if (hit.isFolder) return "Folder, changed " + date(hit.modified);
  std::string kind = kinds.description(hit.name);
  if (kind.empty()) {
    kind = "File";
  } else if (kind[0] >= 'a' && kind[0] <= 'z') {
    // Only an ASCII small letter is raised, by plain arithmetic: "plain text" becomes "Plain
    // text", while "PDF document" or a name starting with a multi-byte letter stays unchanged.
    kind[0] = static_cast<char>(kind[0] - 'a' + 'A');
  }
  return kind + ", " + sizeText(hit.size) + ", " + date(hit.modified);
}

std::string picturesCaption(const std::vector<SearchHit>& pictures) {
  std::string count = pictures.size() == 1 ? std::string("1 picture")
                                           : std::to_string(pictures.size()) + " pictures";
  // The caption takes its tag from the first picture alone; without one, just the count is shown.
  if (pictures.empty() || !pictures[0].tags || pictures[0].tags->empty() ||
      (*pictures[0].tags)[0].empty()) {
    return count;
  }
  const std::string& tag = (*pictures[0].tags)[0];
  // The cast matters: tolower() is undefined for negative values, which a plain char holding a
  // UTF-8 byte can have. The article follows this first letter, so "apple" gets "an" and "beach"
  // gets "a".
  char first = static_cast<char>(std::tolower(static_cast<unsigned char>(tag[0])));
  std::string article = std::string("aeiou").find(first) != std::string::npos ? "an" : "a";
  return count + " of " + article + " " + tag;
}

}  // namespace brevanto::search
