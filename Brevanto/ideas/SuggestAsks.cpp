/*
 * Turns files and folders into short prompts for the language model and its JSON answers into
 * names, summaries, a chosen folder or a tidy plan. The public asks share one path: gather facts
 * from disk, return empty-handed if there is too little to go on, refuse if the model is
 * unavailable, ask, decode strictly, then filter what came back. Nothing here renames or moves a
 * file. An empty result means nothing useful was found, while an unavailable model or a malformed
 * answer is thrown, so callers have to handle both.
 */
#include "Brevanto/ideas/SuggestAsks.h"

#include <sys/stat.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/search/PictureReader.h"
#include "Brevanto/search/SearchHits.h"
#include "Brevanto/search/TextReading.h"
#include "DriveCore/common/UnicodeText.h"
#include "DriveCore/files/Naming.h"

namespace brevanto::search {

namespace fs = std::filesystem;
using drive::Naming;
namespace text = drive::unicode_text;

namespace {

// Checked against the size on disk before anything is opened; a larger file counts as one that
// cannot be read.
constexpr std::uint64_t kLargestDocument = 60'000'000;
constexpr std::uint64_t kLargestPicture = 80'000'000;

// The slashes at the end are cut first because the file name of "/a/b/" would otherwise be empty;
// here it is "b". The root gives an empty string.
std::string lastComponent(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return fs::path(trimmed).filename().string();
}

// Without the cut the parent of "/a/b/" would be "/a/b" itself; with it the answer is "/a".
std::string parentOf(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return fs::path(trimmed).parent_path().string();
}

// The first `most` user-perceived characters. Only a prefix of the bytes is split, so that a
// 400,000-character document costs no more than its beginning.
std::string firstCharacters(std::string_view whole, std::size_t most) {
  // Allows 32 bytes a character and 64 more: for 1,200 characters at most 38,464 bytes are split.
  // Text made of unusually long characters can therefore come out shorter than asked.
  std::size_t bytes = std::min(whole.size(), most * 32 + 64);
  // If the first byte left out is a UTF-8 continuation byte, the cut lies inside a code point, so
  // it moves back to where that code point starts.
  while (bytes < whole.size() && bytes > 0 &&
         (static_cast<unsigned char>(whole[bytes]) & 0xC0) == 0x80)
    --bytes;
  const auto characters = text::characters(whole.substr(0, bytes));
  if (characters.size() <= most && bytes == whole.size()) return std::string(whole);
  std::string out;
  for (std::size_t i = 0; i < characters.size() && i < most; ++i) out += characters[i];
  return out;
}

std::optional<std::uint64_t> sizeOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += between;
    out += parts[i];
  }
  return out;
}

// The file manager's name order: the user's collation with numbers compared as numbers.
void sortForPeople(std::vector<std::string>& names) {
  UErrorCode status = U_ZERO_ERROR;
  // Under the C locale ICU would sort by code points, capitals first; people read the
  // language-neutral order there.
  icu::Locale locale = icu::Locale::getDefault();
  if (std::string_view(locale.getName()) == "en_US_POSIX") locale = icu::Locale::getRoot();
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status) || !collator) {
    // Without a collator the names are still put in a fixed order, by their bytes.
    std::sort(names.begin(), names.end());
    return;
  }
  // With this on, "Scan 2" comes before "Scan 10".
  collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    UErrorCode compared = U_ZERO_ERROR;
    return collator->compareUTF8(a, b, compared) == UCOL_LESS;
  });
}

// Counts from 0 as tm_mon does: 2 is March. A number outside 0 to 11 gives an empty string.
std::string monthName(int month) {
  static const std::array<const char*, 12> names = {
      "January", "February", "March",     "April",   "May",      "June",
      "July",    "August",   "September", "October", "November", "December"};
  return month >= 0 && month < 12 ? names[static_cast<std::size_t>(month)] : "";
}

// Only a whole reading is a reading: its one list present and made of strings.
std::vector<std::string> decodeNames(const std::string& answer) {
  // With exceptions turned off, broken JSON comes back as a discarded value, so every malformed
  // answer leads to the same kind of error.
  const auto json = nlohmann::json::parse(answer, nullptr, false);
  if (json.is_discarded() || !json.is_object())
    throw std::runtime_error("The model's answer is not a reading.");
  const auto found = json.find("names");
  if (found == json.end() || !found->is_array())
    throw std::runtime_error("The model's reading lacks its names.");
  std::vector<std::string> names;
  for (const auto& name : *found) {
    if (!name.is_string()) throw std::runtime_error("The model's reading lacks its names.");
    names.push_back(name.get<std::string>());
  }
  return names;
}

