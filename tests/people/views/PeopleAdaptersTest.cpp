// What the people views show and allow, read from their adapters over sample models: the
// device-approval view's states, typing and tries, the ask view's steps and callbacks, and
// the person sheet's steps and chips.
#include <gtest/gtest.h>

#include <QStringList>
#include <QVariantList>

#include "Brevanto/people/DeviceAskModel.h"
#include "Brevanto/people/DeviceCenter.h"
#include "Brevanto/people/PeopleCenter.h"
#include "Brevanto/people/PersonSheetModel.h"
#include "Brevanto/people/views/DeviceAskAdapter.h"
#include "Brevanto/people/views/DevicePanel.h"
#include "Brevanto/people/views/PersonPanel.h"

namespace brevanto {
namespace {

// A missing key reads as an empty string here, so a comparison with "" holds for an absent entry
// as well as for an empty one.
QString text(const QVariantMap& v, const char* key) { return v.value(key).toString(); }

// Follows one adapter through four asks in turn, with the center's fields set by hand between the
// steps. The adapter is not rebuilt, so each view() has to reflect the center as it stands at that
// moment.
TEST(DeviceAllowAdapterTest, TypingTriesAndTheEndsAsTheViewShowsThem) {
  auto center = DeviceCenter::sample();
  int closes = 0;
  DeviceAllowAdapter adapter(*center, [&] { ++closes; });
  // The ask exists before its code does: with no code there is nothing to compare, so the field
  // stays disabled and Allow is off.
  center->asking = drive::DeviceAsk{"a1", "Laptop", std::nullopt};

  QVariantMap v = adapter.view();
  EXPECT_EQ(text(v, "content"), "asking");
  EXPECT_EQ(text(v, "title"), "Let \u201cLaptop\u201d open your drive?");
  EXPECT_EQ(text(v, "status"), "Waiting for it to show its code\u2026");
  EXPECT_FALSE(v["fieldEnabled"].toBool());
  EXPECT_FALSE(v["canAllow"].toBool());

  center->asking->code = "123 456";
  // Only ASCII digits are kept, and at most six of them: the hyphen, space, letter and
  // Arabic-Indic digit drop out of the input, leaving 1234567, and the 7 is cut off.
  adapter.type(QStringLiteral("12-3 4a\u0661567"));
  v = adapter.view();
  EXPECT_EQ(text(v, "typed"), "123456");
  EXPECT_EQ(v["digits"].toStringList(), (QStringList{"1", "2", "3", "4", "5", "6"}));
  EXPECT_EQ(text(v, "status"), "Type the six digits the new device shows.");
  EXPECT_TRUE(v["canAllow"].toBool());

  // Wrong twice, then a dropped character changes nothing; the third refuses.
  adapter.type(QStringLiteral("123457"));
  // The ask's code is 123 456, so 123457 uses up the first of three tries. The message stays and
  // Allow is off until the typed digits really change.
  adapter.allow();
  v = adapter.view();
  EXPECT_TRUE(v["wrong"].toBool());
  EXPECT_TRUE(v["statusIsProblem"].toBool());
  EXPECT_EQ(text(v, "status"), "That is not the code on \u201cLaptop\u201d. 2 tries left.");
  EXPECT_FALSE(v["canAllow"].toBool());
  // The x is filtered out, which leaves the same 123457 as before, so the wrong mark must stay.
  adapter.type(QStringLiteral("123457x"));
  EXPECT_TRUE(adapter.view()["wrong"].toBool());
  // A different last digit clears the mark and turns Allow on again for the second try.
  adapter.type(QStringLiteral("123458"));
  EXPECT_TRUE(adapter.view()["canAllow"].toBool());
  adapter.allow();
  EXPECT_EQ(text(adapter.view(), "status"),
            "That is not the code on \u201cLaptop\u201d. 1 try left.");
  adapter.type(QStringLiteral("123459"));
  adapter.allow();
  v = adapter.view();
  EXPECT_EQ(text(v, "content"), "refused");
  EXPECT_EQ(text(v, "detail"),
            "The code was wrong three times, so \u201cLaptop\u201d was not let in. If it is "
            "yours, ask again from it.");
  EXPECT_EQ(closes, 0);  // the refusal stays up until OK
  // Closing is left to done() after a refusal: the count goes from 0 to 1 here and not at the
  // third wrong try.
  adapter.done();
  EXPECT_EQ(closes, 1);

  // The right code on the sample: allowed, with nothing sent.
  center->asking = drive::DeviceAsk{"a2", "Desk", std::string("654 321")};
  // Typed without the space, 654321 still matches the shown 654 321. The three wrong tries on the
  // ask before do not count against this one.
  adapter.type(QStringLiteral("654321"));
  adapter.allow();
  v = adapter.view();
  EXPECT_EQ(text(v, "content"), "allowed");
  EXPECT_EQ(text(v, "title"), "\u201cDesk\u201d can open your drive");

  // Don't Allow refuses the ask on screen and closes at once.
  center->dismiss();
  center->asking = drive::DeviceAsk{"a3", "Tablet", std::string("111 111")};
  // Stands for an approval under way: the button's title changes and the field is locked, although
  // the ask still has its code.
  center->working = true;
  EXPECT_EQ(text(adapter.view(), "allowTitle"), "Allowing\u2026");
  EXPECT_FALSE(adapter.view()["fieldEnabled"].toBool());
  center->working = false;
  adapter.refuse();
  // One close came from done() and one from refuse(); neither the approval of the second ask nor
  // dismiss() added to the count.
  EXPECT_EQ(closes, 2);
  EXPECT_FALSE(center->asking);
  // With no ask left on screen, the title comes from the way the last one ended.
  center->ended = DeviceCenter::Ended{DeviceCenter::Ended::Kind::ranOut, {}};
  EXPECT_EQ(text(adapter.view(), "title"), "That request ran out");
}

TEST(DeviceAskAdapterTest, EachStepsBoxAndTheTwoWaysOn) {
  using Kind = DeviceAskModel::Step::Kind;
  // One row for each step: the name the view reports for it, the line of text under the title, and
  // the button's title.
  struct Case {
    DeviceAskModel::Step step;
    const char* name;
    const char* line;
    const char* button;  // none: ""
  };
  // Only the failed step shows its own text as the line, "No." in the last row. The code step
  // carries text too, but its line is fixed and the digits are read from a separate entry further
  // down.
  const Case cases[] = {
      {DeviceAskModel::Step::of(Kind::code, "123 456"), "code",
       "Your other computer does not show this code, so only you can type it there.", ""},
      {DeviceAskModel::Step::of(Kind::waiting), "waiting", "Waiting for your other computer\u2026",
       ""},
      {DeviceAskModel::Step::of(Kind::opening), "opening", "Allowed. Opening your drive\u2026", ""},
      {DeviceAskModel::Step::of(Kind::denied), "denied", "Your other computer did not allow it",
       "Ask Again"},
      {DeviceAskModel::Step::of(Kind::gone), "gone", "Nothing answered in time", "Ask Again"},
      {DeviceAskModel::Step::of(Kind::failed, "No."), "failed", "No.", "Try Again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The model is built directly in the wanted step, so no ask has to be made to reach it.
    DeviceAskModel model(c.step);
    int again = 0, useCode = 0;
    DeviceAskAdapter adapter(model, {[&] { ++again; }, [&] { ++useCode; }, "Brevanto"});
    QVariantMap v = adapter.view();
    EXPECT_EQ(text(v, "step"), c.name);
    EXPECT_EQ(text(v, "line"), c.line);
    EXPECT_EQ(text(v, "button"), c.button);
    EXPECT_EQ(text(v, "title"), "Open your drive on this computer");
    // Both callbacks are called in each step, also where the button's title is empty: the adapter
    // passes them on without looking at the step.
    adapter.again();
    adapter.useCode();
    EXPECT_EQ(again, 1);
    EXPECT_EQ(useCode, 1);
  }
  DeviceAskModel code(DeviceAskModel::Step::of(Kind::code, "123 456"));
  // The view can be read with no callbacks given, as long as neither again() nor useCode() is
  // called.
  DeviceAskAdapter adapter(code, {});
  EXPECT_EQ(text(adapter.view(), "code"), "123 456");
  // A space goes between all neighbouring characters, the one in the middle of the code included,
  // which is why three spaces stand between 3 and 4.
  EXPECT_EQ(text(adapter.view(), "codeLabel"), "Code 1 2 3   4 5 6");
  EXPECT_EQ(text(adapter.view(), "intro"),
            "Your account already has a drive. Open Brevanto on a computer that has your drive, "
            "and type the code this computer shows there to let this computer in.");
}

TEST(PersonSheetAdapterTest, StepsChipsAndButtons) {
  using Step = PersonSheetModel::Step;
  // A default Step is the form, the state in which an address is still to be entered.
  auto model = PersonSheetModel::sample("Plans.pdf", Step{});
  std::string clipboard;
  PersonSheetAdapter adapter(model,
                             {nullptr, [&](const std::string& t) { clipboard = t; }, "Brevanto"});
  QVariantMap v = adapter.view();
  EXPECT_EQ(text(v, "step"), "form");
  EXPECT_EQ(text(v, "title"), "Share \u201cPlans.pdf\u201d");
  EXPECT_FALSE(v["canShare"].toBool());
  QVariantList chips = v["chips"].toList();
  ASSERT_EQ(chips.size(), 2);
  EXPECT_FALSE(chips[0].toMap()["chosen"].toBool());
  // The chip is matched without regard to case: the capitals typed here still choose Mia's chip,
  // and the address is enough to turn Share on.
  adapter.setEmail(QStringLiteral("MIA.KOLLER@example.com"));
  v = adapter.view();
  EXPECT_TRUE(v["chips"].toList()[0].toMap()["chosen"].toBool());
  EXPECT_EQ(text(v["chips"].toList()[0].toMap(), "short"), "Mia");
  EXPECT_TRUE(v["canShare"].toBool());
  // The address is still valid, so it is the running share alone that turns the button off.
  model->sharing = true;
  EXPECT_EQ(text(adapter.view(), "shareTitle"), "Sharing\u2026");
  EXPECT_FALSE(adapter.view()["canShare"].toBool());

  // The step holds the code raw, twelve lower-case characters. The view shows it in capitals in
  // groups of four joined by hyphens, and the label spells out that grouped form.
  auto coded = PersonSheetModel::sample("Plans.pdf", Step{Step::Kind::code, "w2pj6tb8nq4c"});
  PersonSheetAdapter codeAdapter(
      coded, {nullptr, [&](const std::string& t) { clipboard = t; }, "Brevanto"});
  v = codeAdapter.view();
  EXPECT_EQ(text(v, "code"), "W2PJ-6TB8-NQ4C");
  EXPECT_EQ(text(v, "codeLabel"), "Share code W 2 P J - 6 T B 8 - N Q 4 C");
  EXPECT_EQ(text(v, "copyTitle"), "Copy Code");
  codeAdapter.copyCode();
  // What is copied is the grouped form as displayed, not the raw text of the step.
  EXPECT_EQ(clipboard, "W2PJ-6TB8-NQ4C");
  EXPECT_EQ(text(codeAdapter.view(), "copyTitle"), "Copied");

  // Nothing is typed into this model; the name in the title comes from the sample.
  auto sent = PersonSheetModel::sample("Plans.pdf", Step{Step::Kind::sent, {}});
  PersonSheetAdapter sentAdapter(sent, {});
  EXPECT_EQ(text(sentAdapter.view(), "title"), "Shared with Mia");
}

}  // namespace
}  // namespace brevanto
