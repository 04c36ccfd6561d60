// What the rules' views decide, without a display: the Rules section's texts and enabled
// states, the new-rule sheet (reading a sentence, the restatement, the count of matching
// files, saving) and the offer to make rules after a tidy. Main thread only; the QML adapters
// show what these give.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Brevanto/rules/RulesCenter.h"

namespace brevanto {
class LanguageModel;
}

namespace brevanto::search {

namespace rules_section {
constexpr std::size_t kShownMoves = 40;
// Trimmed of the Unicode space separators and tabs (line breaks stay).
std::string trimmed(const std::string& text);
// "Add Rule" needs 6 characters; Return needs any.
bool addEnabled(const std::string& typed);
bool returnOpens(const std::string& typed);
// "And 3 more." past the 40 shown; empty otherwise.
std::string moreLine(std::size_t waiting);
// "Would go to Finance / Invoices", or "Would go to " when the rule is gone.
std::string wouldGoTo(const RuleMove& move, const std::vector<Rule>& rules);
std::string autoMenuTitle(bool automatic);
}  // namespace rules_section

class NewRuleSheet {
 public:
  struct Services {
    // Reads a sentence into a rule; what it throws is shown as the problem.
    std::function<Rule(const std::string&)> read;
    std::function<std::vector<std::string>(const Rule&, std::size_t)> preview;
    // Adds the rule to the centre, saves and scans.
    std::function<void(const Rule&)> save;
    std::function<void()> done;
    // A render: the sheet does not start reading on its own.
    bool commandRun = false;
    std::function<void()> changed;
  };
  static constexpr std::size_t kPreviewLimit = 500;

  NewRuleSheet(Services services, std::string sentence);

  const std::string& sentence() const { return sentence_; }
  const std::optional<Rule>& rule() const { return rule_; }
  bool thinking() const { return thinking_; }
  const std::optional<std::string>& problem() const { return problem_; }
  const std::vector<std::string>& matching() const { return matching_; }
  bool showing() const { return showing_; }
  bool automatic() const { return automatic_; }

  void appeared();
  // Any change clears the reading, so that "Understand" is offered again.
  void setSentence(const std::string& text);
  void understand();
  void showFiles();
  void setAutomatic(bool on);
  void saveRule();
  void cancel();
  // The renderer's sample: a sentence already read.
  void preset(Rule rule, std::vector<std::string> matching);

  // "When ", highlighted "screenshots", ... as (text, highlighted) runs.
  std::vector<std::pair<std::string, bool>> restatement() const;
  std::string countLine() const;
  // Empty when the button is not offered.
  std::string showFilesTitle() const;
  // The first 8 matching paths as the list shows them, and whether more follow.
  std::vector<std::string> shownPaths() const;
  bool moreFiles() const { return matching_.size() >= 9; }

 private:
  void notify();

  Services services_;
  std::string sentence_;
  std::optional<Rule> rule_;
  bool thinking_ = false;
  std::optional<std::string> problem_;
  std::vector<std::string> matching_;
  bool showing_ = false;
  bool automatic_ = false;
};

// The rule the model reads from a typed sentence, checked against the sentence and the drive's
// folders. Throws what the ask throws (SuggestUnavailable where the model cannot run, as on
// this system's shipped model) or AccountRefusal for a sentence that names no target or files.
// The folders are asked for once the model has answered.
Rule readRuleWith(LanguageModel& model, const std::string& sentence,
                  const std::function<std::vector<std::string>()>& folders = {});

class TidyRulesOffer {
 public:
  // `add` adds one rule to the centre, saves and scans.
  TidyRulesOffer(std::string folder, std::vector<std::string> groups,
                 std::function<void(const Rule&)> add);
  const std::string& folder() const { return folder_; }
  const std::vector<std::string>& groups() const { return groups_; }
  bool made() const { return made_; }
  std::string title() const;
  std::string buttonTitle() const;
  static const char* explanation();
  void make();

 private:
  std::string folder_;
  std::vector<std::string> groups_;
  std::function<void(const Rule&)> add_;
  bool made_ = false;
};

}  // namespace brevanto::search
