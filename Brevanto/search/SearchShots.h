// The search window's shots for the screen renderer: the sample pictures search, and searches
// of this computer's real drive catalog (with a throw-away content index for search-inside).
// Main thread of the renderer.
#pragma once

#include <QVariantMap>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brevanto::search {

struct SearchHit;

struct SearchShot {
  QVariantMap properties;
  std::shared_ptr<void> keep;  // the model and adapter the properties point to
};

// "search-pictures", "search" or "search-inside"; none for another name.
std::optional<SearchShot> searchShot(const std::string& name, const std::string& stateDir,
                                     const std::string& mountPoint, const std::string& query,
                                     const std::optional<std::string>& only);
// The seven sample hits of search-pictures, pictures first.
std::vector<SearchHit> samplePictureHits();

}  // namespace brevanto::search
