/*
 * Turns one typed sentence into a RuleReading by asking the language model for a JSON object and
 * checking its shape. readRule refuses an unusable model first, then sends the fixed instructions,
 * the sentence and the schema, and copies the answer out property by property. Only presence and
 * type are checked here; ruleFromReading later weighs the values against the sentence. The
 * property names in the schema and those readRule looks up have to stay the same.
 */
#include "Brevanto/rules/RuleAsk.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Brevanto/platform/LanguageModel.h"

namespace brevanto::search {

const char* const kRuleInstructions =
    "You turn one sentence someone typed into a rule for sorting the files in their cloud drive. "
    "Say which kind of file it is about, words such files' names usually contain, any file "
    "extensions if a kind of file is named, how old the files must be if the sentence says so, "
    "which folder they are in now if it says so, and which folder they go to. Keep folder names "
    "as the person wrote them, with a capital first letter. Never add conditions the sentence "
    "does not have.";

// Built on the first call and kept for the rest of the program, so the returned reference stays
// valid and later asks reuse it.
const ReadingSchema& ruleReadingSchema() {
  static const ReadingSchema reading{
      "RuleReading",
      "A rule for sorting files, read from what someone typed.",
      {{"what", ReadingSchema::Type::string,
        "The kind of file the rule is about, in one to four plain words, plural, such as "
        "screenshots or invoices and receipts.",
        {}, std::nullopt, std::nullopt, 60},
       {"nameWords", ReadingSchema::Type::stringList,
        "Up to six lowercase single words that the names of such files would contain, taken "
        "from the sentence itself: for screenshots, screenshot; for invoices and receipts, "
        "invoice and receipt; for anything from the Lisbon shoot, lisbon.",
        {}, 6, std::nullopt, 30},
       {"extensions", ReadingSchema::Type::stringList,
        "File extensions without dots, only when the rule names a kind of file such as "
        "pictures, PDFs or videos. Otherwise empty.",
        {}, 12, std::nullopt, 10},
       {"olderThanDays", ReadingSchema::Type::integer,
        "Only files older than this many days. 0 when the rule says nothing about age.",
        {}, std::nullopt, std::nullopt, std::nullopt},
       {"from", ReadingSchema::Type::string,
        "The folder the files are in now, only when the sentence names it after the word from "
        "or in. Otherwise empty.",
        {}, std::nullopt, std::nullopt, 80},
       {"to", ReadingSchema::Type::string,
        "The folder the files go to, as said, with / between a folder and the folder inside "
        "it, such as Archive/Screenshots.",
        {}, std::nullopt, std::nullopt, 80}}};
  return reading;
}

RuleReading readRule(const std::string& sentence, LanguageModel& model) {
  // Checked before the ask, so an unusable model is reported with its own reason and is not
  // queried.
  if (auto why = modelUnavailableReason(model)) throw SuggestUnavailable(*why);
  // The null callback and the false turn parse exceptions off: malformed JSON comes back as a
  // discarded value, which the next check rejects with the same error as valid JSON that is not an
  // object, such as a bare array.
  const auto json =
      nlohmann::json::parse(model.respond(kRuleInstructions, sentence, ruleReadingSchema(), 0),
                            nullptr, false);
  if (json.is_discarded() || !json.is_object())
    throw std::runtime_error("The model's answer is not a reading.");
  // In the reading's order; the first missing or mistyped property fails it.
  const auto text = [&json](const char* name) {
    // An empty string passes, since the schema asks for one when the sentence names no source
    // folder.
    const auto found = json.find(name);
    if (found == json.end() || !found->is_string())
      throw std::runtime_error(std::string("The model's reading lacks its ") + name + ".");
    return found->get<std::string>();
  };
  const auto list = [&json](const char* name) {
    const auto found = json.find(name);
    std::vector<std::string> out;
    if (found == json.end() || !found->is_array())
      throw std::runtime_error(std::string("The model's reading lacks its ") + name + ".");
    // One item that is not a string fails the whole reading instead of being skipped; an empty
    // array gives an empty list.
    for (const auto& item : *found) {
      if (!item.is_string())
        throw std::runtime_error(std::string("The model's reading lacks its ") + name + ".");
      out.push_back(item.get<std::string>());
    }
    return out;
  };
  RuleReading reading;
  reading.what = text("what");
  reading.nameWords = list("nameWords");
  reading.extensions = list("extensions");
  const auto older = json.find("olderThanDays");
  // Takes JSON integers only: 30 passes, 30.0 and a quoted 30 throw. Zero and negative numbers
  // pass, and ruleFromReading turns both into no age limit.
  if (older == json.end() || !older->is_number_integer())
    throw std::runtime_error("The model's reading lacks its olderThanDays.");
  reading.olderThanDays = older->get<std::int64_t>();
  reading.from = text("from");
  reading.to = text("to");
  return reading;
}

}  // namespace brevanto::search
