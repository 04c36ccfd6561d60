// The rules' ask of the on-device model: what a sentence typed as a rule says, read into its
// parts. Keeps no state and blocks while the model answers, so callers run it off the main
// thread; a model that cannot be used is refused with SuggestUnavailable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brevanto {

class LanguageModel;
struct ReadingSchema;

namespace search {

// What the model reads from a sentence typed as a rule; handed back as generated.
struct RuleReading {
  std::string what;
  std::vector<std::string> nameWords;
  std::vector<std::string> extensions;
  std::int64_t olderThanDays = 0;
  std::string from;
  std::string to;
  friend bool operator==(const RuleReading&, const RuleReading&) = default;
};
const ReadingSchema& ruleReadingSchema();
extern const char* const kRuleInstructions;
// The sentence reaches the model exactly as passed in.
RuleReading readRule(const std::string& sentence, LanguageModel& model);

}  // namespace search
}  // namespace brevanto
