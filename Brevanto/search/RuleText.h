// The texts that show a rule to the user, and the rule the tidy-rules offer makes for one
// group of a tidied folder. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>

#include "Brevanto/search/RulesCenter.h"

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

}  // namespace brevanto::search