// The asks call this after gathering their facts, so a file with nothing to read gives an empty
// result even on a machine without a model, instead of an error.
void refuseUnlessAvailable(LanguageModel& model) {
  if (auto why = modelUnavailableReason(model)) throw SuggestUnavailable(*why);
}

// White space and line breaks cut from both ends (any Unicode white space).
std::string trimmedSpace(const std::string& value) {
  // Judges a user-perceived character by its first code point, so a line break of two code points
  // counts as one piece. Malformed bytes give a negative value and are not white space.
  const auto isSpace = [](std::string_view character) {
    UChar32 c = 0;
    std::int32_t at = 0;
    U8_NEXT(character.data(), at, static_cast<std::int32_t>(character.size()), c);
    return c >= 0 && (u_isUWhiteSpace(c) || c == 0x85);
  };
  const auto parts = text::characters(value);
  std::size_t first = 0;
  std::size_t last = parts.size();
  while (first < last && isSpace(parts[first])) ++first;
  while (last > first && isSpace(parts[last - 1])) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) out += parts[i];
  return out;
}

nlohmann::json readingObject(const std::string& answer) {
  auto json = nlohmann::json::parse(answer, nullptr, false);
  if (json.is_discarded() || !json.is_object())
    throw std::runtime_error("The model's answer is not a reading.");
  return json;
}

}  // namespace

// "Other files in the folder" refers to the line fileFacts adds for them. The ban on extensions
// and slashes is a request to the model; the answer still goes through Naming::clean.
const char* const kFileNameInstructions =
    "You suggest a clear name for one file on someone's computer, to replace a name that says "
    "nothing. A good name says what the file is in two to six plain words, in the language the "
    "file is written in. Use what the file says: who it is from or about, what kind of paper it "
    "is, and its date if it has one. If the other files in the folder follow a pattern, follow "
    "it. Never invent a person, a company, a place or a date that is not in what you are given. "
    "No file extension, no quotation marks, no slashes.";

const char* const kFolderNameInstructions =
    "You suggest a name for a folder on someone's computer from the names of what is in it. A "
    "good folder name is one to four plain words that say what the things have in common: a "
    "project, a trip, a client, a kind of paper, a year. Use words that are in the names you are "
    "given. Never invent a person, a company or a place. No quotation marks, no slashes.";

// Building on the shared words matters because suggestTidy places files by comparing their names
// with the folder's name. A folder called something else would be a poor match for them.
const char* const kTidyInstructions =
    "You are given the names of the loose files in one folder on someone's computer, and the "
    "words several of those names share. Suggest three to six new folders to sort the files "
    "into. Each folder is for something several files share: a project, a client, a place, or a "
    "kind of paper such as invoices, receipts, contracts or screenshots. Name each folder in one "
    "or two plain words, and build each name on one of the shared words. Never a folder that "
    "only one file would go in.";

// The ellipsis counts towards the limit: "Invoice.pdf" cut to 5 gives "Invo…". A limit of 0 means
// no limit.
std::string shortened(std::string_view name, std::size_t most) {
  const auto characters = text::characters(name);
  if (characters.size() <= most || most == 0) return std::string(name);
  std::string out;
  for (std::size_t i = 0; i + 1 < most; ++i) out += characters[i];
  return out + "\u2026";
}

// Returns two views of the same neighbours: taken holds every visible name in full, for avoiding
// clashes, and others holds up to count telling ones, shortened for the prompt. The file's own
// name is in neither. A folder that cannot be opened gives two empty sets.
NamesBeside otherNames(const std::string& path, std::size_t count) {
  NamesBeside beside;
  const std::string own = lastComponent(path);
  std::error_code error;
  fs::directory_iterator entries(parentOf(path), error);
  if (error) return beside;
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    std::string name = entry.path().filename().string();
    if (name.empty() || name.front() == '.' || name == own) continue;
    names.push_back(std::move(name));
  }
  beside.taken.insert(names.begin(), names.end());
  std::vector<std::string> telling;
  for (const auto& name : names)
    if (!Naming::isVague(name, false)) telling.push_back(name);
  // Directory order is arbitrary; sorting before the cut makes the same folder give the same
  // examples each time.
  std::sort(telling.begin(), telling.end());
  if (telling.size() > count) telling.resize(count);
  for (const auto& name : telling) beside.others.push_back(shortened(name, 50));
  return beside;
}

