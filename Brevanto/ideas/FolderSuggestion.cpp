/*
 * Scores the drive's folders as homes for a few outside files and returns the best one if its lead
 * rests on enough evidence. For each file the catalog is queried by name words and extension, and
 * the content index by text; each hit votes for the folder that holds it, with a weight that falls
 * with its rank. All votes from all files go into one Ballot, so the answer is one folder for the
 * whole batch. A catalog that cannot be opened ends the attempt with no suggestion.
 */
#include "Brevanto/ideas/FolderSuggestion.h"

#include <unicode/unistr.h>

#include <filesystem>
#include <map>
#include <set>

#include "Brevanto/search/ContentIndex.h"
#include "Brevanto/search/IndexFiles.h"
#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto::search {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxFiles = 6;
constexpr std::int64_t kCatalogRows = 40;
constexpr std::int64_t kContentHits = 30;
constexpr std::uintmax_t kMaxReadBytes = 20'000'000;

// Makes paths comparable as text: "/home/a/../b/" becomes "/home/b", and the root stays "/". This
// is done on the text alone, so symbolic links are not resolved.
std::string standardized(const std::string& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) absolute = path;
  std::string out = absolute.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string lower(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower().toUTF8String(out);
  return out;
}

// Counts code points, not bytes: "né" is 2 here although it takes 3 bytes, so it fails the length
// test for words below.
std::size_t characters(const std::string& word) {
  return static_cast<std::size_t>(icu::UnicodeString::fromUTF8(word).countChar32());
}

// A sign needs digits after it: "-12" and "2024" are numbers, while "+", "" and "3.5" are not.
bool wholeNumber(const std::string& word) {
  std::size_t start = (!word.empty() && (word[0] == '+' || word[0] == '-')) ? 1 : 0;
  if (start == word.size()) return false;
  for (std::size_t i = start; i < word.size(); ++i)
    if (word[i] < '0' || word[i] > '9') return false;
  return true;
}

// Keeps a folder's total apart from the distinct items behind it. An item that votes twice, by
// name and by text or for two new files, adds to the score twice but counts as one supporter.
struct Ballot {
  std::map<std::string, double> scores;
  std::map<std::string, std::set<std::uint64_t>> supporters;

  void vote(std::uint64_t id, const std::string& path, double weight) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return;  // an item at the drive's root
    const std::string folder = path.substr(0, slash);
    const std::string bin = kTrashFolderName;
    // The slash after the bin's name keeps a folder that merely begins with the same letters in
    // the vote.
    if (folder == bin || folder.rfind(bin + "/", 0) == 0) return;
    scores[folder] += weight;
    supporters[folder].insert(id);
  }
};

}  // namespace

std::optional<std::string> suggestFolder(const std::vector<std::string>& files,
                                         const std::string& stateDir, const std::string& mountPoint,
                                         bool force, const FolderSuggestionSources& sources) {
  // Missing preferences count as the setting being off.
  if (!force &&
      (sources.preferences == nullptr || !sources.preferences->getBool("smartSuggestions", false)))
    return std::nullopt;
  std::unique_ptr<drive::Catalog> catalog;
  try {
    // Read only: the drive's catalog belongs to the mount, and a drive without one yet gets
    // none from a suggestion.
    catalog = std::make_unique<drive::Catalog>((fs::path(stateDir) / "catalog.sqlite").string(),
                                               drive::Catalog::Mode::readOnly);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The closing slash matters: with a mount at "/mnt/drive", the file "/mnt/drive2/a.pdf" must not
  // pass for one in the drive.
  const std::string drivePrefix = standardized(mountPoint) + "/";
  const auto now = sources.now ? sources.now() : std::chrono::system_clock::now();
  const drive::Calendar calendar = drive::Calendar::current();
  Ballot ballot;

  // The limit counts positions in the list, so a file skipped below still uses up one of the six.
  for (std::size_t f = 0; f < files.size() && f < kMaxFiles; ++f) {
    const std::string path = standardized(files[f]);
    std::error_code error;
    if (path.rfind(drivePrefix, 0) == 0) continue;  // already in the drive
    if (!fs::exists(path, error) || fs::is_directory(path, error)) continue;

    const fs::path name = fs::path(path).filename();
    const std::string extension = lowerExtension(path);
    const std::string base = name.stem().string();
    std::vector<std::string> words;
    // Short words and bare numbers say little about where a file belongs and would match far too
    // many rows.
    for (const auto& word : drive::SearchQuery::parse(base, now, calendar).words)
      if (characters(word) > 2 && !wholeNumber(word)) words.push_back(word);

    drive::Catalog::Filter filter;
    filter.words = words;
    if (!extension.empty()) filter.extensions = {extension};
    if (filter.hasShape() || !words.empty()) {
      std::vector<drive::Catalog::Hit> rows;
      try {
        rows = catalog->find(filter, kCatalogRows, kTrashFolderName);
      } catch (const std::exception&) {
        // A failing query gives no votes.
      }
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string inPath = lower(rows[i].path);
        int matched = 0;
        for (const auto& word : words)
          if (inPath.find(word) != std::string::npos) ++matched;
        // Each word found in the path is worth 3, and a row with none, alike in kind at best, is
        // worth 0.6. Rank thins this out: two matched words give 6.0 in row 0 and 3.0 in row 12.
        const double weight = (matched > 0 ? 3.0 * matched : 0.6) / (i / 12.0 + 1.0);
        ballot.vote(rows[i].item.id, rows[i].path, weight);
      }
    }

    std::uintmax_t size = fs::file_size(path, error);
    if (error) size = 0;
    if (sources.content != nullptr && readableExtensions().count(extension) != 0 &&
        size <= kMaxReadBytes) {
      const TextResult text = sources.read(path);
      if (text.kind == TextResult::Kind::text) {
        const auto ids = sources.content->matching(text.text, kContentHits);
        for (std::size_t j = 0; j < ids.size(); ++j) {
          std::string found;
          try {
            // The index can name an item the catalog no longer finds; such a hit is passed over
            // and the rest still vote.
            found = catalog->path(static_cast<drive::ItemID>(ids[j]));
          } catch (const std::exception&) {
            continue;
          }
          if (!found.empty())
            ballot.vote(static_cast<std::uint64_t>(ids[j]), found, 4.0 / (j / 5.0 + 1.0));
        }
      }
    }
  }

  // The highest score wins; between equal scores the path that sorts first (map order).
  const std::pair<const std::string, double>* best = nullptr;
  for (const auto& entry : ballot.scores)
    if (best == nullptr || entry.second > best->second) best = &entry;
  // A winner needs 3.0 points and two different items. One close text match scores 4.0 but stands
  // alone, so it is not enough; two rows with one matched word each, 3.0 and about 2.8, are.
  if (best == nullptr || best->second < 3.0 || ballot.supporters[best->first].size() < 2)
    return std::nullopt;
  return best->first;
}

}  // namespace brevanto::search
