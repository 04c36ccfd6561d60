// The texts that show a rule to the user, the rule the tidy-rules offer makes for one group
// of a tidied folder, and the rule a model's reading of a typed sentence makes. Pure
// functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Brevanto/rules/RulesCenter.h"

namespace brevanto::search {

// "a month", "2 years", "3 days", "5 weeks".
std::string ageText(std::int64_t days);
// "Screenshots older than a month go to " (the lead) and "Archive / Screenshots" (the target,
// which the views highlight).
std::string ruleSummaryLead(const Rule& rule);
std::string ruleTarget(const Rule& rule);
std::string ruleSummary(const Rule& rule);
// "Paused", or where the rule looks and what it did: "Files in Downloads · moved 3 so far".
std::string ruleDetail(const Rule& rule);
// "Work/Reports" written "Work / Reports".
std::string spacedPath(const std::string& path);
// The rule for a group of files moved into `folder`/`name`; none when the name holds no word
// of 4 or more letters.
std::optional<Rule> ruleForGroup(const std::string& name, const std::string& folder,
                                 double createdSince2001);

// The drive folder a loosely named one stands for: an existing folder where one fits, else the
// parts with capital first letters; "" when the text names none. Never leaves the drive.
std::string pickFolder(const std::string& text, const std::vector<std::string>& folders);

struct RuleReading;
// The rule a reading of `sentence` makes, every part checked against the sentence's own words
// and the drive's folders. Throws AccountRefusal (other) when no target or no files are named.
Rule ruleFromReading(const std::string& sentence, const RuleReading& reading,
                     const std::vector<std::string>& folders, double createdSince2001);

}  // namespace brevanto::search
