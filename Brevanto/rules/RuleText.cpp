/*
 * Builds rules and words them for display. ruleFromReading takes the model's reading and keeps a
 * source folder or name word only if the typed sentence bears it out, while ruleForGroup makes a
 * rule straight from a group's name and folder. pickFolder maps folder names as typed onto the
 * drive's existing folders. The summary and detail functions turn a finished rule into text.
 * Nothing is kept between calls, and matching is done on lowercased text or ignoring case.
 */
#include "Brevanto/rules/RuleText.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <set>

#include "Brevanto/rules/RuleAsk.h"
#include "Brevanto/search/TextReading.h"
#include "DriveCore/account/AccountRefusal.h"
#include "DriveCore/common/UnicodeText.h"
#include "DriveCore/common/Uuid.h"

namespace brevanto::search {

namespace {

std::string ruleLower(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower().toUTF8String(out);
  return out;
}

// Raises the first character only, so the rest keeps its case. moveIndex32 steps over a whole code
// point, which keeps a surrogate pair together.
std::string capitalised(const std::string& text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  if (unicode.isEmpty()) return text;
  const int32_t first = unicode.moveIndex32(0, 1);
  icu::UnicodeString head = unicode.tempSubString(0, first);
  head.toUpper();
  std::string out;
  (head + unicode.tempSubString(first)).toUTF8String(out);
  return out;
}

// Drops a final s from words of more than four characters: "invoices" becomes "invoice", "news"
// stays. It is a rough cut ("glass" gives "glas"), so compare stems with stems.
std::string stem(const std::string& word) {
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(word);
  if (unicode.countChar32() > 4 && !word.empty() && word.back() == 's')
    return word.substr(0, word.size() - 1);
  return word;
}

std::string count(std::int64_t n, const char* one, const char* many) {
  return n == 1 ? std::string(one) : std::to_string(n) + " " + many;
}

}  // namespace

// Uses the largest unit that divides the days exactly: 730 gives "2 years", 60 "2 months", 14 "2
// weeks", 45 "45 days". The order of the tests matters, as 210 divides by both 30 and 7 and reads
// "7 months".
std::string ageText(std::int64_t days) {
  if (days % 365 == 0) return count(days / 365, "a year", "years");
  if (days % 30 == 0) return count(days / 30, "a month", "months");
  if (days % 7 != 0) return count(days, "a day", "days");
  return count(days / 7, "a week", "weeks");
}

std::string spacedPath(const std::string& path) {
  std::string out;
  for (char c : path) out += c == '/' ? std::string(" / ") : std::string(1, c);
  return out;
}

// Ends in a space so that ruleTarget can follow directly, as in "Screenshots older than a month go
// to ".
std::string ruleSummaryLead(const Rule& rule) {
  std::string out = capitalised(rule.what);
  if (rule.olderThanDays) out += " older than " + ageText(*rule.olderThanDays);
  return out + " go to ";
}

std::string ruleTarget(const Rule& rule) { return spacedPath(rule.to); }

std::string ruleSummary(const Rule& rule) { return ruleSummaryLead(rule) + ruleTarget(rule); }

std::string ruleDetail(const Rule& rule) {
  if (!rule.on) return "Paused";
  const std::string place =
      rule.from ? "Files in " + spacedPath(*rule.from) : std::string("Anywhere in the drive");
  // A rule that moves on its own says so whatever its moved count is.
  std::string state;
  if (rule.automatic)
    state = "moves on its own";
  else if (rule.moved >= 1)
    state = "moved " + std::to_string(rule.moved) + " so far";
  else
    state = "nothing moved yet";
  return place + " \u00b7 " + state;
}

std::optional<Rule> ruleForGroup(const std::string& name, const std::string& folder,
                                 double createdSince2001) {
  std::vector<std::string> words;
  for (const auto& word : letterWords(ruleLower(name))) {
    // Length is tested before stemming, so a five-letter "notes" is kept as "note" and no kept
    // word is shorter than four characters.
    if (icu::UnicodeString::fromUTF8(word).countChar32() >= 4) words.push_back(stem(word));
  }
  // A name such as "PDF" leaves no word to match files by, so there is no rule.
  if (words.empty()) return std::nullopt;
  Rule rule;
  rule.id = drive::newUUIDString();
  rule.sentence = name + " in " + folder;
  rule.what = ruleLower(name);
  rule.words = words;
  rule.from = folder;
  rule.to = folder + "/" + name;
  rule.created = createdSince2001;
  return rule;
}

namespace {

std::string trimmedSpaces(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\n\r\v\f");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\n\r\v\f");
  return text.substr(first, last - first + 1);
}

// Every character of `at` separates. Empty pieces are kept, so "a//b" gives three and empty text
// gives one; callers skip them.
std::vector<std::string> split(const std::string& text, const std::string& at) {
  std::vector<std::string> out;
  std::string piece;
  for (char c : text) {
    if (at.find(c) != std::string::npos) {
      out.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  out.push_back(piece);
  return out;
}

std::string lastComponentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Written std::count because the plain name would find the count helper above.
std::size_t depth(const std::string& path) {
  return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')) + 1;
}

bool same(const std::string& a, const std::string& b) {
  return drive::unicode_text::equalIgnoringCase(a, b);
}

std::string lettersOnly(const std::string& word) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(word);
  icu::UnicodeString kept;
  for (int32_t i = 0; i < unicode.length();) {
    const UChar32 c = unicode.char32At(i);
    if (u_isalpha(c)) kept.append(c);
    i = unicode.moveIndex32(i, 1);
  }
  std::string out;
  kept.toUTF8String(out);
  return out;
}

std::size_t length(const std::string& text) {
  return static_cast<std::size_t>(icu::UnicodeString::fromUTF8(text).countChar32());
}

drive::AccountRefusal refusal(const char* message) {
  return drive::AccountRefusal(drive::AccountRefusal::Reason::other, message);
}

}  // namespace

// Tries the whole path against the existing folders, then a lone name against their last
// components, and otherwise composes a new path. Returns an empty string when the text holds no
// usable part.
std::string pickFolder(const std::string& text, const std::vector<std::string>& folders) {
  std::vector<std::string> parts;
  for (const auto& raw : split(text, "/>")) {
    std::string part = trimmedSpaces(raw);
    // Dropping dot parts keeps the result free of relative steps: "../Archive" becomes "Archive".
    if (part.empty() || part == "." || part == "..") continue;
    parts.push_back(part);
  }
  if (parts.empty()) return "";
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) joined += (i ? "/" : "") + parts[i];
  for (const auto& folder : folders)
    if (same(folder, joined)) return folder;
  // The shallowest match wins, and the first listed on a tie: "invoices" picks "Work/Invoices"
  // over "Work/Old/Invoices".
  if (parts.size() == 1) {
    const std::string* best = nullptr;
    for (const auto& folder : folders)
      if (same(lastComponentOf(folder), parts[0]) && (best == nullptr || depth(folder) < depth(*best)))
        best = &folder;
    if (best != nullptr) return *best;
  }
  std::string built;
  std::string out;
  // Parts whose path so far exists take that folder's spelling, the others a capital: with a
  // folder "archive", "Archive/lisbon" becomes "archive/Lisbon".
  for (const auto& part : parts) {
    built += (built.empty() ? "" : "/") + part;
    std::string component = capitalised(part);
    for (const auto& folder : folders)
      if (same(folder, built)) {
        component = lastComponentOf(folder);
        break;
      }
    out += (out.empty() ? "" : "/") + component;
  }
  return out;
}

