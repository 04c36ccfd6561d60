/*
 * Judges whether a name says anything about its file or folder, and turns proposed names into
 * usable ones. Both jobs go through judgedVague, which strips copy and counter suffixes and tries
 * the rest against compiled patterns, so a proposal that is itself vague is turned down. The word
 * functions rest on significantWords: recurring counts its words over many names, and obvious
 * looks for the one candidate that shares a word. The patterns and word tables are built on first
 * use and only read afterwards.
 */
#include "DriveCore/files/Naming.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "DriveCore/common/NameKey.h"
#include "DriveCore/common/UnicodeText.h"
#include "DriveCore/common/Utf8.h"
#include "DriveCore/files/PathNames.h"

namespace drive {
namespace {

using icu::UnicodeString;
namespace text = unicode_text;

// Lengths count user-perceived characters, not bytes. This limit is for the stem alone: the number
// and the extension are added after the cut, so a finished name can be longer than 80.
constexpr int kMaxCleanLength = 80;
constexpr int kMinCleanLength = 2;
constexpr int kMinWordLength = 3;
constexpr int kFirstNumber = 2;
constexpr int kLastNumber = 98;

// ICU turns ill-formed bytes into U+FFFD here, so a name with broken UTF-8 can still be judged.
UnicodeString unicode(std::string_view utf8) {
  return UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string utf8(const UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The fixed tables, built once (a function-local static: concurrent first uses wait).
struct Tables {
  // Each pattern is anchored at both ends, so a vague word inside a longer name does not count:
  // "Scan 12" is vague, "Scan of lease" is not.
  std::vector<std::unique_ptr<icu::RegexPattern>> vague;
  // This and the next two stay null when their pattern does not compile; replaceAll then leaves
  // its input as it is.
  std::unique_ptr<icu::RegexPattern> copySuffix;
  std::unique_ptr<icu::RegexPattern> counterSuffix;
  std::unique_ptr<icu::RegexPattern> dateWord;
  // Looked up after significantWords has dropped a plural s, so the singular is enough: "files" is
  // found as "file".
  std::unordered_set<std::string> stopWords{
      "the",     "and",      "for",    "from",   "with",      "file",     "new",       "old",
      "project", "trip",     "work",   "paper",  "document",  "doc",      "misc",      "other",
      "stuff",   "thing",    "folder", "copy",   "final",     "untitled", "pdf",       "jpg",
      "png",     "zip",      "mov",    "txt",    "january",   "february", "march",     "april",
      "may",     "june",     "july",   "august", "september", "october",  "november",  "december",
      "jan",     "feb",      "mar",    "apr",    "jun",       "jul",      "aug",       "sep",
      "sept",    "oct",      "nov",    "dec",    "monday",    "tuesday",  "wednesday", "thursday",
      "friday",  "saturday", "sunday"};
  // Keys are lower-case singulars, because kindFolder lowers the word and drops one final s before
  // it looks here.
  std::unordered_map<std::string, std::string> kindFolders{{"screenshot", "Screenshots"},
                                                           {"scan", "Scans"},
                                                           {"photo", "Photos"},
                                                           {"picture", "Pictures"},
                                                           {"image", "Images"},
                                                           {"video", "Videos"},
                                                           {"recording", "Recordings"},
                                                           {"download", "Downloads"},
                                                           {"document", "Documents"},
                                                           {"note", "Notes"},
                                                           {"draft", "Drafts"}};

  Tables() {
    // Matched without regard to case, after the suffixes are gone and date words have become "1".
    // The lookaheads of the last pattern demand a digit as well as a letter, so a long phrase such
    // as "quarterly-report-draft" is not taken for an identifier.
    static const char* const kVague[] = {
        R"(^(untitled|unnamed|new|blank|empty)( (folder|document|file|project|note|presentation|spreadsheet|drawing|image))?( ?\(?\d+\)?)?$)",
        R"(^(document|doc|file|folder|scan|scanned document|image|photo|picture|video|movie|audio|recording|download|export|output|attachment|note|draft|copy|temp|tmp|test|misc|stuff|new stuff)( ?[-_ ]?\(?\d+\)?)?$)",
        R"(^(img|dsc|dscn|dscf|pxl|vid|mov|mvi|gopr|pict|image|photo|p|sam|cimg|wp|rec|vn|ar)[-_ ]?\d{3,}.*$)",
        R"(^(whatsapp|signal|telegram) (image|video|audio|ptt|document).*$)",
        R"(^(screenshot|screen shot|screen recording|simulator screenshot|capture|scan|bildschirmfoto|captura de pantalla)[-_ ]?[\d\s._\-:,()atpm]*$)",
        R"(^[\d\s._\-:()]+$)",
        R"(^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$)",
        R"(^[0-9a-f]{16,}$)",
        R"(^(?=[a-z_\-]*\d)(?=[\d_\-]*[a-z])[a-z0-9_\-]{20,}$)",
    };
    for (const char* pattern : kVague) {
      // A pattern that does not compile is left out.
      if (auto compiled = compile(pattern)) vague.push_back(std::move(compiled));
    }
    // The space before "copy" is part of the match, so "Report copy 3" becomes "Report" while
    // "Photocopy" stays whole.
    copySuffix = compile(R"(( copy)( \d+)?$)");
    counterSuffix = compile(R"( ?\(\d+\)$)");
    // The word boundaries keep "Marching" from being read as a month.
    dateWord = compile(
        R"(\b(january|february|march|april|may|june|july|august|september|october|november|december|monday|tuesday|wednesday|thursday|friday|saturday|sunday)\b)");
  }

  // Gives null on an ICU error instead of throwing, so one bad pattern does not stop the tables
  // from being built.
  static std::unique_ptr<icu::RegexPattern> compile(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(unicode(pattern), UREGEX_CASE_INSENSITIVE, where, status));
    if (U_FAILURE(status)) return nullptr;
    return compiled;
  }
};

const Tables& tables() {
  static const Tables shared;
  return shared;
}

// Replaces each match. With a null pattern or an ICU error the input comes back unchanged, so
// callers go on with the longer text.
UnicodeString replaceAll(const icu::RegexPattern* pattern, const UnicodeString& input,
                         const UnicodeString& replacement) {
  if (pattern == nullptr) return input;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
  if (U_FAILURE(status)) return input;
  UnicodeString result = matcher->replaceAll(replacement, status);
  return U_FAILURE(status) ? input : result;
}

// An ICU error counts as no match, which lets a name pass as not vague.
bool finds(const icu::RegexPattern& pattern, const UnicodeString& input) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
  if (U_FAILURE(status)) return false;
  bool found = matcher->find(status);
  return U_SUCCESS(status) && found;
}

// Strips code points from both ends while isTrimmed accepts them. It steps by whole code points,
// so a surrogate pair is not split; a text made up of trimmed characters alone comes out empty.
template <class Trimmed>
UnicodeString trimmed(const UnicodeString& input, Trimmed&& isTrimmed) {
  int32_t start = 0;
  int32_t end = input.length();
  while (start < end && isTrimmed(input.char32At(start))) start = input.moveIndex32(start, 1);
  while (end > start) {
    // end is exclusive, so the last code point begins one step before it.
    int32_t before = input.moveIndex32(end, -1);
    if (!isTrimmed(input.char32At(before))) break;
    end = before;
  }
  return UnicodeString(input, start, end - start);
}

bool isWhite(UChar32 c) { return c == ' ' || c == '\t'; }
UnicodeString trimWhite(const UnicodeString& input) { return trimmed(input, isWhite); }

// Judging steps: trimmed, copy and counter suffixes removed, trimmed again.
UnicodeString withoutCopySuffix(const UnicodeString& name) {
  const Tables& t = tables();
  UnicodeString result = trimWhite(name);
  // The copy suffix has to go first: "Report (2) copy" becomes "Report (2)" and then "Report". The
  // other way round the counter would not yet stand at the end and would remain.
  result = replaceAll(t.copySuffix.get(), result, UnicodeString());
  result = replaceAll(t.counterSuffix.get(), result, UnicodeString());
  return trimWhite(result);
}

// The judging steps after the extension is gone.
bool judgedVague(const UnicodeString& name) {
  const Tables& t = tables();
  UnicodeString core = withoutCopySuffix(name);
  // Month and day names read as numbers, so that "March 2024" judges like "1 2024".
  core = trimWhite(replaceAll(t.dateWord.get(), core, UnicodeString("1")));
  // A name that was nothing but a counter, such as "(3)", has no core left and counts as vague.
  if (core.isEmpty()) return true;
  for (const auto& pattern : t.vague) {
    if (finds(*pattern, core)) return true;
  }
  return false;
}

// Runs of letters (user-perceived characters whose first code point is alphabetic).
std::vector<std::string> letterRuns(std::string_view name) {
  // Digits, spaces and punctuation end a run and are dropped: "Tax2024-Report" gives "Tax" and
  // "Report".
  std::vector<std::string> runs;
  std::string run;
  for (auto& character : text::characters(name)) {
    if (text::isLetter(character)) {
      run += character;
    } else if (!run.empty()) {
      runs.push_back(std::move(run));
      run.clear();
    }
  }
  // A run that reaches the end of the name has no following character to close it.
  if (!run.empty()) runs.push_back(std::move(run));
  return runs;
}

// What may surround a proposal without belonging to it: quotation marks, emphasis signs, full
// stops and blanks.
bool isCleanTrimmed(UChar32 c) {
  switch (c) {
    case ' ':
    case '\t':
    case '"':
    case '\'':
    case 0x201C:  // “
    case 0x201D:  // ”
    case 0x2018:  // ‘
    case 0x2019:  // ’
    case 0x00AB:  // «
    case 0x00BB:  // »
    case '`':
    case '.':
    case '*':
      return true;
    default:
      return false;
  }
}

// Separators that may be left at an end once the text has been cut, as in "Tax Return -".
bool isEndTrimmed(UChar32 c) { return c == ' ' || c == '-' || c == '_' || c == ','; }

// The first `count` user-perceived characters of the text.
std::string prefixCharacters(const std::string& input, std::size_t count) {
  std::string result;
  std::size_t taken = 0;
  for (auto& character : text::characters(input)) {
    if (taken++ == count) break;
    result += character;
  }
  return result;
}

}  // namespace

// Only a file loses its extension first: "IMG_1234.jpg" is judged as "IMG_1234", while a dot in a
// folder's name is part of the name.
bool Naming::isVague(std::string_view name, bool isFolder) {
  std::string_view judged = isFolder ? name : path_names::withoutExtension(name);
  return judgedVague(unicode(judged));
}

// Reduces a name to lower-case keys for comparison, not for display. A word is measured first,
// then loses its plural s, and only then meets the stop words; being a set, the result holds a
// repeated word once.
std::set<std::string> Naming::significantWords(std::string_view name) {
  const Tables& t = tables();
  std::set<std::string> words;
  for (auto& run : letterRuns(normalizedLowercase(name))) {
    std::size_t length = text::characterCount(run);
    if (length < static_cast<std::size_t>(kMinWordLength)) continue;
    // "invoices" becomes "invoice" and "glass" stays. Asking for four characters leaves at least
    // three, so "gas" is not shortened. The rule is plain: "taxes" becomes "taxe", which does no
    // harm as long as both sides of a comparison come through here.
    if (length >= 4 && run.ends_with("s") && !run.ends_with("ss")) run.pop_back();
    if (t.stopWords.contains(run)) continue;
    words.insert(std::move(run));
  }
  return words;
}

// Turns one proposal into a usable name, or gives none. The text is trimmed, loses an extension it
// brought along, has separators and control characters replaced or removed, is shortened, and is
// then held against the current name and the vague patterns. Last it gets the current extension
// and, when taken, a number: "Tax Return.pdf" for "scan.pdf" becomes "Tax Return 2.pdf" if the
// plain name exists.
std::optional<std::string> Naming::clean(std::string_view proposal, std::string_view replacing,
                                         bool isFolder, const std::set<std::string>& taken) {
  if (!isValidUTF8(proposal)) return std::nullopt;
  const std::string_view extension =
      isFolder ? std::string_view{} : path_names::extension(replacing);

  UnicodeString name = unicode(proposal);
  // Has to come before control characters are removed, or "Tax\nReturn" would run together as
  // "TaxReturn".
  name.findAndReplace(UnicodeString("\n"), UnicodeString(" "));
  // Trimmed before the extension is looked for, since a closing quotation mark after "Lease.pdf"
  // would hide it.
  name = trimmed(name, isCleanTrimmed);
  if (!extension.empty()) {
    std::string dotted(".");
    dotted += extension;
    // The extension is taken off here and put back by withExtension, so it does not appear twice
    // and the checks in between see the stem alone.
    if (nameKey(utf8(name)).ends_with(nameKey(dotted))) {
      // One more for the dot: "pdf" drops four characters.
      std::size_t drop = text::characterCount(extension) + 1;
      auto characters = text::characters(utf8(name));
      // The keys matched, not the characters counted here, so the size is checked before the
      // unsigned subtraction can wrap.
      characters.resize(characters.size() > drop ? characters.size() - drop : 0);
      std::string kept;
      for (auto& character : characters) kept += character;
      name = unicode(kept);
    }
  }
  // A slash would split the name into two path components. A colon turns into a space and a
  // hyphen, so "Lease: 2024" reads "Lease - 2024"; a doubled space this causes shrinks below.
  name.findAndReplace(UnicodeString("/"), UnicodeString("-"));
  name.findAndReplace(UnicodeString(":"), UnicodeString(" -"));
  name.findAndReplace(UnicodeString("\\"), UnicodeString("-"));

  // Control characters go; then runs of spaces shrink to one and leading dots go.
  UnicodeString visible;
  for (int32_t i = 0; i < name.length(); i = name.moveIndex32(i, 1)) {
    UChar32 c = name.char32At(i);
    if (u_charType(c) != U_CONTROL_CHAR) visible.append(c);
  }
  std::string joinedWords;
  std::string whole = utf8(visible);
  std::size_t start = 0;
  while (start < whole.size()) {
    std::size_t end = whole.find(' ', start);
    if (end == std::string::npos) end = whole.size();
    // Two spaces in a row give an empty piece, which is skipped; that is what shrinks the run.
    if (end > start) {
      if (!joinedWords.empty()) joinedWords += ' ';
      joinedWords.append(whole, start, end - start);
    }
    start = end + 1;
  }
  // Dots went in the first trim, but removing a control character can bring one to the front
  // again, and on Linux a leading dot hides the file. A text of dots alone becomes empty and fails
  // the length check.
  std::size_t dots = joinedWords.find_first_not_of('.');
  joinedWords.erase(0, dots == std::string::npos ? joinedWords.size() : dots);

  if (text::characterCount(joinedWords) > static_cast<std::size_t>(kMaxCleanLength)) {
    joinedWords = prefixCharacters(joinedWords, kMaxCleanLength);
    // Goes back to the last space so that no word is left half; a text without a space keeps the
    // hard cut at 80 characters.
    if (std::size_t space = joinedWords.rfind(' '); space != std::string::npos) {
      joinedWords.resize(space);
    }
  }
  // Runs after the cut, which can leave a hyphen or comma at the end, and before the length check,
  // so that only what remains is measured.
  UnicodeString cleanedText = trimmed(unicode(joinedWords), isEndTrimmed);
  std::string cleaned = utf8(cleanedText);
  if (text::characterCount(cleaned) < static_cast<std::size_t>(kMinCleanLength)) {
    return std::nullopt;
  }

  std::string_view currentBase = isFolder ? replacing : path_names::withoutExtension(replacing);
  // The current name may hold bytes that are not UTF-8; it is repaired for the comparison, whereas
  // a proposal like that was refused at the start.
  std::string base = validUTF8(currentBase);
  if (text::equalIgnoringCase(cleaned, base)) return std::nullopt;
  // Dropping a copy or counter suffix of the current name is no new name.
  if (text::equalIgnoringCase(cleaned, utf8(withoutCopySuffix(unicode(base))))) {
    return std::nullopt;
  }
  // The same judge as isVague, so one vague name is not exchanged for another.
  if (judgedVague(cleanedText)) return std::nullopt;

  // The taken names are compared whole, extension included, and by key, so each candidate is
  // looked up with its extension on.
  std::set<std::string> used;
  for (const auto& existing : taken) used.insert(nameKey(existing));
  auto withExtension = [&](std::string stem) {
    if (!extension.empty()) {
      stem += '.';
      stem += extension;
    }
    return stem;
  };
  std::string candidate = withExtension(cleaned);
  if (!used.contains(nameKey(candidate))) return candidate;
  // The number goes before the extension, as in "Lease 2.pdf". After 98 the search gives up and
  // returns none.
  for (int n = kFirstNumber; n <= kLastNumber; ++n) {
    candidate = withExtension(cleaned + " " + std::to_string(n));
    if (!used.contains(nameKey(candidate))) return candidate;
  }
  return std::nullopt;
}

// Cleans alternatives for one item in the order given, leaving out those the single form refuses.
// A most of zero or less sets no limit.
std::vector<std::string> Naming::clean(const std::vector<std::string>& proposals,
                                       std::string_view replacing, bool isFolder,
                                       const std::set<std::string>& taken, int most) {
  std::vector<std::string> names;
  for (const auto& proposal : proposals) {
    if (most > 0 && names.size() >= static_cast<std::size_t>(most)) break;
    auto name = clean(proposal, replacing, isFolder, taken);
    if (!name) continue;
    // Each proposal is checked against the same taken set, which does not learn of names accepted
    // here, so two proposals that clean to the same name are caught by this comparison.
    bool repeated = std::any_of(names.begin(), names.end(), [&](const std::string& earlier) {
      return text::equalIgnoringCase(earlier, *name);
    });
    if (!repeated) names.push_back(std::move(*name));
  }
  return names;
}

// Accepts singular or plural, with blanks around it and in either case: " Scans" is looked up as
// "scan" and gives "Scans". A word outside the table gives none.
std::optional<std::string> Naming::kindFolder(std::string_view kindWord) {
  std::string word = normalizedLowercase(utf8(trimWhite(unicode(kindWord))));
  if (word.ends_with("s")) word.pop_back();
  const auto& folders = tables().kindFolders;
  auto found = folders.find(word);
  if (found == folders.end()) return std::nullopt;
  return found->second;
}

// Counts in how many names each significant word occurs, and returns those that reach atLeast,
// most frequent first. A word repeated within one name counts once, because significantWords
// returns a set.
std::vector<Naming::Recurring> Naming::recurring(const std::vector<std::string>& names,
                                                 int atLeast) {
  std::map<std::string, Recurring> counted;  // by the lower-case word, so alphabetical
  for (const auto& name : names) {
    std::string_view base = path_names::withoutExtension(name);
    for (const auto& word : significantWords(base)) {
      auto [entry, first] = counted.try_emplace(word);
      ++entry->second.count;
      // The display form is settled at the first name that has the word; later names only raise
      // the count.
      if (!first) continue;
      // The display form: the first run written in the name that is the word or its plural.
      for (auto& run : letterRuns(base)) {
        std::string key = normalizedLowercase(run);
        // The key has lost its plural s, so the run is tried with it as well: for "invoice" the
        // name "Invoices 2024" supplies "Invoices".
        if (key == word || key == word + "s") {
          entry->second.word = run;
          break;
        }
      }
      // No run of the name matched the key, so the key itself is shown with its first character
      // raised. It is not empty, as significantWords keeps at least three characters.
      if (entry->second.word.empty()) {
        auto characters = text::characters(word);
        std::string display = text::uppercased(characters.front());
        for (std::size_t i = 1; i < characters.size(); ++i) display += characters[i];
        entry->second.word = display;
      }
    }
  }
  std::vector<Recurring> result;
  for (auto& [word, entry] : counted) {
    if (entry.count >= atLeast) result.push_back(entry);
  }
  // Stable: equal counts keep the alphabetical order of the map.
  std::stable_sort(result.begin(), result.end(),
                   [](const Recurring& a, const Recurring& b) { return a.count > b.count; });
  return result;
}

// Finds the one candidate that shares a significant word with the name. "Lease 2024.pdf" among
// "Leases" and "Taxes" gives "Leases"; with "Car Lease" added there are two, and the answer is
// none.
std::optional<std::string> Naming::obvious(std::string_view name,
                                           const std::vector<std::string>& among) {
  std::set<std::string> own = significantWords(path_names::withoutExtension(name));
  // Without a significant word of its own the name cannot share one, so the candidates need no
  // look.
  if (own.empty()) return std::nullopt;
  std::optional<std::string> match;
  for (const auto& candidate : among) {
    std::set<std::string> theirs = significantWords(candidate);
    bool shares = std::any_of(theirs.begin(), theirs.end(),
                              [&](const std::string& word) { return own.contains(word); });
    if (!shares) continue;
    // A second sharing candidate makes the choice ambiguous, however many words either of them
    // shares.
    if (match) return std::nullopt;
    match = candidate;
  }
  return match;
}

}  // namespace drive
