/*
 * Builds the wording of a rule and makes a rule for a group of files. The summary is a lead plus a
 * target, kept as separate functions so the target can also be had alone. ruleForGroup() runs the
 * other way, cutting a group's name into lower-case search words.
 */
#include "Brevanto/search/RuleText.h"

#include <unicode/unistr.h>

#include "Brevanto/search/TextReading.h"
#include "DriveCore/common/Uuid.h"

namespace brevanto::search {

namespace {

std::string lower(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower().toUTF8String(out);
  return out;
}

// Works on code points, since moveIndex32() steps over a surrogate pair whole. Upper-casing may
// lengthen the head, so the text is joined anew.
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

// Drops one final "s" from words of five or more letters: "invoices" gives "invoice", while "news"
// stays. The "s" is a single byte in UTF-8, so cutting one byte is enough.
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

// The largest unit that divides evenly wins, so the order of the tests matters: 420 days is "14
// months", not "60 weeks", and 10 days stays "10 days".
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

std::string ruleSummaryLead(const Rule& rule) {
  std::string out = capitalised(rule.what);
  if (rule.olderThanDays) out += " older than " + ageText(*rule.olderThanDays);
  return out + " go to ";
}

std::string ruleTarget(const Rule& rule) { return spacedPath(rule.to); }

std::string ruleSummary(const Rule& rule) { return ruleSummaryLead(rule) + ruleTarget(rule); }

std::string ruleDetail(const Rule& rule) {
  // A paused rule shows neither its place nor its count.
  if (!rule.on) return "Paused";
  const std::string place =
      rule.from ? "Files in " + spacedPath(*rule.from) : std::string("Anywhere in the drive");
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
  for (const auto& word : letterWords(lower(name))) {
    // Letters are counted before stem(), so a stemmed word still has at least four.
    if (icu::UnicodeString::fromUTF8(word).countChar32() >= 4) words.push_back(stem(word));
  }
  if (words.empty()) return std::nullopt;
  Rule rule;
  rule.id = drive::newUUIDString();
  rule.sentence = name + " in " + folder;
  rule.what = lower(name);
  rule.words = words;
  rule.from = folder;
  rule.to = folder + "/" + name;
  rule.created = createdSince2001;
  return rule;
}

}  // namespace brevanto::search