// The limit holds for files alone. Folders are returned in full, because suggestTidy needs all of
// them to know what exists, and callers shorten the list for their prompts. Hidden names are left
// out, and a folder that cannot be opened looks empty.
FolderEntries folderContents(const std::string& folder, std::size_t limit) {
  FolderEntries found;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return found;
  std::vector<std::string> names;
  std::map<std::string, bool> isFolder;
  for (const auto& entry : entries) {
    std::string name = entry.path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    std::error_code statError;
    // A link is not followed: it is a file of the folder, as the file manager shows it.
    isFolder[name] = entry.is_directory(statError) && !entry.is_symlink(statError);
    names.push_back(std::move(name));
  }
  // Sorting comes before the limit, so the files kept are the first in the order people see, not
  // whichever the disk listed first.
  sortForPeople(names);
  for (const auto& name : names) {
    if (isFolder[name]) {
      found.folders.push_back(name);
    } else if (found.files.size() < limit) {
      found.files.push_back(name);
    }
  }
  return found;
}

// Falls back to the extension in capitals: "scan.pdf" gives "PDF". A name without a dot, or with
// its one dot in front such as ".profile", gives an empty string.
std::string kindText(const std::string& path, const SuggestReaders& readers) {
  const std::string name = lastComponent(path);
  if (readers.kinds != nullptr) {
    std::string kind = readers.kinds->description(name);
    if (!kind.empty()) return kind;
  }
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return text::uppercased(name.substr(dot + 1));
}

// Gives what can be told of a file in at most limit characters: the text of a readable document,
// or for a picture its labels and the words seen in it. Documents are tried first, and a failed
// one is not tried again as a picture. None means there is nothing to tell, whatever the cause.
std::optional<std::string> readPicture(const std::string& path, std::size_t limit,
                                       const SuggestReaders& readers) {
  const std::string extension = lowerExtension(path);
  // A size that cannot be read counts as 0, which leaves it to the reader to fail.
  const std::uint64_t size = sizeOf(path).value_or(0);
  if (readableExtensions().contains(extension)) {
    if (size > kLargestDocument) return std::nullopt;
    TextResult read = readText(path);
    if (read.kind != TextResult::Kind::text || read.text.empty()) return std::nullopt;
    return firstCharacters(read.text, limit);
  }
  if (!pictureExtensions().contains(extension)) return std::nullopt;
  if (size > kLargestPicture || readers.pictures == nullptr) return std::nullopt;
  std::optional<PictureReader::Picture> picture;
  try {
    picture = readers.pictures->read(path);
  } catch (const std::exception&) {
    // A look that fails counts as one that found nothing.
  }
  if (!picture) return std::nullopt;
  std::vector<std::string> labels;
  for (const auto& label : picture->labels) {
    // Keeps the first five labels that are sure enough, in the order the reader gave them.
    // Underscores become spaces, so "birthday_cake" is told as "birthday cake".
    if (label.confidence < 0.35) continue;
    std::string told = label.text;
    std::replace(told.begin(), told.end(), '_', ' ');
    labels.push_back(std::move(told));
    if (labels.size() == 5) break;
  }
  std::vector<std::string> lines;
  for (const auto& line : picture->lines)
    if (line.confidence >= 0.4) lines.push_back(line.text);
  const std::string words = joined(lines, " ");
  std::vector<std::string> parts;
  if (!labels.empty()) parts.push_back("The picture shows: " + joined(labels, ", ") + ".");
  // Fewer than 8 characters are more likely specks than words. The words get the limit less 200,
  // which leaves room for the labels, but at least 80: a limit of 1,200 gives 1,000, and one of
  // 250 gives 80.
  if (text::characterCount(words) >= 8) {
    const std::size_t room = std::max<std::size_t>(limit > 200 ? limit - 200 : 0, 80);
    parts.push_back("Words in the picture: " + firstCharacters(words, room));
  }
  if (parts.empty()) return std::nullopt;
  // The parts together can still exceed the limit, as the floor of 80 and long labels allow, so
  // the whole is cut once more.
  return firstCharacters(joined(parts, " "), limit);
}

