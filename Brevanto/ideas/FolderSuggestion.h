// The drive folder offered for files about to be dropped into the drive: files already in the
// drive vote for the folders that hold them, those whose names share words and kind with a new
// file and those whose text the content index finds alike. Only a folder that clearly wins is
// named. Blocks (it reads the new files and queries two databases); any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Brevanto/search/TextReading.h"
#include "DriveCore/query/SearchQuery.h"

namespace drive {
class Preferences;
}

namespace brevanto::search {

class ContentIndex;

struct FolderSuggestionSources {
  drive::Preferences* preferences = nullptr;  // smartSuggestions
  ContentIndex* content = nullptr;            // none: no votes by text
  std::function<TextResult(const std::string&)> read = readText;
  std::function<drive::SearchQuery::Date()> now;  // default: the system clock
};

// A folder path relative to the drive's root, or none. Unless `force` is on, nothing is
// suggested while the preference smartSuggestions is off. At most the first 6 files count.
std::optional<std::string> suggestFolder(const std::vector<std::string>& files,
                                         const std::string& stateDir, const std::string& mountPoint,
                                         bool force, const FolderSuggestionSources& sources);

}  // namespace brevanto::search
