// One contract for every secret backend: the file backend, and the real Secret Service
// (gnome-keyring on a private session bus when run by ctest; see run-with-keyring.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Uuid.h"
#include "DriveCore/config/DriveSecrets.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/platform/FileSecretStore.h"
#include "DriveCore/platform/SecretServiceStore.h"
#include "DriveCore/stores/s3/S3Config.h"
#include "support/TempDir.h"

namespace drive {
namespace {

// Turns an unreachable Secret Service from a skipped test into a failed one. Unset, empty or "0"
// keeps the skip.
constexpr const char* kRequireVariable = "BREVANTO_REQUIRE_SECRET_SERVICE";

// Passes every call on and remembers the names written, so a test can clear what it left in
// a keyring that outlives it.
class Recording : public SecretStore {
 public:
  explicit Recording(std::shared_ptr<SecretStore> inner) : inner_(std::move(inner)) {}
  std::optional<SecretBytes> get(const std::string& name) const override {
    return inner_->get(name);
  }
  // The name is recorded after the inner store has accepted the value, so a refused name is never
  // passed to remove later. The lock covers the set of names, not the call to the backend.
  void set(const std::string& name, const SecretBytes& value) const override {
    inner_->set(name, value);
    std::lock_guard<std::mutex> guard(lock_);
    written_.insert(name);
  }
  void remove(const std::string& name) const override { inner_->remove(name); }
  // Names the test has already removed are removed again here, which works because removing an
  // absent item is no error.
  void clearWritten() const {
    std::lock_guard<std::mutex> guard(lock_);
    for (const std::string& name : written_) inner_->remove(name);
  }

 private:
  std::shared_ptr<SecretStore> inner_;
  mutable std::mutex lock_;
  mutable std::set<std::string> written_;
};

// The folder below the temporary directory is left for the store to create on its first write.
struct FileBackend {
  testing_support::TempDir dir;
  std::shared_ptr<SecretStore> make() {
    return std::make_shared<FileSecretStore>(dir.path() + "/data/com.orvane.drive/secrets");
  }
  static std::optional<std::string> unavailable() { return std::nullopt; }
};

struct SecretServiceBackend {
  std::shared_ptr<SecretStore> make() {
    // A service of its own keeps the test's items apart from any real ones.
    return std::make_shared<SecretServiceStore>("com.orvane.drive.test." + newUUIDString());
  }
  // Asked once per program: why no Secret Service can be reached, or none.
  static std::optional<std::string> unavailable() {
    // A static local is initialised once, so both the probe and its possible wait of 10 s happen
    // once and later tests reuse the answer.
    static const std::optional<std::string> reason = []() -> std::optional<std::string> {
      try {
        // A reachable service has no "probe" item and returns nothing, which counts as success.
        // Only a SecretError means it cannot be used.
        SecretServiceStore("com.orvane.drive.test.probe", std::chrono::seconds(10)).get("probe");
        return std::nullopt;
      } catch (const SecretError& error) {
        return std::string(error.what());
      }
    }();
    return reason;
  }
};

// Each typed test runs once per backend, with a store made for that test. The test bodies see the
// backend through the SecretStore interface, so both must behave alike.
template <class Backend>
class SecretStoreContract : public ::testing::Test {
 protected:
  // On a failure or a skip this returns before `store` is set. The tests then don't run, but
  // TearDown still does and has to allow for the null pointer.
  void SetUp() override {
    if (auto reason = Backend::unavailable()) {
      const char* required = std::getenv(kRequireVariable);
      if (required && *required && std::string(required) != "0") {
        FAIL() << "no Secret Service, and " << kRequireVariable << " is set: " << *reason;
      }
      GTEST_SKIP() << "no Secret Service (" << *reason << "); set " << kRequireVariable
                   << "=1 to make this a failure";
    }
    store = std::make_shared<Recording>(backend.make());
  }
  void TearDown() override {
    if (store) store->clearWritten();
  }

  Backend backend;
  std::shared_ptr<Recording> store;
  // A new ID for each test keeps its item names apart from those of other tests and runs.
  const std::string driveID = newUUIDString();
};

using Backends = ::testing::Types<FileBackend, SecretServiceBackend>;
// Gives the suites readable names, such as SecretStoreContract/File, in place of type indices.
class BackendNames {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, FileBackend> ? "File" : "SecretService";
  }
};
TYPED_TEST_SUITE(SecretStoreContract, Backends, BackendNames);

// Counts down from 255, so the zero byte comes last: a backend that handled the value as a C
// string would return 255 bytes instead of 256.
SecretBytes everyByte() {
  SecretBytes bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(255 - i));
  return bytes;
}