// Puts the short facts first and the file's text last, so the long part cannot bury them. The two
// names and the neighbours are already bounded in length, and the text has to be cut by the
// caller.
std::vector<std::string> fileFacts(const std::string& path, const std::string& fileText,
                                   const std::vector<std::string>& others,
                                   const SuggestReaders& readers) {
  std::vector<std::string> lines;
  lines.push_back("Present name: " + shortened(lastComponent(path), 60));
  lines.push_back("Kind: " + kindText(path, readers));
  struct stat info {};
  std::tm local {};
  // Written in local time, as in "4 March 2024", since tm_year counts from 1900. If the file
  // cannot be examined the line is left out instead of giving a false date.
  if (::stat(path.c_str(), &info) == 0 && ::localtime_r(&info.st_mtime, &local) != nullptr) {
    lines.push_back("Last changed: " + std::to_string(local.tm_mday) + " " +
                    monthName(local.tm_mon) + " " + std::to_string(local.tm_year + 1900));
  }
  lines.push_back("In the folder: " + shortened(lastComponent(parentOf(path)), 60));
  if (!others.empty()) lines.push_back("Other files there: " + joined(others, "; "));
  lines.push_back("It begins: " + fileText);
  return lines;
}

// Used for files and for folders alike. The key "names" has to stay the one decodeNames looks for.
const ReadingSchema& nameReadingSchema() {
  static const ReadingSchema reading{
      "NameReading",
      "Names for one file or folder.",
      {{"names", ReadingSchema::Type::stringList,
        "Three different names, the best first. Each is two to six plain words, with no file "
        "extension, no quotation marks and no slashes.",
        {}, std::nullopt, 3, 60}}};
  return reading;
}

// Keeps the key "names" as well, so suggestTidy can decode its answer with the same function.
const ReadingSchema& folderIdeasSchema() {
  static const ReadingSchema reading{
      "FolderIdeasReading",
      "Names for a few folders.",
      {{"names", ReadingSchema::Type::stringList,
        "Three to six folder names. Each is one or two plain words naming a project, a client, a "
        "place or a kind of paper that several of the files share.",
        {}, 6, std::nullopt, 40}}};
  return reading;
}

// Names come from the file's contents, so without leave to read, or with nothing readable, the
// list is empty and the model is not asked. A missing model throws SuggestUnavailable.
std::vector<std::string> suggestFileNames(const std::string& path, bool reading,
                                          LanguageModel& model, const SuggestReaders& readers) {
  const std::string present = lastComponent(path);
  const NamesBeside beside = otherNames(path, 8);
  if (!reading) return {};
  const auto fileText = readPicture(path, 1200, readers);
  if (!fileText) return {};
  const auto facts = fileFacts(path, *fileText, beside.others, readers);
  refuseUnlessAvailable(model);
  const auto names = decodeNames(
      model.respond(kFileNameInstructions, joined(facts, "\n"), nameReadingSchema(), 0.2));
  // Checked against all the neighbours' names, not just the eight or fewer the model was shown.
  return Naming::clean(names, present, false, beside.taken, 3);
}

// Works from names alone and opens no file. The prompt lists at most 40 files and 12 folders, and
// with fewer than two entries there is nothing in common to name, so the list is empty.
std::vector<std::string> suggestFolderNames(const std::string& path, LanguageModel& model) {
  const FolderEntries contents = folderContents(path, 40);
  std::vector<std::string> entries;
  for (const auto& file : contents.files) entries.push_back(shortened(file, 56));
  for (std::size_t i = 0; i < contents.folders.size() && i < 12; ++i)
    entries.push_back(shortened(contents.folders[i], 50) + " (folder)");
  if (entries.size() < 2) return {};
  // With a count of 0 no examples are gathered; the call serves to learn which names are in use
  // beside the folder.
  const std::set<std::string> taken = otherNames(path, 0).taken;
  refuseUnlessAvailable(model);
  const std::string present = lastComponent(path);
  const std::string prompt = "The folder is now called: " + present + "\nIt is inside: " +
                             shortened(lastComponent(parentOf(path)), 60) +
                             "\nWhat is in it:\n" + joined(entries, "\n");
  const auto names =
      decodeNames(model.respond(kFolderNameInstructions, prompt, nameReadingSchema(), 0.2));
  return Naming::clean(names, present, true, taken, 3);
}

