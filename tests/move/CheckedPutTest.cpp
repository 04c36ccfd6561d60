// The verified write into the account's storage, against the fake account server.
#include <gtest/gtest.h>

#include "DriveCore/common/Errors.h"
#include "DriveCore/move/CheckedPut.h"
#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/stores/account/AccountStore.h"
#include "support/FakeAccountServer.h"

namespace drive {
namespace {

using testing_support::FakeAccountServer;
using Answer = testing_support::FakeHttpServer::Answer;

const char kMd5OfAbc[] = "900150983cd24fb0d6963f7d28e17f72";

TEST(CheckedPut, ProvesTheStorageHoldsWhatWasSent) {
  FakeAccountServer server;
  AccountStore store(
      server.site(), [] { return std::string("session-token"); }, "account-1",
      std::make_shared<HttpClient>());

  EXPECT_TRUE(putChecked(store, "c/a/0", bytesOf("abc")));
  EXPECT_EQ(server.objects().at("c/a/0"), "abc");
  server.setSendsETagOnPut(false);  // the tag then comes from a tagged read
  EXPECT_TRUE(putChecked(store, "c/a/1", bytesOf("abc")));

  const struct {
    const char* name;
    Answer answer;
    std::optional<bool> result;  // none: fails
    std::string failure;
  } cases[] = {
      {"quoted, upper case", {200, {{"ETag", "\"900150983CD24FB0D6963F7D28E17F72\""}}, ""}, true},
      {"a multi-part tag", {200, {{"ETag", std::string(kMd5OfAbc) + "-2"}}, ""}, false},
      {"a short tag", {200, {{"ETag", "abc"}}, ""}, false},
      {"another digest",
       {200, {{"ETag", "00000000000000000000000000000000"}}, ""},
       std::nullopt,
       "c/a/0 was stored differently from how it was sent"},
      // A refused write is not a write: the move must not count it as copied.
      {"409", {409, {}, "{}"}, std::nullopt, "the storage refused to store c/a/0"},
      {"412", {412, {}, "{}"}, std::nullopt, "the storage refused to store c/a/0"},
  };
  for (const auto& c : cases) {
    server.queue(c.answer);
    if (c.result) {
      EXPECT_EQ(putChecked(store, "c/a/0", bytesOf("abc")), *c.result) << c.name;
      continue;
    }
    try {
      putChecked(store, "c/a/0", bytesOf("abc"));
      ADD_FAILURE() << c.name;
    } catch (const BlobError& error) {
      EXPECT_EQ(error.text(), c.failure) << c.name;
    }
  }
}

}  // namespace
}  // namespace drive
