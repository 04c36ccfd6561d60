// The settings window's Sharing tab linked as the running app links it, over the people
// controller of a person who paired with another through the fake people server.
#include <gtest/gtest.h>

#include "Brevanto/settings/SettingsModel.h"
#include "Brevanto/app/SettingsInApp.h"
#include "people/center/CenterFixture.h"

namespace brevanto {
namespace {

const settings::Section* sectionOf(const std::vector<settings::Section>& page,
                                   const std::string& title) {
  for (const settings::Section& section : page)
    if (section.title == title) return &section;
  return nullptr;
}

const settings::Row* rowOf(const std::vector<settings::Section>& page, const std::string& id) {
  for (const settings::Section& section : page)
    for (const settings::Row& row : section.rows)
      if (row.id == id) return &row;
  return nullptr;
}

class TrustedPeople : public people_center_testing::PeopleCenterTest {};

TEST_F(TrustedPeople, TheSharingTabListsAsksAndForgetsThroughThePeopleController) {
  // Bob types the code Ann gave him: from then on each trusts the other.
  auto a = ann();
  auto b = bob();
  a->center->start();
  b->center->start();
  a->settle();
  b->settle();
  PeopleCenter::Result shared = share(*a, a->mountPoint() / "Plans", "bob@example.com");
  ASSERT_TRUE(shared.outcome && shared.outcome->code) << shared.problem;
  b->timerFire();
  b->settle();
  ASSERT_EQ(b->center->waiting.size(), 1u);
  ASSERT_EQ(enter(*b, *shared.outcome->code), std::nullopt);

  settings::SettingsLinks links;
  linkTrustedPeople(links.sharing, *b->center);
  int told = 0;
  links.changed = [&] { ++told; };
  settings::SettingsModel model(links);
  std::vector<settings::Section> page = model.page(settings::Tab::sharing);
  const settings::Section* trusted = sectionOf(page, "Trusted People");
  ASSERT_TRUE(trusted);
  EXPECT_TRUE(trusted->note);
  ASSERT_EQ(trusted->rows.size(), 1u);
  const settings::Row& ann = trusted->rows[0];
  EXPECT_EQ(ann.id, "person:ann@example.com");
  EXPECT_EQ(ann.label, "Ann Lee");
  EXPECT_EQ(ann.initials, "Ann Lee");
  EXPECT_EQ(ann.caption, settings::SharingTab::trustedSince(b->center->people.at(0)));
  EXPECT_EQ(ann.caption->rfind("ann@example.com, since ", 0), 0u) << *ann.caption;
  EXPECT_EQ(ann.value, "Remove\u2026");

  // "Ask for a code every time" is the engine's setting, kept in the people book.
  EXPECT_FALSE(rowOf(page, "alwaysAsk")->on);
  model.setSwitch("alwaysAsk", true);
  EXPECT_TRUE(b->center->alwaysAsk);
  EXPECT_TRUE(b->center->engine()->alwaysAsk());
  b->center->refresh();
  EXPECT_TRUE(rowOf(model.page(settings::Tab::sharing), "alwaysAsk")->on);

  // "Remove…" asks first; Cancel keeps her.
  model.press("person:ann@example.com");
  ASSERT_TRUE(model.sharing().forgetting());
  EXPECT_EQ(model.sharing().forgetting()->title, "Remove Ann Lee?");
  EXPECT_EQ(model.sharing().forgetting()->message,
            "Everything you share with Ann stops at once, and what they shared goes from your "
            "Shared with Me. Sharing with them again will need a new code.");
  model.cancelForget();
  EXPECT_FALSE(model.sharing().forgetting());
  b->settle();
  EXPECT_EQ(b->center->people.size(), 1u);

  // "Remove" has the engine forget her; she leaves the list when the controller refreshes.
  told = 0;
  model.press("person:ann@example.com");
  model.confirmForget();
  EXPECT_FALSE(model.sharing().forgetting());
  EXPECT_GE(told, 2);
  b->settle();
  EXPECT_TRUE(b->center->people.empty());
  EXPECT_TRUE(b->center->engine()->people().empty());
  page = model.page(settings::Tab::sharing);
  EXPECT_FALSE(sectionOf(page, "Trusted People")->note);
  EXPECT_EQ(sectionOf(page, "Trusted People")->rows.at(0).label, "Nobody yet");
  // A row for somebody no longer listed asks nothing.
  model.press("person:ann@example.com");
  EXPECT_FALSE(model.sharing().forgetting());
}

TEST_F(TrustedPeople, BeforeTheEngineStartsTheSwitchChangesOnlyWhatIsShown) {
  auto a = ann();
  settings::SettingsLinks links;
  linkTrustedPeople(links.sharing, *a->center);
  settings::SettingsModel model(links);
  model.setSwitch("alwaysAsk", true);
  EXPECT_TRUE(rowOf(model.page(settings::Tab::sharing), "alwaysAsk")->on);
  EXPECT_FALSE(std::filesystem::exists(a->folder.file("people.json")));
  // The engine's own value replaces it once the engine starts.
  a->center->start();
  a->settle();
  EXPECT_FALSE(rowOf(model.page(settings::Tab::sharing), "alwaysAsk")->on);
}

TEST(TrustedPeopleTexts, APersonWithoutANameIsShownByAddressAndDateWithoutTheYear) {
  // Midday of 3 March 2026 (UTC): the same day in every zone a test machine may use.
  const auto since = std::chrono::system_clock::time_point(std::chrono::seconds(1772539200));
  const drive::Person named = drive::Person::sample("eve@example.com", "Eve Stone", since);
  const drive::Person unnamed = drive::Person::sample("eve@example.com", std::nullopt, since);
  const std::string withName = settings::SharingTab::trustedSince(named);
  const std::string withoutName = settings::SharingTab::trustedSince(unnamed);
  EXPECT_EQ(withName.rfind("eve@example.com, since ", 0), 0u) << withName;
  EXPECT_EQ(withoutName.rfind("Since ", 0), 0u) << withoutName;
  for (const std::string& text : {withName, withoutName}) {
    EXPECT_NE(text.find('3'), std::string::npos) << text;
    EXPECT_EQ(text.find("2026"), std::string::npos) << text;
  }

  settings::SettingsLinks links;
  links.sharing.people = [&] { return std::vector<drive::Person>{unnamed}; };
  std::vector<drive::Person> forgotten;
  links.sharing.forget = [&](const drive::Person& person) { forgotten.push_back(person); };
  settings::SettingsModel model(links);
  const std::vector<settings::Section> page = model.page(settings::Tab::sharing);
  const settings::Row* row = rowOf(page, "person:eve@example.com");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->label, "eve@example.com");
  EXPECT_EQ(row->caption, withoutName);
  model.press("person:eve@example.com");
  ASSERT_TRUE(model.sharing().forgetting());
  EXPECT_EQ(model.sharing().forgetting()->title, "Remove eve@example.com?");
  EXPECT_NE(model.sharing().forgetting()->message.find("share with eve@example.com stops"),
            std::string::npos);
  model.confirmForget();
  EXPECT_EQ(forgotten, std::vector<drive::Person>{unnamed});
}

}  // namespace
}  // namespace brevanto