const char* const kSummaryInstructions =
    "You say in two or three plain sentences what one document on someone's computer is: what "
    "kind of paper it is, who it is from or about, and what it asks for or settles, with any date "
    "or amount that matters. Use only what the document says. Never invent a person, a company, "
    "a place, a date or an amount. Write in the language the document is written in.";

// The answer 0 for no fit is what choosePlace turns into no folder.
const char* const kPlaceInstructions =
    "You choose the folder a file belongs in, from a numbered list of folders on someone's "
    "computer. Choose the folder whose name matches what the file is: the same project, client, "
    "trip or kind of paper. Answer 0 when no folder clearly fits. A wrong folder is worse than "
    "none.";

// Both keys are required by sumUp, even when there are no facts: the list then has to be present
// and empty.
const ReadingSchema& summaryReadingSchema() {
  static const ReadingSchema reading{
      "SummaryReading",
      "A short account of one document.",
      {{"summary", ReadingSchema::Type::string,
        "Two or three plain sentences saying what the document is, who it is from or about, and "
        "what it asks or decides. Only what the document says.",
        {}, std::nullopt, std::nullopt, 500},
       {"facts", ReadingSchema::Type::stringList,
        "Up to three short facts that matter, each two to five words, such as a date to act by "
        "or an amount. Empty when there are none.",
        {}, 3, std::nullopt, 60}}};
  return reading;
}

const ReadingSchema& placeReadingSchema() {
  static const ReadingSchema reading{
      "PlaceReading",
      "Which folder a file belongs in.",
      {{"folder", ReadingSchema::Type::integer,
        "The number of the folder that fits best, or 0 when none of them fits.",
        {}, std::nullopt, std::nullopt, std::nullopt}}};
  return reading;
}

// None means the document had nothing to read or the model's summary was blank. An answer of the
// wrong shape throws instead.
std::optional<Summary> sumUp(const std::string& path, LanguageModel& model,
                             const SuggestReaders& readers) {
  const auto said = readPicture(path, 3000, readers);
  if (!said) return std::nullopt;
  refuseUnlessAvailable(model);
  const std::string prompt = "File name: " + shortened(lastComponent(path), 60) +
                             "\nKind: " + kindText(path, readers) + "\nIt says: " + *said;
  const auto json =
      readingObject(model.respond(kSummaryInstructions, prompt, summaryReadingSchema(), 0.1));
  // Properties in their order; the first missing or mistyped one fails the reading.
  const auto summary = json.find("summary");
  if (summary == json.end() || !summary->is_string())
    throw std::runtime_error("The model's reading lacks its summary.");
  const auto facts = json.find("facts");
  if (facts == json.end() || !facts->is_array())
    throw std::runtime_error("The model's reading lacks its facts.");
  std::vector<std::string> given;
  // All facts are checked for type before one is used, so a fourth that is not a string fails the
  // reading even though three at most are kept.
  for (const auto& fact : *facts) {
    if (!fact.is_string()) throw std::runtime_error("The model's reading lacks its facts.");
    given.push_back(fact.get<std::string>());
  }
  Summary out;
  out.summary = trimmedSpace(summary->get<std::string>());
  if (out.summary.empty()) return std::nullopt;
  for (const auto& fact : given) {
    std::string kept = trimmedSpace(fact);
    // An overlong fact is dropped, not cut, since half a date or amount would mislead. The limit
    // of three counts those kept: of five facts with the second too long, the first, third and
    // fourth remain.
    if (kept.empty() || text::characterCount(kept) > 40) continue;
    out.facts.push_back(std::move(kept));
    if (out.facts.size() == 3) break;
  }
  return out;
}

