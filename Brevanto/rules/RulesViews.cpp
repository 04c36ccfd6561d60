/*
 * Holds the logic behind the rules' views as plain state and strings, so a view only has to show
 * them. A NewRuleSheet turns a typed sentence into a rule through its read service, fetches the
 * matching paths through preview, and builds its texts from those two results. Its setters and the
 * reading step end by calling the changed callback, which tells the view to ask for the texts
 * again. Saving needs a rule, so a successful reading or a preset has to come first.
 * TidyRulesOffer takes a shorter path: it makes a rule straight from each group, with no sentence
 * to read.
 */
#include "Brevanto/rules/RulesViews.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <chrono>

#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/rules/RuleAsk.h"
#include "Brevanto/rules/RuleText.h"

namespace brevanto::search {

namespace {

bool blank(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

// Counts code points, not UTF-8 bytes, so an accented letter stored as one code point counts once
// although it takes two bytes.
std::size_t viewCharacters(const std::string& text) {
  return static_cast<std::size_t>(icu::UnicodeString::fromUTF8(text).countChar32());
}

// The system clock counts from 1970; the subtracted seconds move the zero point to the start of
// 2001, UTC.
double nowSince2001() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
             .count() -
         978'307'200.0;
}

}  // namespace

namespace rules_section {

std::string trimmed(const std::string& text) {
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  int32_t start = 0;
  int32_t end = unicode.length();
  while (start < end && blank(unicode.char32At(start))) start = unicode.moveIndex32(start, 1);
  // `end` is exclusive, so each round looks at the code point before it. Stepping by code points
  // keeps surrogate pairs whole, and text that is all blanks ends with start == end and gives an
  // empty string.
  while (end > start) {
    const int32_t before = unicode.moveIndex32(end, -1);
    if (!blank(unicode.char32At(before))) break;
    end = before;
  }
  std::string out;
  unicode.tempSubStringBetween(start, end).toUTF8String(out);
  return out;
}

// Outer blanks don't count but inner ones do: "  ab cd " has 5 characters and is refused.
bool addEnabled(const std::string& typed) { return viewCharacters(trimmed(typed)) >= 6; }
bool returnOpens(const std::string& typed) { return !trimmed(typed).empty(); }

std::string moreLine(std::size_t waiting) {
  // This check also keeps the unsigned subtraction below from wrapping round when fewer than 40
  // wait.
  if (waiting <= kShownMoves) return {};
  return "And " + std::to_string(waiting - kShownMoves) + " more.";
}

std::string wouldGoTo(const RuleMove& move, const std::vector<Rule>& rules) {
  for (const auto& rule : rules)
    if (rule.id == move.rule) return "Would go to " + spacedPath(rule.to);
  return "Would go to ";
}

// The title names what a click would switch to, not the current state.
std::string autoMenuTitle(bool automatic) {
  return automatic ? "Ask Before Moving" : "Move Without Asking";
}

}  // namespace rules_section

NewRuleSheet::NewRuleSheet(Services services, std::string sentence)
    : services_(std::move(services)), sentence_(std::move(sentence)) {}

void NewRuleSheet::notify() {
  if (services_.changed) services_.changed();
}

void NewRuleSheet::appeared() {
  // A rule that is already there, such as one from preset(), is not read over.
  if (!rule_ && !services_.commandRun) understand();
}

void NewRuleSheet::setSentence(const std::string& text) {
  // Setting the same text again must not throw away the reading made from it.
  if (text == sentence_) return;
  sentence_ = text;
  rule_.reset();
  matching_.clear();
  showing_ = false;
  notify();
}

void NewRuleSheet::understand() {
  const std::string text = rules_section::trimmed(sentence_);
  // notify() below runs while thinking_ is set, so a callback that calls back into understand()
  // returns here instead of starting a second reading.
  if (viewCharacters(text) < 6 || thinking_) return;
  thinking_ = true;
  problem_.reset();
  notify();
  // The reading answers at once on this system (the model cannot run), and the preview
  // reads only the catalog, so both run here.
  try {
    Rule reading = services_.read(text);
    rule_ = reading;
    matching_ = services_.preview ? services_.preview(reading, kPreviewLimit)
                                  : std::vector<std::string>();
  } catch (const std::exception& error) {
    problem_ = error.what();
  }
  // Reached after a caught failure too; if the flag stayed set, the guard above would refuse each
  // later reading.
  thinking_ = false;
  notify();
}

void NewRuleSheet::showFiles() {
  showing_ = true;
  notify();
}

void NewRuleSheet::setAutomatic(bool on) {
  automatic_ = on;
  notify();
}

void NewRuleSheet::saveRule() {
  if (!rule_) return;
  // The automatic choice lives outside rule_, so it survives a new reading and is put into the
  // copy only on saving.
  Rule rule = *rule_;
  rule.automatic = automatic_;
  if (services_.save) services_.save(rule);
  if (services_.done) services_.done();
}

void NewRuleSheet::cancel() {
  if (services_.done) services_.done();
}

void NewRuleSheet::preset(Rule rule, std::vector<std::string> matching) {
  rule_ = std::move(rule);
  matching_ = std::move(matching);
  notify();
}

std::vector<std::pair<std::string, bool>> NewRuleSheet::restatement() const {
  if (!rule_) return {};
  const Rule& rule = *rule_;
  std::string subject = rule.what;
  // Kinds replace the rule's own wording only when it has no words: kinds "PDF" and "Word" give
  // "PDF, Word files".
  if (!rule.kinds.empty() && rule.words.empty()) {
    subject.clear();
    for (std::size_t i = 0; i < rule.kinds.size(); ++i) subject += (i ? ", " : "") + rule.kinds[i];
    subject += " files";
  }
  std::vector<std::pair<std::string, bool>> runs = {{"When ", false}, {subject, true}};
  if (rule.olderThanDays) {
    runs.emplace_back(" are ", false);
    runs.emplace_back("older than " + ageText(*rule.olderThanDays), true);
  }
  runs.emplace_back(" in ", false);
  runs.emplace_back(rule.from ? spacedPath(*rule.from) : std::string("any folder"), true);
  runs.emplace_back(", move them to ", false);
  runs.emplace_back(spacedPath(rule.to), true);
  runs.emplace_back(".", false);
  return runs;
}

std::string NewRuleSheet::countLine() const {
  if (matching_.empty()) return "Right now no files match.";
  const std::size_t n = matching_.size();
  // The preview is asked for at most kPreviewLimit paths, so exactly that many means there may be
  // more.
  return "Right now " + (n == kPreviewLimit ? std::string("500 or more") : std::to_string(n)) +
         (n == 1 ? " file matches" : " files match") + ". Nothing moves until you save it.";
}

std::string NewRuleSheet::showFilesTitle() const {
  if (!rule_ || matching_.empty() || showing_) return {};
  if (matching_.size() == 1) return "See the File";
  return "See the " + std::to_string(matching_.size()) + " Files";
}

std::vector<std::string> NewRuleSheet::shownPaths() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < matching_.size() && i < 8; ++i) out.push_back(spacedPath(matching_[i]));
  return out;
}