TYPED_TEST(SecretStoreContract, ItemsKeepEveryByteAndAreReplacedWhole) {
  SecretStore& store = *this->store;
  EXPECT_EQ(store.get("account-session"), std::nullopt);

  const SecretBytes binary = everyByte();  // NUL, high bytes, not UTF-8
  store.set("account-session", binary);
  EXPECT_EQ(store.get("account-session"), binary);

  // Five bytes replace 256, so an overwrite that didn't shorten the item would leave 251 old bytes
  // behind it.
  store.set("account-session", secretBytesOf("short"));
  EXPECT_EQ(store.get("account-session"), secretBytesOf("short"));

  // This name begins with the first one. Lookup and removal must match whole names, not prefixes.
  store.set("account-session.other", secretBytesOf("apart"));
  EXPECT_EQ(store.get("account-session"), secretBytesOf("short"));

  store.remove("account-session");
  EXPECT_EQ(store.get("account-session"), std::nullopt);
  EXPECT_NO_THROW(store.remove("account-session")) << "an absent item is no error";
  EXPECT_EQ(store.get("account-session.other"), secretBytesOf("apart"));
}

TYPED_TEST(SecretStoreContract, NamesThatCouldLeaveTheStoreAreRefused) {
  SecretStore& store = *this->store;
  // Covers path parts, a leading dot, a NUL (the length 3 keeps it in the string), bytes outside
  // ASCII and an overlong name. The Secret Service has no paths, yet it must refuse the same
  // names.
  for (const std::string& name :
       std::vector<std::string>{"", ".", "..", "../x", "a/b", ".hidden", std::string("a\0b", 3),
                                "caf\xc3\xa9", std::string(201, 'a')}) {
    // Reading and removing must refuse as well: treating a bad name as an absent item would hide
    // the mistake.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { store.set(name, secretBytesOf("x")); }, [&] { store.get(name); },
             [&] { store.remove(name); }}) {
      try {
        call();
        ADD_FAILURE() << "accepted: " << name;
      } catch (const SecretError& error) {
        EXPECT_EQ(error.status(), EINVAL) << name;
      }
    }
  }
}

TYPED_TEST(SecretStoreContract, TheMasterKeyIsThirtyTwoRawBytesUnderTheUpperCaseId) {
  SecretStore& store = *this->store;
  std::string lower = this->driveID;
  // tolower is undefined for negative values, hence the cast to unsigned char.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  try {
    // A missing key is reported as a DriveError with kEAUTH, not as an empty key.
    DriveSecrets(store, this->driveID).masterKey();
    ADD_FAILURE() << "a missing key was found";
  } catch (const DriveError& error) {
    EXPECT_EQ(error, DriveError(kEAUTH, "The key for this drive is not in the keyring"));
  }

  // The bytes run 0, 8, 16 up to 248, so no two are equal and a shifted or reversed key would not
  // compare equal.
  Bytes raw(32);
  for (std::size_t i = 0; i < raw.size(); ++i)
    raw[i] = static_cast<std::uint8_t>(i * 8);  // 0x00 first
  const MasterKey key(SecretBytes(raw.begin(), raw.end()));
  // Written through the lower-case ID and found under the upper-case one: DriveSecrets normalises
  // the ID, so both spellings reach the same item.
  DriveSecrets(store, lower).setMasterKey(key);
  EXPECT_EQ(store.get(this->driveID + ".master"), SecretBytes(raw.begin(), raw.end()));
  EXPECT_EQ(DriveSecrets(store, this->driveID).masterKey(), key);
  EXPECT_EQ(DriveSecrets(store, lower).masterKey(), key);

  // A present item of the wrong length is a CryptoError, distinct from the kEAUTH error of a
  // missing key. An empty item counts as wrong, not as missing.
  for (std::size_t size : {31u, 33u, 0u}) {
    store.set(this->driveID + ".master", SecretBytes(size, 1));
    EXPECT_THROW(DriveSecrets(store, this->driveID).masterKey(), CryptoError) << size;
  }
}