// Throws an AccountRefusal when no destination is left, or neither a name word nor an extension.
Rule ruleFromReading(const std::string& sentence, const RuleReading& reading,
                     const std::vector<std::string>& folders, double createdSince2001) {
  const std::string to = pickFolder(reading.to, folders);
  if (to.empty()) throw refusal("Say which folder the files go to, like \u201c\u2026 go to Archive\u201d.");
  const std::string said = ruleLower(sentence);
  const std::vector<std::string> saidWords = letterWords(said);

  std::optional<std::string> from;
  const std::string f = ruleLower(trimmedSpaces(reading.from));
  if (!f.empty()) {
    std::string first;
    for (const auto& piece : split(f, "/"))
      if (!piece.empty()) {
        first = piece;
        break;
      }
    // The source folder counts only if the sentence has "from" or "in" before its first part:
    // "Work/Invoices" needs "from work" or "in work". Otherwise it is dropped and the rule covers
    // the whole drive.
    if (!first.empty() && (said.find("from " + first) != std::string::npos ||
                           said.find("in " + first) != std::string::npos)) {
      std::string picked = pickFolder(reading.from, folders);
      if (!picked.empty()) from = picked;
    }
  }

  // The set merges entries that stem alike, such as "Invoice" and "invoices", and sorts them.
  std::set<std::string> words;
  for (const auto& entry : reading.nameWords) {
    const std::string word = stem(lettersOnly(ruleLower(entry)));
    if (length(word) < 3) continue;
    // This flag hides the outer `said`, the lowercased sentence. A word also passes as the start
    // of a typed one, as "screen" does for "screenshots".
    const bool said = std::any_of(saidWords.begin(), saidWords.end(), [&](const std::string& s) {
      return s == word || stem(s) == word || s.rfind(word, 0) == 0;
    });
    if (said) words.insert(word);
  }
  std::vector<std::string> kinds;
  for (const auto& entry : reading.extensions) {
    std::string kind = ruleLower(entry);
    // Strips dots and spaces at both ends, so ".PDF" becomes "pdf"; an entry of nothing else turns
    // empty and fails the length test.
    const auto first = kind.find_first_not_of(". ");
    kind = first == std::string::npos ? "" : kind.substr(first, kind.find_last_not_of(". ") - first + 1);
    const std::size_t n = length(kind);
    if (n >= 1 && n <= 5) kinds.push_back(kind);
  }
  if (words.empty() && kinds.empty())
    throw refusal("Say which files the rule is for, like \u201cinvoices\u201d or \u201cscreenshots\u201d.");

  // The model's description stays if one of its words matches the sentence, directly or by stem.
  std::string what = ruleLower(reading.what);
  bool matched = false;
  if (!what.empty()) {
    for (const auto& u : letterWords(what))
      for (const auto& s : saidWords)
        if (s == u || stem(s) == stem(u)) matched = true;
  }
  // Otherwise it is cut from the sentence: "Move screenshots older than 30 days to Archive" loses
  // its end at " to ", then "move ", then the age, leaving "screenshots".
  if (!matched) {
    std::string derived = said;
    // The first separator in this list that occurs is used, so the short " to " comes last; tried
    // earlier, it would leave "invoices go" from "invoices go to archive".
    for (const char* separator :
         {" goes to ", " go to ", " go into ", " goes into ", " into ", " to "}) {
      const auto at = derived.find(separator);
      if (at != std::string::npos) {
        derived = derived.substr(0, at);
        break;
      }
    }
    if (derived.rfind("move ", 0) == 0) derived = derived.substr(5);
    if (derived.rfind("put ", 0) == 0) derived = derived.substr(4);
    const auto fromAt = derived.find(" from ");
    // Cuts at " from " only when a source folder was accepted, so "photos from lisbon" stays whole
    // when Lisbon is no source.
    if (from && fromAt != std::string::npos) {
      derived = derived.substr(0, fromAt);
    } else if (const auto older = derived.find(" older than "); older != std::string::npos) {
      derived = derived.substr(0, older);
    }
    derived = trimmedSpaces(derived);
    what = derived.empty() ? "these files" : derived;
  }

  Rule rule;
  rule.id = drive::newUUIDString();
  rule.sentence = sentence;
  rule.what = what;
  rule.words.assign(words.begin(), words.end());
  rule.kinds = kinds;
  // Below 1 the age stays unset, which leaves it out of the summary.
  if (reading.olderThanDays >= 1) rule.olderThanDays = reading.olderThanDays;
  rule.from = from;
  rule.to = to;
  rule.created = createdSince2001;
  return rule;
}

}  // namespace brevanto::search
