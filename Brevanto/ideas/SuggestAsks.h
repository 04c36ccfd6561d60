// The asks of the on-device model about one item of the drive that the suggestion centre makes:
// names for a file from what it says, names for a folder from what is in it, and a tidy plan
// for a folder of loose files. Also what they tell the model: the names around an item, a
// folder's entries, a file's kind and readable text. Each reads the file system afresh, keeps
// no state and blocks while it reads and while the model answers, so callers run them off the
// main thread. An ask that finds nothing to ask about gives its empty answer without touching
// the model; otherwise a model that cannot be used is refused with SuggestUnavailable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "DriveCore/files/TidyPlan.h"

namespace brevanto {

class LanguageModel;
struct ReadingSchema;

namespace search {

class FileKinds;
class PictureReader;

// What the asks read besides the file system. Both may be none: then a kind is the file's
// upper-case extension and pictures have nothing to read.
struct SuggestReaders {
  const FileKinds* kinds = nullptr;
  PictureReader* pictures = nullptr;
};

// The name cut to `most` user-perceived characters, the last of them "…".
std::string shortened(std::string_view name, std::size_t most);

struct NamesBeside {
  std::set<std::string> taken;      // every other visible name in the item's folder
  std::vector<std::string> others;  // at most `count` of them that say something, sorted
};
NamesBeside otherNames(const std::string& path, std::size_t count);

struct FolderEntries {
  std::vector<std::string> files;    // at most `limit`, in the file manager's name order
  std::vector<std::string> folders;  // all of them, in that order
};
FolderEntries folderContents(const std::string& folder, std::size_t limit);

std::string kindText(const std::string& path, const SuggestReaders& readers);
// A document's text or what a picture shows, at most `limit` characters; none when nothing.
std::optional<std::string> readPicture(const std::string& path, std::size_t limit,
                                       const SuggestReaders& readers);
// The lines about a file told by the file-name ask.
std::vector<std::string> fileFacts(const std::string& path, const std::string& text,
                                   const std::vector<std::string>& others,
                                   const SuggestReaders& readers);

const ReadingSchema& nameReadingSchema();
const ReadingSchema& folderIdeasSchema();
extern const char* const kFileNameInstructions;
extern const char* const kFolderNameInstructions;
extern const char* const kTidyInstructions;

// Up to 3 cleaned names, each keeping the file's extension; empty without `reading` or text.
std::vector<std::string> suggestFileNames(const std::string& path, bool reading,
                                          LanguageModel& model, const SuggestReaders& readers);
// Up to 3 cleaned names; empty for a folder of fewer than 2 entries.
std::vector<std::string> suggestFolderNames(const std::string& path, LanguageModel& model);
// Empty (no groups) when the folder has fewer than 8 loose files or no shared words.
drive::TidyPlan suggestTidy(const std::string& path, LanguageModel& model);

// "What's This?": a document's account in a few sentences and up to 3 short facts; none when
// its text cannot be read or the summary comes back empty.
struct Summary {
  std::string summary;
  std::vector<std::string> facts;
  friend bool operator==(const Summary&, const Summary&) = default;
};
const ReadingSchema& summaryReadingSchema();
extern const char* const kSummaryInstructions;
std::optional<Summary> sumUp(const std::string& path, LanguageModel& model,
                             const SuggestReaders& readers);

// The folder of `folders` (as passed in) that the file belongs in, or none. Only the first 30
// are offered; a single one comes back without asking.
const ReadingSchema& placeReadingSchema();
extern const char* const kPlaceInstructions;
std::optional<std::string> choosePlace(const std::string& path,
                                       const std::vector<std::string>& folders, bool reading,
                                       LanguageModel& model, const SuggestReaders& readers);

}  // namespace search
}  // namespace brevanto