// Offers at most the first 30 folders, so callers should put the likeliest in front. A single
// folder is returned at once, without asking the model whether it fits.
std::optional<std::string> choosePlace(const std::string& path,
                                       const std::vector<std::string>& folders, bool reading,
                                       LanguageModel& model, const SuggestReaders& readers) {
  const std::size_t offered = std::min<std::size_t>(folders.size(), 30);
  if (offered == 0) return std::nullopt;
  if (offered == 1) return folders.front();
  std::vector<std::string> lines;
  lines.push_back("The file: " + shortened(lastComponent(path), 60) + " (" +
                  kindText(path, readers) + ")");
  // The text is a help and not a condition: if it cannot be read, the model chooses by name and
  // kind.
  if (reading)
    if (auto begins = readPicture(path, 600, readers)) lines.push_back("It begins: " + *begins);
  lines.push_back("The folders:");
  for (std::size_t i = 0; i < offered; ++i)
    lines.push_back(std::to_string(i + 1) + ". " + shortened(folders[i], 70));
  refuseUnlessAvailable(model);
  const auto json = readingObject(
      model.respond(kPlaceInstructions, joined(lines, "\n"), placeReadingSchema(), 0));
  const auto folder = json.find("folder");
  if (folder == json.end() || !folder->is_number_integer())
    throw std::runtime_error("The model's reading lacks its folder.");
  const auto number = folder->get<std::int64_t>();
  // The list is numbered from 1, so answer 3 means folders[2]. An answer of 0, a negative one or
  // one past the folders offered all mean no folder.
  if (number < 1 || number > static_cast<std::int64_t>(offered)) return std::nullopt;
  return folders[static_cast<std::size_t>(number - 1)];
}

// The model proposes folder names and no more; which file goes where is worked out here from the
// names. Just the first 48 files in name order take part, and later ones appear nowhere in the
// plan.
drive::TidyPlan suggestTidy(const std::string& path, LanguageModel& model) {
  const FolderEntries contents = folderContents(path, 48);
  // The plan returned when there is nothing to sort by: no groups, and each listed file left where
  // it is. Fewer than 8 files, or no shared words, end here without asking the model.
  drive::TidyPlan empty{{}, contents.files};
  if (contents.files.size() < 8) return empty;
  const auto shared = Naming::recurring(contents.files, 2);
  if (shared.empty()) return empty;
  refuseUnlessAvailable(model);

  std::string prompt = "Words several names share: ";
  for (std::size_t i = 0; i < shared.size() && i < 14; ++i) {
    if (i > 0) prompt += ", ";
    prompt += shared[i].word + " (" + std::to_string(shared[i].count) + ")";
  }
  prompt += "\n";
  if (!contents.folders.empty()) {
    std::vector<std::string> folders;
    // The prompt names 12 folders at most, while the final check further down gets them all.
    for (std::size_t i = 0; i < contents.folders.size() && i < 12; ++i)
      folders.push_back(shortened(contents.folders[i], 40));
    prompt += "Folders already there, which you may reuse: " + joined(folders, "; ") + "\n";
  }
  std::vector<std::string> lines;
  for (const auto& file : contents.files) lines.push_back("- " + shortened(file, 56));
  prompt += "The loose files:\n" + joined(lines, "\n");

  const auto proposed =
      decodeNames(model.respond(kTidyInstructions, prompt, folderIdeasSchema(), 0));
  std::vector<std::string> kept;
  // Lets a name in if it survives cleaning, if Naming::obvious recognises it against itself, as
  // the same function places the files below, and if no earlier name equals it in any case:
  // "invoices" after "Invoices" is dropped.
  const auto keep = [&kept](const std::string& name) {
    auto candidate = Naming::kindFolder(name);
    if (!candidate) candidate = Naming::clean(name, "", true, {});
    if (!candidate) return;
    if (!Naming::obvious(*candidate, {*candidate})) return;
    for (const auto& earlier : kept)
      if (text::equalIgnoringCase(earlier, *candidate)) return;
    kept.push_back(*candidate);
  };
  for (const auto& name : proposed) keep(name);
  // Adds a folder for a word that at least three names share and no kept folder covers. This runs
  // after the model's names so that those take precedence, and each word added can cover the ones
  // after it.
  for (const auto& pair : shared)
    if (pair.count >= 3 && !Naming::obvious(pair.word, kept)) keep(pair.word);

  // A file with no obvious folder is simply missing from the map; the complete file list goes to
  // the check along with it.
  std::map<std::string, std::string> placed;
  for (const auto& file : contents.files)
    if (auto folder = Naming::obvious(file, kept)) placed[file] = *folder;
  const std::set<std::string> existing(contents.folders.begin(), contents.folders.end());
  return drive::TidyPlan::checked(contents.files, kept, placed, existing);
}

}  // namespace brevanto::search