Rule readRuleWith(LanguageModel& model, const std::string& sentence,
                  const std::function<std::vector<std::string>()>& folders) {
  const RuleReading reading = readRule(sentence, model);
  // The folders are listed only after readRule() returns, so a reading that throws never costs a
  // listing.
  return ruleFromReading(sentence, reading, folders ? folders() : std::vector<std::string>(),
                         nowSince2001());
}

TidyRulesOffer::TidyRulesOffer(std::string folder, std::vector<std::string> groups,
                               std::function<void(const Rule&)> add)
    : folder_(std::move(folder)), groups_(std::move(groups)), add_(std::move(add)) {}

std::string TidyRulesOffer::title() const {
  return made_ ? "Done. New files there will wait in Rules for you." : "Do this every time?";
}

std::string TidyRulesOffer::buttonTitle() const {
  return "Make " + std::to_string(groups_.size()) + (groups_.size() == 1 ? " Rule" : " Rules");
}

const char* TidyRulesOffer::explanation() {
  return "New files like these that land in this folder could go to the same folders. Each "
         "move still waits for you.";
}

void TidyRulesOffer::make() {
  // Taken once, so that the rules of one offer share the same creation time.
  const double created = nowSince2001();
  for (const auto& group : groups_) {
    // A group that yields no rule is passed over and the rest are still added.
    if (auto rule = ruleForGroup(group, folder_, created))
      if (add_) add_(*rule);
  }
  made_ = true;
}

}  // namespace brevanto::search
