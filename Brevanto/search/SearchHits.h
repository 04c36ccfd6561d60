// The results of one search and the three sources they come from: the catalog (names, kinds,
// dates, sizes), the content index (words inside files) and the picture index (words in
// pictures). The source functions only read and never fail; they run on the search queue.
// The texts run on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Bytes.h"
#include "DriveCore/query/SearchQuery.h"

namespace drive {
class Preferences;
}

namespace brevanto::search {

class ContentIndex;
class PictureIndex;

struct SearchHit {
  std::uint64_t id = 0;
  std::string name;
  std::string path;  // relative to the drive's root
  bool isFolder = false;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since 1970
  std::optional<std::string> inside;             // “snippet”, from the content index
  std::optional<std::vector<std::string>> tags;  // from the picture index
  std::optional<drive::Bytes> thumb;

  static SearchHit from(const drive::ItemRecord& item, const std::string& path);
  bool isPicture() const { return tags.has_value(); }
  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

// What the platform knows of a file's kind by its name.
class FileKinds {
 public:
  virtual ~FileKinds() = default;
  // "Video", "Images", "Audio", "Archives", "Code", "Documents" or "Other".
  virtual std::string section(const std::string& name) const = 0;
  // The kind in words ("PDF document"); empty when unknown.
  virtual std::string description(const std::string& name) const = 0;
};

struct SearchSources {
  drive::Preferences* preferences = nullptr;  // searchInsideFiles
  ContentIndex* content = nullptr;
  PictureIndex* pictures = nullptr;
};

std::vector<SearchHit> catalogHits(std::string_view query, const drive::SearchQuery& parsed,
                                   drive::Catalog& catalog);
std::vector<SearchHit> insideHits(std::string_view query, const drive::SearchQuery& parsed,
                                  drive::Catalog& catalog, const std::vector<SearchHit>& found,
                                  const SearchSources& sources);
std::vector<SearchHit> pictureHits(std::string_view query, drive::Catalog& catalog,
                                   const std::vector<SearchHit>& found,
                                   const SearchSources& sources);
// The model's reading asked of the catalog again.
std::vector<SearchHit> refind(const drive::SearchQuery& reading, drive::Catalog& catalog);

// The section a hit is listed under.
std::string sectionTitle(const SearchHit& hit, const FileKinds& kinds);
// The second line of a result row. `date` writes a day in the user's short style.
std::string hitDetail(const SearchHit& hit, const FileKinds& kinds,
                      const std::function<std::string(std::int64_t)>& date);
// "1 picture of an apple", "3 pictures of a beach", "0 pictures".
std::string picturesCaption(const std::vector<SearchHit>& pictures);
// "1 byte", "999 bytes", else the byte-count formatter's text.
std::string sizeText(std::uint64_t bytes);

}  // namespace brevanto::search
