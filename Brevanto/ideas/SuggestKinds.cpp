/*
 * A constant table describes the kinds of suggestion, and each row the centre looks for pairs a
 * finder with an ask. The finder runs over a finished DriveWalk and returns paths in order of
 * preference, without asking the model anything. The ask then takes one such path and passes it to
 * the model. Nothing here changes after start-up, so the pointers and spans handed out stay good
 * for the whole run.
 */
#include "Brevanto/ideas/SuggestKinds.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "Brevanto/ideas/SuggestAsks.h"
#include "Brevanto/ideas/SuggestCenter.h"
#include "Brevanto/search/TextReading.h"
#include "DriveCore/files/Naming.h"

namespace brevanto::search {

namespace fs = std::filesystem;

namespace {

// In bytes. The test is "greater than", so a file of exactly 40,000,000 bytes still passes.
constexpr std::uintmax_t kLargestCandidate = 40'000'000;

// The three wrappers give asks with different parameters the one signature that SuggestKind::ask
// can point to; unneeded readers are dropped here.
SuggestAnswer askFolderNames(const std::string& path, LanguageModel& model, const SuggestReaders&) {
  return suggestFolderNames(path, model);
}

SuggestAnswer askFileNames(const std::string& path, LanguageModel& model,
                           const SuggestReaders& readers) {
  return suggestFileNames(path, true, model, readers);
}

SuggestAnswer askTidy(const std::string& path, LanguageModel& model, const SuggestReaders&) {
  return suggestTidy(path, model);
}

using Gives = SuggestKind::Gives;

// Row order matters, since stages and switches follow it. The last row leaves find and ask null
// and gives at nothing, so check a row before calling through it.
const std::array kKinds = {
    SuggestKind{.key = "aiNames",
                .label = "Suggest better names",
                .symbol = "character.cursor.ibeam",
                .caption =
                    "For files and folders whose names say nothing, like \u201cScan 3\u201d or "
                    "\u201cNew Folder 2\u201d.",
                .tile = "violet",
                .gives = Gives::names,
                .folders = true,
                .most = 4,
                .find = vagueFolders,
                .ask = askFolderNames},
    SuggestKind{.key = "aiReadText",
                .label = "Read documents to name them",
                .symbol = "doc.text.magnifyingglass",
                .caption =
                    "A file\u2019s name can only come from what it says. The beginning is read on "
                    "this computer and never leaves your computer.",
                .tile = "pink",
                // Reading only lets the names reach files.
                .needs = "aiNames",
                .gives = Gives::names,
                .most = 6,
                .find = vagueFiles,
                .ask = askFileNames},
    SuggestKind{.key = "aiTidy",
                .label = "Suggest tidying folders",
                .symbol = "folder.badge.gearshape",
                .caption = "For folders with many loose files. By their names only.",
                .tile = "cyan",
                .gives = Gives::tidy,
                .folders = true,
                .most = 4,
                .find = messyFolders,
                .ask = askTidy},
    // Asked by the drop tray, not the centre.
    SuggestKind{.key = "aiPlaces",
                .label = "A smarter place for drops",
                .symbol = "tray.and.arrow.down.fill",
                .caption = "When no folder is the plain match for what you drag, the on-device "
                           "model picks among yours. By names only.",
                .tile = "green",
                .inSection = false},
};

}  // namespace

std::span<const SuggestKind> suggestKinds() { return kKinds; }

// Compares keys exactly and returns a pointer into the table, or null for an unknown key.
const SuggestKind* suggestKind(std::string_view key) {
  for (const auto& kind : kKinds)
    if (kind.key == key) return &kind;
  return nullptr;
}

std::vector<std::string> vagueFolders(const DriveWalk& walk) {
  std::vector<std::string> out;
  for (const auto& seen : walk.seen) {
    if (!seen.isFolder || !drive::Naming::isVague(seen.name, true)) continue;
    const std::string path = seen.entry.path().string();
    // A folder missing from the map counts as having too few entries. The lookup works only while
    // the walk spells its keys exactly as the entry's path.
    const auto held = walk.entries.find(path);
    if (held != walk.entries.end() && held->second >= 2) out.push_back(path);
  }
  return out;
}

// Filters by name, then extension, then size, and sorts what is left. The cheap name tests come
// first, so size and date are asked only of files that could qualify.
std::vector<std::string> vagueFiles(const DriveWalk& walk) {
  struct Candidate {
    std::string path;
    fs::file_time_type date;
    bool picture = false;
  };
  std::vector<Candidate> candidates;
  for (const auto& seen : walk.seen) {
    if (seen.isFolder || !drive::Naming::isVague(seen.name, false)) continue;
    const std::string extension = lowerExtension(seen.name);
    const bool picture = pictureExtensions().contains(extension);
    if (!picture && !readableExtensions().contains(extension)) continue;
    // Only a size that was read and is too large rules a file out; with an unreadable status or
    // size it stays a candidate.
    if (seen.status && fs::is_regular_file(*seen.status)) {
      std::error_code sizeError;
      const auto bytes = seen.entry.file_size(sizeError);
      if (!sizeError && bytes > kLargestCandidate) continue;
    }
    std::error_code dateError;
    auto date = seen.entry.last_write_time(dateError);
    // An unreadable date becomes the oldest possible one, which puts the file last in its group.
    if (dateError) date = fs::file_time_type::min();
    candidates.push_back({seen.entry.path().string(), date, picture});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     // Kind outweighs date: a document from last year comes before a picture from
                     // today. Equal dates keep the walk's order.
                     if (a.picture != b.picture) return !a.picture;
                     return a.date > b.date;
                   });
  std::vector<std::string> out;
  for (const auto& candidate : candidates) out.push_back(candidate.path);
  return out;
}

std::vector<std::string> messyFolders(const DriveWalk& walk) {
  std::vector<std::pair<std::string, std::size_t>> messy;
  for (const auto& [folder, count] : walk.loose)
    if (count >= 8 && folder != walk.root) messy.emplace_back(folder, count);
  // The map yields folders sorted by path, and the stable sort keeps that order for ties: A with
  // 8, B with 12 and C with 8 come out as B, A, C.
  std::stable_sort(messy.begin(), messy.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> out;
  for (const auto& [folder, count] : messy) out.push_back(folder);
  return out;
}

}  // namespace brevanto::search