TYPED_TEST(SecretStoreContract, BucketKeysLiveInSlotsAsATwoStringArray) {
  SecretStore& store = *this->store;
  const std::string& id = this->driveID;
  const DriveSecrets secrets(store, id);
  // The quote in the secret needs escaping in the stored JSON, while the slash is stored as it is.
  const S3Credentials current{"AKCURRENT", "secret/with\"quote"};
  const S3Credentials next{"AKNEXT", "next-secret"};

  secrets.setS3Credentials(current);
  secrets.setS3Credentials(next, DriveSecrets::nextSlot);
  EXPECT_EQ(store.get(id + ".s3"), secretBytesOf(R"(["AKCURRENT","secret/with\"quote"])"));
  EXPECT_EQ(secrets.s3Credentials(), current);
  // The empty slot name means the current keys, kept under the name without a suffix.
  EXPECT_EQ(secrets.s3Credentials(""), current);
  EXPECT_EQ(secrets.s3Credentials("next"), next);
  EXPECT_EQ(store.get(id + ".s3-next"), secretBytesOf(R"(["AKNEXT","next-secret"])"));

  secrets.removeS3Credentials("next");
  EXPECT_NO_THROW(secrets.removeS3Credentials("next"));
  EXPECT_EQ(store.get(id + ".s3-next"), std::nullopt);
  EXPECT_EQ(secrets.s3Credentials(), current) << "other slots stay";

  // The message depends on the slot alone: the empty one has its own text, while "next" and "old"
  // share the other.
  const std::string currentMissing = "The storage keys for this drive are not in the keyring";
  const std::string slotMissing = "The keys for the bucket being moved to are not in the keyring";
  struct Case {
    std::optional<std::string> item;  // none: no item
    std::string slot;
    std::string message;
  };
  // Malformed items must fail just as absent ones do: a wrong number of strings, an object, a
  // number in place of a string, or no JSON at all.
  const std::vector<Case> cases = {
      {std::nullopt, "", currentMissing},
      {R"(["a","b","c"])", "", currentMissing},
      {R"(["a"])", "", currentMissing},
      {R"({"accessKey":"a","secretKey":"b"})", "", currentMissing},
      {R"(["a",1])", "", currentMissing},
      {"not json", "", currentMissing},
      {std::nullopt, "old", slotMissing},
      {std::nullopt, "next", slotMissing},
      {R"(["a","b","c"])", "old", slotMissing},
  };
  for (const Case& c : cases) {
    // The item is planted under the name DriveSecrets itself uses for the slot, so the read below
    // meets exactly this content.
    const std::string name = DriveSecrets::s3Name(id, c.slot);
    if (c.item) {
      store.set(name, secretBytesOf(*c.item));
    } else {
      store.remove(name);
    }
    try {
      secrets.s3Credentials(c.slot);
      ADD_FAILURE() << "read: " << c.item.value_or("(none)");
    } catch (const DriveError& error) {
      // Compares the whole error, so a right code with the wrong slot's message fails too.
      EXPECT_EQ(error, DriveError(kEAUTH, c.message)) << c.item.value_or("(none)") << c.slot;
    }
  }
}

TYPED_TEST(SecretStoreContract, TheSwitchMovesKeysBetweenSlots) {
  SecretStore& store = *this->store;
  const std::string& id = this->driveID;
  const DriveSecrets secrets(store, id);
  const S3Credentials a{"AKA", "a"};
  const S3Credentials b{"AKB", "b"};

  // Bucket to bucket: current -> old, next -> current, next gone.
  secrets.setS3Credentials(a);
  secrets.setS3Credentials(b, "next");
  // Needs both steps in this order: the current keys go to "old" before those in "next" overwrite
  // them.
  secrets.switchS3Credentials(/*fromBucket=*/true, /*toBucket=*/true);
  EXPECT_EQ(secrets.s3Credentials("old"), a);
  EXPECT_EQ(secrets.s3Credentials(), b);
  EXPECT_EQ(store.get(id + ".s3-next"), std::nullopt);

  // From a bucket whose current keys are missing: the second step still happens.
  store.remove(id + ".s3");
  // Clears the copy left by the first switch, so the check below can tell that nothing was kept
  // this time.
  store.remove(id + ".s3-old");
  secrets.setS3Credentials(a, "next");
  secrets.switchS3Credentials(true, true);
  EXPECT_EQ(secrets.s3Credentials(), a);
  EXPECT_EQ(store.get(id + ".s3-old"), std::nullopt);

  // Into a bucket without keys waiting: refused, the current keys untouched.
  try {
    // The switch above used up "next", so there is nothing to move in. The missing keys must be
    // noticed before the current item changes.
    secrets.switchS3Credentials(false, true);
    ADD_FAILURE() << "switched without keys";
  } catch (const DriveError& error) {
    EXPECT_EQ(error.message(), "The keys for the bucket being moved to are not in the keyring");
  }
  EXPECT_EQ(secrets.s3Credentials(), a);

  // From a bucket into the account's storage: only the keeping of the old keys.
  secrets.switchS3Credentials(true, false);
  // The keys are copied, not moved, so they can be read from both slots afterwards.
  EXPECT_EQ(secrets.s3Credentials("old"), a);
  EXPECT_EQ(secrets.s3Credentials(), a);
}

TYPED_TEST(SecretStoreContract, ForgettingADriveRemovesOnlyItsItems) {
  SecretStore& store = *this->store;
  const std::string& id = this->driveID;
  const DriveSecrets secrets(store, id);
  // A second drive in the same store shows that removal goes by the full ID.
  const std::string other = newUUIDString();
  EXPECT_NO_THROW(secrets.removeAll()) << "nothing to remove";

  secrets.setMasterKey(MasterKey::generate());
  // Fills the three slots, so with the master key the drive has four items for removeAll to find.
  for (const char* slot : {"", "next", "old"}) secrets.setS3Credentials({"AK", "SK"}, slot);
  DriveSecrets(store, other).setMasterKey(MasterKey::generate());
  // An item that belongs to no drive, which removeAll must leave alone.
  store.set("account-session", secretBytesOf("token"));

  secrets.removeAll();
  for (const std::string& name : {id + ".master", id + ".s3", id + ".s3-next", id + ".s3-old"}) {
    EXPECT_EQ(store.get(name), std::nullopt) << name;
  }
  EXPECT_NE(store.get(other + ".master"), std::nullopt);
  EXPECT_EQ(store.get("account-session"), secretBytesOf("token"));
}

}  // namespace
}  // namespace drive
