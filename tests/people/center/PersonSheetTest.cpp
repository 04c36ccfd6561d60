// The share-with-a-person sheet's model: what an item may be shared, the address rules, and
// the road through the people controller to the code or the straight share.
#include "Brevanto/people/PersonSheetModel.h"
#include "people/center/CenterFixture.h"

namespace brevanto {
namespace {

using namespace people_center_testing;
namespace fs = std::filesystem;
using Step = PersonSheetModel::Step;

// The place of the item is judged before the sign-in: outside the mount, then inside Shared with
// Me, then signed out. Only an item that passes all three may be shared.
TEST(PersonSheetModelTest, OnlyItemsOfTheUsersOwnDriveCanBeShared) {
  const fs::path mount = "/home/ann/Brevanto";
  const std::string outside = "Only files and folders in Brevanto can be shared.";
  const std::string theirs = "This was shared with you, so it is not yours to share.";
  struct Case {
    fs::path item;
    bool signedIn;
    // No value means that the item may be shared; otherwise this is the sentence that refuses it.
    std::optional<std::string> expected;
  };
  // Paths count by whole components once ".." is resolved: Brevanto/../Other is /home/ann/Other
  // and so outside, while Brevanto 2 only begins with the mount's name. The mount itself is no
  // item in it, with or without a trailing slash.
  const Case cases[] = {
      {"/home/ann/Brevanto/Plans", true, std::nullopt},
      {"/home/ann/Brevanto/a/b/../c.txt", true, std::nullopt},
      {"/home/ann/Brevanto", true, outside},
      {"/home/ann/Brevanto/", true, outside},
      {"/home/ann/Brevanto 2/Plans", true, outside},
      {"/home/ann/Brevanto/../Other", true, outside},
      {"/home/ann/Brevanto/Shared with Me", true, theirs},
      {"/home/ann/Brevanto/Shared with Me/Bob/Plans", true, theirs},
      // The user's own folder whose name only begins like it.
      {"/home/ann/Brevanto/Shared with Me 2", true, std::nullopt},
      // This check comes before the sign-in's.
      {"/home/ann/Brevanto/Shared with Me", false, theirs},
      {"/home/ann/Brevanto/Plans", false, "Sign in to share with people."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item.string());
    EXPECT_EQ(PersonSheetModel::openProblem(c.item, mount, c.signedIn), c.expected);
  }
}

TEST(PersonSheetModelTest, AddressesSuggestionsAndNames) {
  auto model = PersonSheetModel::sample("Plans.pdf", Step{});
  struct Case {
    const char* email;
    bool canShare;
  };
  // Blanks around the address and capitals do no harm, but it needs an @ and a dot in the part
  // after it.
  for (const Case& c : {Case{"  Bob@Example.com\t", true}, Case{"bob@example", false},
                        Case{"bob.example.com", false}, Case{"", false}}) {
    model->email = c.email;
    EXPECT_EQ(model->canShare(), c.canShare) << c.email;
  }
  model->email = "bob@example.com";
  // A share under way blocks another one, even with a good address in the field.
  model->sharing = true;
  EXPECT_FALSE(model->canShare());

  EXPECT_EQ(model->suggestions().size(), 2u);
  // Four more people beside the two already offered would make six; the list stops at four.
  for (int i = 0; i < 4; ++i)
    model->center().people.push_back(drive::Person::sample(
        "p" + std::to_string(i) + "@example.com", std::nullopt, std::chrono::system_clock::now()));
  EXPECT_EQ(model->suggestions().size(), 4u);
  // An address among the center's people is shown by name, an unknown one as it stands.
  model->sharedWith = "mia.koller@example.com";
  EXPECT_EQ(model->sharedWithName(), "Mia");
  model->sharedWith = "nobody@example.com";
  EXPECT_EQ(model->sharedWithName(), "nobody@example.com");

  std::string clipboard;
  // The twelve characters are copied in capitals, as three groups of four joined by dashes.
  model->copyCode("w2pj6tb8nq4c", [&](const std::string& text) { clipboard = text; });
  EXPECT_EQ(clipboard, "W2PJ-6TB8-NQ4C");
  EXPECT_TRUE(model->copied);
}

class PersonSheetTest : public ::testing::Test {
 protected:
  PersonSheetTest() {
    people.addAccount({"token-ann", "A", "ann@example.com", "Ann Lee", std::nullopt});
    people.addAccount({"token-bob", "B", "bob@example.com", "Bob", std::nullopt});
  }
  // Sends the form and runs the main queue until the model reports its end. The callback is set
  // before the submit, since a refusal may report at once.
  void submit(PersonSheetModel& model, const std::string& email) {
    model.email = email;
    bool told = false;
    model.changed = [&] { told = true; };
    model.submit();
    // With neither a share under way nor a report already made, the wait below would have nothing
    // to wait for.
    EXPECT_TRUE(model.sharing || told);
    EXPECT_TRUE(main->runUntil([&] { return told; }));
    EXPECT_FALSE(model.sharing);
  }
  // Declared before the people server, which is built on it and so must be destroyed first.
  testing_support::FakeAccountServer account;
  testing_support::FakePeopleServer people{account};
  // Both apps post to this one queue, so running it moves Ann's side and Bob's.
  std::shared_ptr<MainQueue> main = std::make_shared<MainQueue>();
};

TEST_F(PersonSheetTest, AShareShowsTheCodeThenGoesStraightThroughAndAFailureStaysOnTheForm) {
  App a(account.site(), drive::MasterKey::generate(), "token-ann", "ann@example.com", "Ann Lee",
        main);
  App b(account.site(), drive::MasterKey::generate(), "token-bob", "bob@example.com", "Bob", main);
  a.center->start();
  b.center->start();
  a.settle();
  b.settle();

  auto first = PersonSheetModel::make(a.mountPoint() / "Plans", *a.center);
  // The address is cleaned for the share only; the field keeps what was typed.
  submit(*first, " Bob@Example.com ");
  ASSERT_EQ(first->step.kind, Step::Kind::code) << first->problem.value_or("");
  EXPECT_EQ(first->sharedWith, "bob@example.com");
  EXPECT_EQ(first->email, " Bob@Example.com ");

  b.poll();
  // The outer optional tells that the answer has come, the inner one holds its problem, so a
  // success is a set value with nothing inside.
  std::optional<std::optional<std::string>> entered;
  b.center->enter(first->step.code, b.center->waiting.at(0), [&](const auto& p) { entered = p; });
  ASSERT_TRUE(main->runUntil([&] { return entered.has_value(); }));
  b.settle();
  // Ann's side polls after Bob has entered the code; her next share with him then needs none and
  // ends as sent.
  a.poll();

  auto second = PersonSheetModel::make(a.mountPoint() / "Plans", *a.center);
  submit(*second, "bob@example.com");
  EXPECT_EQ(second->step, (Step{Step::Kind::sent, {}}));
  EXPECT_EQ(second->sharedWithName(), "Bob");

  a.signedIn = false;
  auto third = PersonSheetModel::make(a.mountPoint() / "Plans", *a.center);
  // An older problem must give way to the new refusal, while the form and its address stay for
  // another try.
  third->problem = "an earlier one";
  submit(*third, "bob@example.com");
  EXPECT_EQ(third->step.kind, Step::Kind::form);
  EXPECT_EQ(third->problem, "Sign in to share with people.");
  EXPECT_EQ(third->email, "bob@example.com");
  a.settle();
}

}  // namespace
}  // namespace brevanto
