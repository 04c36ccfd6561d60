/*
 * Holds the section table and the rules that read it. The listing, badge, tooltip and account
 * functions are static and depend only on their arguments, while the chosen section and the links
 * are the object's state. Requests to show a section change `section_`, and presses go out through
 * the links, each tested first because it may be unset.
 */
#include "Brevanto/mainwindow/MainWindowModel.h"

namespace brevanto::mainwindow {

const std::vector<SectionInfo>& sections() {
  // Rows must stand in the order of the `Section` enumerators, because `info` uses the
  // enumerator's value as the index: `Section::shared` is 2 and reads the third row. A row out of
  // place would give a section another one's title and page.
  static const std::vector<SectionInfo> all = {
      {Section::home, "home", "Home", "house", "HomeView.qml"},
      {Section::freeUp, "freeUp", "Free Up Space", "internaldrive", "space/FreeUpView.qml"},
      {Section::shared, "shared", "Shared", "person.2", "sharing/SharedView.qml"},
      {Section::activity, "activity", "Activity", "clock", "ActivityView.qml"},
      {Section::suggestions, "suggestions", "Suggestions", "sparkles",
       "suggest/SuggestionsView.qml"},
      {Section::rules, "rules", "Rules", "arrow.turn.down.right", "rules/RulesView.qml"},
  };
  return all;
}

const SectionInfo& info(Section section) { return sections()[static_cast<std::size_t>(section)]; }

std::optional<Section> sectionFromRaw(const std::string& raw) {
  for (const auto& s : sections())
    if (raw == s.raw) return s.section;
  return std::nullopt;
}

std::string pageFor(Section section) { return info(section).page; }

std::vector<Section> MainWindowModel::visible(const MainWindowFacts& facts) {
  std::vector<Section> list;
  for (const auto& s : sections()) {
    if (s.section == Section::rules && !facts.aiRules && !facts.rulesIsSample) continue;
    // Only `notEligible` hides the row; `otherwiseUnavailable` keeps it listed, and sample mode
    // lists it whatever the model's state.
    if (s.section == Section::suggestions && !facts.sample && facts.model == ModelState::notEligible)
      continue;
    list.push_back(s.section);
  }
  return list;
}

std::optional<std::string> MainWindowModel::badge(Section section, const MainWindowFacts& facts) {
  std::optional<int> count;
  switch (section) {
    case Section::shared: count = facts.sample ? 7 : facts.shareRecords; break;
    case Section::activity: count = facts.sample ? 14 : facts.spaceMoves; break;
    case Section::suggestions: count = facts.suggestions; break;
    case Section::rules: count = facts.rulesWaiting; break;
    default: break;
  }
  // A missing count, 0 and negative numbers give no badge; 3 gives "3".
  if (!count || *count < 1) return std::nullopt;
  return std::to_string(*count);
}

std::string MainWindowModel::searchTooltip(SearchShortcut shortcut) {
  if (shortcut == SearchShortcut::off) return "Search your drive";
  return "Search your drive (" + keys(shortcut) + ")";
}

AccountRow MainWindowModel::accountRow(const MainWindowFacts& facts) {
  if (!facts.signedIn) return {"?", "Sign In", "Sign in", true};
  // A missing or empty account name falls back to the email address.
  const std::string name =
      facts.accountName && !facts.accountName->empty() ? *facts.accountName : facts.accountEmail;
  return {name, name, name + ". Open your account in Settings", false};
}

bool MainWindowModel::showSection(const std::optional<std::string>& object) {
  if (!object) return false;
  const auto section = sectionFromRaw(*object);
  // Naming the current section returns false too, so the caller announces no change.
  if (!section || *section == section_) return false;
  section_ = *section;
  return true;
}

void MainWindowModel::showShared() {
  // The result is dropped on purpose: taking the wish clears it, so a later `appeared` does not
  // pull the user back to Shared.
  if (links_.takeSharedWish) links_.takeSharedWish();
  section_ = Section::shared;
}

void MainWindowModel::appeared() {
  if (links_.takeSharedWish && links_.takeSharedWish()) section_ = Section::shared;
}

void MainWindowModel::pressAccount(const MainWindowFacts& facts) {
  if (!facts.signedIn) {
    if (links_.postWantsSignIn) links_.postWantsSignIn();
    return;
  }
  // The account tab is requested before the settings open.
  if (links_.showAccountSettings) links_.showAccountSettings();
  if (links_.openSettings) links_.openSettings();
}

}  // namespace brevanto::mainwindow
