// The contact address sheet against the fake account server on loopback.
#include <gtest/gtest.h>

#include <memory>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/account/ContactSheetModel.h"
#include "signin/AccountFixture.h"

namespace brevanto {
namespace {

// Drives the contact sheet's model through adding, changing and removing an address, and through a
// refused send. The constructor signs in, so each test starts with an account. Work the sheet
// starts waits in `tasks` until runTasks(), which lets a test look at the sheet both before and
// after the server's answer. open() hands the sheet a callback that counts in `closed`, so a test
// can tell a finished sheet from one that stays open.
class ContactSheetTest : public testing_signin::AccountFixture {
 protected:
  ContactSheetTest() { signIn(); }
  std::unique_ptr<ContactSheetModel> open() {
    return std::make_unique<ContactSheetModel>(*center, [this] { ++closed; });
  }
  int closed = 0;
};

TEST_F(ContactSheetTest, AddsAnAddressWithAMailedCode) {
  EXPECT_EQ(contactRowLine(*center->account()),
            "People can share with you at an address they know.");
  EXPECT_EQ(contactRowButton(*center->account()), "Add\u2026");

  auto sheet = open();
  EXPECT_EQ(sheet->email, "");
  EXPECT_FALSE(sheet->hasAddress());
  sheet->email = "no address";
  EXPECT_FALSE(sheet->sendEnabled());
  sheet->send();
  EXPECT_TRUE(tasks.empty());  // never sent

  // The blanks around the address do not block sending, and the code page shows the address
  // without them.
  sheet->email = "  ann@work.example ";
  EXPECT_TRUE(sheet->sendEnabled());
  sheet->send();
  EXPECT_TRUE(sheet->working());
  EXPECT_EQ(sheet->sendTitle(), "Sending\u2026");
  sheet->send();  // a second send while one runs
  EXPECT_EQ(tasks.size(), 1u);
  runTasks();
  EXPECT_TRUE(sheet->sent());
  EXPECT_FALSE(sheet->working());
  EXPECT_EQ(sheet->codePageLine(), "Sent to ann@work.example");

  sheet->typeCode("12");
  EXPECT_FALSE(sheet->confirmEnabled());
  // Eight characters are typed, but the dashes do not count: 111111 is left, which is six digits
  // and starts the check without a button.
  sheet->typeCode("11-11-11");  // a wrong code, confirmed at the sixth digit
  runTasks();
  EXPECT_EQ(sheet->code(), "");
  EXPECT_EQ(sheet->misses(), 1);
  EXPECT_EQ(sheet->codePageLine(), "That code is not right.");
  EXPECT_EQ(closed, 0);
  sheet->typeCode("4");  // the next digit clears the message
  EXPECT_EQ(sheet->problem(), std::nullopt);

  sheet->back();
  EXPECT_FALSE(sheet->sent());
  EXPECT_EQ(sheet->code(), "");
  // Going back clears the typed code but keeps the count of misses.
  EXPECT_EQ(sheet->misses(), 1);
  sheet->send();
  runTasks();
  sheet->typeCode(server.codeSentTo("ann@work.example"));  // the sixth digit confirms
  // The sheet is already working before the queue runs, and `closed` rises only once the server
  // has confirmed.
  EXPECT_TRUE(sheet->working());
  runTasks();
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(center->account()->contactEmail, "ann@work.example");
}

TEST_F(ContactSheetTest, ChangingAndRemovingAConfirmedAddress) {
  center->addContact("ann@work.example", nullptr);
  runTasks();
  center->confirmContact(drive::SecretString(server.codeSentTo("ann@work.example")), nullptr);
  runTasks();
  EXPECT_EQ(contactRowLine(*center->account()), "ann@work.example, confirmed");
  EXPECT_EQ(contactRowButton(*center->account()), "Change\u2026");

  auto sheet = open();
  // The sheet starts with the account's present address, so the account must be set up before
  // open() is called.
  EXPECT_EQ(sheet->email, "ann@work.example");
  EXPECT_TRUE(sheet->hasAddress());
  EXPECT_FALSE(sheet->sendEnabled());
  // Blanks and letter case are ignored in the comparison, so this is no change and there is
  // nothing to send.
  sheet->email = " Ann@Work.Example\t";  // the same address, typed differently
  EXPECT_FALSE(sheet->sendEnabled());
  sheet->email = "ann@home.example";
  EXPECT_TRUE(sheet->sendEnabled());

  sheet->remove();
  runTasks();
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(center->account()->contactEmail, std::nullopt);
}

TEST_F(ContactSheetTest, FailuresShowTheServersSentence) {
  // Dropping the session makes the send fail: the sheet stays on the address page, shows the
  // message and stops working.
  center->forget();
  auto sheet = open();
  sheet->email = "ann@work.example";
  sheet->send();
  runTasks();
  EXPECT_FALSE(sheet->sent());
  EXPECT_EQ(sheet->problem(), "Sign in again.");
  EXPECT_FALSE(sheet->working());
}

}  // namespace
}  // namespace brevanto
