// The account records, the server's refusals and this machine's device identifier.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "DriveCore/account/Account.h"
#include "DriveCore/account/AccountClient.h"
#include "DriveCore/account/AccountRefusal.h"
#include "DriveCore/account/HardwareID.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/config/DecodingError.h"
#include "support/TempDir.h"

namespace drive {
namespace {

using Reason = AccountRefusal::Reason;

// The values are picked so that a lost field shows: canUseManaged is false rather than absent, and
// "later" is a key the record does not know, holding an array to be skipped.
const std::string kFull =
    R"({"id":"a1","email":"ann@example.com","name":"Ann","quotaBytes":5,"createdAt":7,)"
    R"("needsName":false,"contactEmail":"c@example.com","usedBytes":3,"storage":"own",)"
    R"("canUseOwnStorage":true,"canUseManaged":false,"later":[1,2]})";

// A required field must be present, not null and of the right type. An optional one may be absent
// or null, but with a wrong type it fails the whole record: usedBytes as the text "3" is refused,
// not read as 3 or dropped.
TEST(AccountRecord, DecodesStrictlyAndRoundTrips) {
  const struct {
    const char* name;
    std::string json;
    bool decodes;
  } cases[] = {
      {"every field, an unknown key", kFull, true},
      {"only required", R"({"id":"a","email":"e","quotaBytes":1,"createdAt":2,"needsName":true})",
       true},
      {"null name",
       R"({"id":"a","email":"e","name":null,"quotaBytes":1,"createdAt":2,)"
       R"("needsName":true})",
       true},
      {"no needsName", R"({"id":"a","email":"e","quotaBytes":1,"createdAt":2})", false},
      {"fraction", R"({"id":"a","email":"e","quotaBytes":1.5,"createdAt":2,"needsName":true})",
       false},
      {"null required", R"({"id":null,"email":"e","quotaBytes":1,"createdAt":2,"needsName":true})",
       false},
      {"wrong optional type",
       R"({"id":"a","email":"e","quotaBytes":1,"createdAt":2,"needsName":true,"usedBytes":"3"})",
       false},
      {"not an object", "[]", false},
  };
  for (const auto& c : cases) {
    // A refused text gives no account to round-trip, so the row ends once the DriveError is seen.
    if (!c.decodes) {
      EXPECT_THROW(Account::fromJSON(c.json), DriveError) << c.name;
      continue;
    }
    const Account account = Account::fromJSON(c.json);
    // Records are compared, not texts, so the order of keys and the spacing in the JSON do not
    // matter.
    EXPECT_EQ(Account::fromJSON(account.toJSON()), account) << c.name;
  }

  const Account full = Account::fromJSON(kFull);
  EXPECT_EQ(full.name, "Ann");
  EXPECT_EQ(full.usedBytes, 3);
  EXPECT_EQ(full.canUseManaged, false);
  // Row 2 is "null name", taken by its position: a row inserted above it would change what is
  // tested here. Null reads as absent and is written back as no key at all, not as null.
  const Account bare = Account::fromJSON(cases[2].json);
  EXPECT_EQ(bare.name, std::nullopt);
  EXPECT_EQ(bare.toJSON().find("name"), std::string::npos) << "absent fields are left out";
  Account unset = full;
  unset.canUseManaged.reset();
  EXPECT_NE(unset, full) << "absent is not false";
}

TEST(AccountRecord, DerivedValues) {
  // Only the fields set below differ from a new record. Without a storage word the account is not
  // on own storage, yet it may choose it: an absent canUseOwnStorage permits, and only an explicit
  // false forbids.
  Account account;
  account.email = "jo@example.com";
  EXPECT_FALSE(account.isOwnStorage());
  EXPECT_TRUE(account.mayChooseOwnStorage());
  account.canUseOwnStorage = false;
  EXPECT_FALSE(account.mayChooseOwnStorage());

  // Moving to managed storage needs two things, own storage now and canUseManaged true. Here the
  // second holds but the account is already managed.
  account.storage = "managed";
  account.canUseManaged = true;
  EXPECT_FALSE(account.canMoveToManaged());
  // The storage word is compared with its case, so "Own" does not count as own storage.
  account.storage = "Own";
  EXPECT_FALSE(account.isOwnStorage());
  account.storage = "own";
  EXPECT_TRUE(account.canMoveToManaged());
  // An absent canUseManaged means no, the opposite of an absent canUseOwnStorage.
  account.canUseManaged.reset();
  EXPECT_FALSE(account.canMoveToManaged());

  // An empty name falls back to the email just as an absent one does. The initial is a whole
  // upper-cased character, not a byte: C3 A9 becomes C3 89, sharp s grows to "SS", and e with a
  // combining accent (CC 81) keeps that accent. With neither name nor email it is empty. The sharp
  // s literal is split because the "a" after it would otherwise be read as part of the hex escape.
  const struct {
    std::optional<std::string> name;
    std::string email, initial;
  } initials[] = {
      {"", "jo@example.com", "J"},
      {std::nullopt, "jo@example.com", "J"},
      {"\xC3\xA9mile", "x@y", "\xC3\x89"},
      {"\xC3\x9F"
       "a",
       "x@y", "SS"},
      {"e\xCC\x81va", "x@y", "E\xCC\x81"},
      {"", "", ""},
  };
  for (const auto& c : initials) {
    account.name = c.name;
    account.email = c.email;
    EXPECT_EQ(account.initial(), c.initial) << c.email;
  }
}

TEST(AccountRecord, DevicesReadTheirKindAndTime) {
  const nlohmann::json json = nlohmann::json::parse(
      R"({"id":"d","name":null,"kind":"mac","createdAt":1,"lastSeenAt":2,"current":true})");
  const auto read = json.get<AccountClient::Device>();
  EXPECT_EQ(read.name, std::nullopt);
  EXPECT_EQ(nlohmann::json(read).get<AccountClient::Device>(), read);
  EXPECT_FALSE(nlohmann::json(read).contains("name"));
  // The text lacks "current", which is required: leaving it out is an error and does not mean
  // false.
  EXPECT_THROW(nlohmann::json::parse(R"({"id":"d","kind":"mac","createdAt":1,"lastSeenAt":2})")
                   .get<AccountClient::Device>(),
               DecodingError);

  AccountClient::Device device;
  device.kind = "web";
  EXPECT_TRUE(device.isBrowser());
  device.kind = "Web";
  EXPECT_FALSE(device.isBrowser());
  // The time is in milliseconds since 1970, and the last 123 must survive the conversion to a time
  // point.
  device.lastSeenAt = 1'700'000'000'123;
  // 2023-11-14 22:13:20.123 UTC
  EXPECT_EQ(
      std::chrono::duration_cast<std::chrono::milliseconds>(device.lastSeen().time_since_epoch())
          .count(),
      1'700'000'000'123);
}

TEST(AccountRefusalTest, WordsMatchExactly) {
  // The loop covers the reasons only while "other" is the last enumerator and the values run from
  // 0 without gaps. A reason added after it would go untested.
  for (int i = 0; i <= static_cast<int>(Reason::other); ++i) {
    const auto reason = static_cast<Reason>(i);
    EXPECT_EQ(AccountRefusal::reasonFromWord(AccountRefusal::word(reason)), reason);
  }
  EXPECT_STREQ(AccountRefusal::word(Reason::deviceHasAccount), "device-has-account");
  EXPECT_STREQ(AccountRefusal::word(Reason::signedOutRemotely), "signed-out-remotely");
  // Neither case nor surrounding blanks are forgiven. An unknown word gives nullopt here, and
  // fromProblem turns that into Reason::other.
  EXPECT_EQ(AccountRefusal::reasonFromWord("Signed-Out"), std::nullopt);
  EXPECT_EQ(AccountRefusal::reasonFromWord(" busy"), std::nullopt);
}

TEST(AccountRefusalTest, BuiltFromTheProblemObject) {
  using Time = AccountRefusal::Time;
  const std::string tryAgain = AccountRefusal::tryAgainMessage;
  const Time since2023{std::chrono::milliseconds(1'700'000'000'000)};
  // An unknown word keeps its message but becomes "other". A missing or null message gets the
  // try-again text, while an empty one stays empty. If the body is not JSON, has no error word or
  // has a message of the wrong type, nothing in it is used: "taken" with message 3 gives "other".
  // The since value may have a fraction: 1500.25 ms is 1,500,250 microseconds.
  const struct {
    const char* body;
    AccountRefusal expected;
  } cases[] = {
      {R"({"error":"signed-out","message":"You are signed out."})",
       {Reason::signedOut, "You are signed out."}},
      {R"({"error":"SIGNED-OUT"})", {Reason::other, tryAgain}},
      {R"({"error":"brand-new-word","message":"m"})", {Reason::other, "m"}},
      {R"({"error":"other","message":"m"})", {Reason::other, "m"}},
      {"<html>Bad gateway</html>", {Reason::other, tryAgain}},
      {"", {Reason::other, tryAgain}},
      {R"({"error":"busy","message":null,"since":null})", {Reason::busy, tryAgain}},
      {R"({"error":"busy","message":""})", {Reason::busy, ""}},
      {R"({"message":"no reason"})", {Reason::other, tryAgain}},
      {R"({"error":"taken","message":3})", {Reason::other, tryAgain}},
      {R"({"error":"taken","message":"m","email":"a@b","since":1700000000000})",
       {Reason::taken, "m", "a@b", since2023}},
      {R"({"error":"slow-down","message":"m","since":1500.25})",
       {Reason::slowDown, "m", std::nullopt, Time(std::chrono::microseconds(1'500'250))}},
  };
  for (const auto& c : cases) {
    const AccountRefusal refusal = AccountRefusal::fromProblem(bytesOf(c.body));
    EXPECT_EQ(refusal, c.expected) << c.body;
    // A handler that knows only std::exception must show the same words as one that reads
    // message().
    EXPECT_EQ(std::string(refusal.what()), refusal.message()) << c.body;
  }
}

TEST(DeviceIdentifier, IsAStableHashOfTheUpperCasedHardwareID) {
  const std::string hash = AccountClient::deviceHash("0123456789abcdef0123456789abcdef");
  EXPECT_EQ(hash, AccountClient::deviceHash("0123456789ABCDEF0123456789ABCDEF"));
  // Pinned: the server knows a machine by this value, so it must not change between versions.
  EXPECT_EQ(hash, "488e3d2b239df244ccd7569f15339a49ada1df64b62fb8df9911d6aa596b20e3");
  // Even an empty identifier gives a hash of full length.
  EXPECT_EQ(AccountClient::deviceHash("").size(), 64u);
}

TEST(DeviceIdentifier, ReadsTheMachineID) {
  testing_support::TempDir dir;
  const auto write = [&](const std::string& text) {
    // The stream is a temporary, so it is closed and its text is on disk when the statement ends,
    // before the path is handed on. Each call replaces the former content.
    std::ofstream(dir.file("machine-id")) << text;
    return dir.file("machine-id");
  };
  EXPECT_EQ(machineHardwareID(write("0123456789abcdef0123456789abcdef\n")),
            "0123456789abcdef0123456789abcdef");
  // Wrong words, too few digits and all zeros are refused with EINVAL. An empty file counts as a
  // failed read and gives EIO.
  for (const char* bad : {"uninitialized\n", "0123\n", "00000000000000000000000000000000\n", ""}) {
    try {
      machineHardwareID(write(bad));
      // Reached only if the call returned instead of throwing.
      ADD_FAILURE() << bad;
    } catch (const DriveError& error) {
      EXPECT_EQ(error.code(), std::string(bad).empty() ? EIO : EINVAL) << bad;
    }
  }
  EXPECT_THROW(machineHardwareID(dir.file("absent")), DriveError);
}

}  // namespace
}  // namespace drive
