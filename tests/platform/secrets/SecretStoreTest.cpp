/*
 * Covers what the backends don't share and how DriveSecrets behaves when a backend fails.
 * TestSecretStore injects failures into chosen operations, to show that an error is passed on and
 * that no step after it runs. The file store is checked through real modes and symbolic links in a
 * temporary directory. The Secret Service tests put a broken, silent or locked service in front of
 * the client, in child processes because the bus address and the keyring lock affect a whole
 * process or session.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Uuid.h"
#include "DriveCore/config/DriveSecrets.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/platform/FileSecretStore.h"
#include "DriveCore/platform/SecretServiceStore.h"
#include "DriveCore/stores/s3/S3Config.h"
#include "support/TempDir.h"
#include "support/TestSecretStore.h"

namespace drive {
namespace {

namespace fs = std::filesystem;
using testing_support::TestSecretStore;

// Already in upper case, so the names below equal those DriveSecrets builds from it.
constexpr const char* kID = "0F8FAD5B-D9CB-469F-A165-70867728950E";
const std::string kMaster = std::string(kID) + ".master";
const std::string kS3 = std::string(kID) + ".s3";
const std::string kNext = std::string(kID) + ".s3-next";
const std::string kOld = std::string(kID) + ".s3-old";

// Builds a stored key pair in which only the access key differs, enough to tell which item ended
// up in which slot.
Bytes credentialsItem(const std::string& access) { return bytesOf("[\"" + access + "\",\"s\"]"); }

TEST(SecretError, DescriptionCarriesOperationItemTextAndStatus) {
  EXPECT_STREQ(SecretError(-25300, "read X.master", "not there").what(),
               "Keyring (read X.master): not there [-25300]");
  // Without a detail text the description says "unknown" but still carries the status.
  EXPECT_STREQ(SecretError(5, "delete y").what(), "Keyring (delete y): unknown [5]");
  // kEAUTH is translated to ENOKEY, while an ordinary errno value passes through unchanged.
  EXPECT_EQ(linuxErrno(kEAUTH), ENOKEY);
  EXPECT_EQ(linuxErrno(ENOENT), ENOENT);
}

TEST(SecretStoreItems, ABackendFailureIsNeverAMissingSecret) {
  TestSecretStore store;
  // The reads must throw SecretError and not the DriveError for a missing item, or a keyring that
  // is merely failing would look like one without the key.
  store.failWith(7);
  EXPECT_THROW(DriveSecrets(store, kID).masterKey(), SecretError);
  EXPECT_THROW(DriveSecrets(store, kID).s3Credentials(), SecretError);
  EXPECT_THROW(DriveSecrets(store, kID).s3Credentials("next"), SecretError);
}

TEST(SecretStoreItems, ForgettingADriveDeletesInOrderAndStopsAtTheFirstFailure) {
  TestSecretStore store;
  for (const std::string& name : {kMaster, kS3, kNext, kOld}) store.set(name, bytesOf("x"));
  // Fails the second of the four deletes, so the test sees one item gone before it and two that
  // must stay after it.
  store.failOn("delete", kS3, 9);
  try {
    DriveSecrets(store, kID).removeAll();
    FAIL() << "the failure was hidden";
  } catch (const SecretError& error) {
    EXPECT_EQ(error.text(), "delete " + kS3);
  }
  // The failed delete is listed too. The list ends there, so the other slots were not even tried.
  EXPECT_EQ(store.calls(), (std::vector<std::string>{"delete " + kMaster, "delete " + kS3}));
  EXPECT_EQ(store.items().count(kMaster), 0u);
  EXPECT_EQ(store.items().count(kNext), 1u) << "later items remain";
  EXPECT_EQ(store.items().count(kOld), 1u);
}

TEST(SecretStoreItems, TheSwitchNeverLosesTheOnlyCopyOfTheOldKeys) {
  // A backend failure while reading the current keys stops the switch: carrying on would
  // overwrite them with the next bucket's keys while no copy sits in slot old.
  TestSecretStore store;
  store.set(kS3, credentialsItem("OLD"));
  store.set(kNext, credentialsItem("NEW"));
  store.failOn("read", kS3, 11);
  EXPECT_THROW(DriveSecrets(store, kID).switchS3Credentials(true, true), SecretError);
  // Both items are unchanged, so the switch can be repeated once the backend works again.
  EXPECT_EQ(store.items().at(kS3), credentialsItem("OLD"));
  EXPECT_EQ(store.items().at(kNext), credentialsItem("NEW"));

  // Failing to keep them in slot old stops it as well.
  TestSecretStore saving;
  saving.set(kS3, credentialsItem("OLD"));
  saving.set(kNext, credentialsItem("NEW"));
  // The copy to slot old comes before the overwrite of the current item, so a failure here must
  // leave the current keys where they are.
  saving.failOn("save", kOld, 12);
  EXPECT_THROW(DriveSecrets(saving, kID).switchS3Credentials(true, true), SecretError);
  EXPECT_EQ(saving.items().at(kS3), credentialsItem("OLD"));

  // A malformed current item is as good as none: skipped, and the keys move on.
  TestSecretStore malformed;
  malformed.set(kS3, bytesOf("[\"only-one\"]"));
  malformed.set(kNext, credentialsItem("NEW"));
  DriveSecrets(malformed, kID).switchS3Credentials(true, true);
  EXPECT_EQ(malformed.items().at(kS3), credentialsItem("NEW"));
  // Nothing usable was read, so the broken text is not copied into slot old either.
  EXPECT_EQ(malformed.items().count(kOld), 0u);
  EXPECT_EQ(malformed.items().count(kNext), 0u);
}

// The members are built in order and each uses the one before: the directory, the folder path in
// it, then the store. The folder itself doesn't exist until the first write.
class FileSecretStoreTest : public ::testing::Test {
 protected:
  testing_support::TempDir tmp;
  fs::path folder = fs::path(tmp.path()) / "share" / "com.orvane.drive" / "secrets";
  FileSecretStore store{folder};

  // lstat reports on a link itself and not on its target. The mask drops the file type and keeps
  // the permission, set-id and sticky bits.
  static mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
  }
};

TEST_F(FileSecretStoreTest, ItemsAreFilesOnlyTheUserCanReadAndNoTemporaryFileStays) {
  EXPECT_EQ(store.get("account-session"), std::nullopt) << "no folder yet";
  EXPECT_NO_THROW(store.remove("account-session"));
  EXPECT_FALSE(fs::exists(folder)) << "reads and deletes make nothing";

  ::umask(0);  // the modes must not depend on the caller's umask
  // With the umask at 0 nothing is masked out, so the strict modes below must come from the store.
  // The second write replaces an existing file, and a leftover temporary file would show up in the
  // listing.
  store.set("account-session", secretBytesOf("token"));
  store.set("account-session", secretBytesOf("token-2"));
  ::umask(022);
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(folder / "account-session"), 0600u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // Each entry is collected, hidden ones included, so a leftover is found whatever its name.
    names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"account-session"});
}

TEST_F(FileSecretStoreTest, LinksAndFoldersOpenToOthersAreNotTrusted) {
  // This first write creates the folder in which the link is placed below.
  store.set("a", secretBytesOf("x"));
  const fs::path outside = fs::path(tmp.path()) / "outside";
  std::ofstream(outside) << "planted";

  // An item that is a link is not read through.
  fs::create_symlink(outside, folder / "b");
  // A link counts as a failure, not as an absent item, and the planted text is not returned.
  EXPECT_THROW(store.get("b"), SecretError);
  // Writing replaces the link itself; the file it pointed at is untouched.
  store.set("b", secretBytesOf("mine"));
  EXPECT_EQ(store.get("b"), secretBytesOf("mine"));
  std::ifstream in(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "planted");

  // A folder others may enter.
  fs::permissions(folder, fs::perms::group_read | fs::perms::group_exec, fs::perm_options::add);
  try {
    store.get("a");
    ADD_FAILURE() << "read from a folder open to others";
  } catch (const SecretError& error) {
    EXPECT_EQ(error.status(), EACCES);
  }
  // Without an option, permissions replaces the mode, so this puts the folder back to 0700.
  fs::permissions(folder, fs::perms::owner_all);

  // A folder that is a link.
  const fs::path real = fs::path(tmp.path()) / "real";
  fs::create_directory(real);
  // The target gets the mode the store accepts, so the link is the one thing left to refuse.
  fs::permissions(real, fs::perms::owner_all);
  const fs::path linked = fs::path(tmp.path()) / "linked";
  fs::create_directory_symlink(real, linked);
  EXPECT_THROW(FileSecretStore(linked).set("a", secretBytesOf("x")), SecretError);
  // The refusal comes before anything is written through the link.
  EXPECT_TRUE(fs::is_empty(real));
}

// Runs in a fresh process (threadsafe death-test style re-executes the program) so that no
// connection made by other tests is reused.
TEST(SecretServiceStoreTest, NoSessionBusIsAFailureNotAMissingItem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code tells the outcomes apart: 1 means no SecretError was thrown, 2 one with the
  // wrong text, 3 the expected one. The text must name the operation and the item.
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brevanto-test-bus", 1);
        int code = 1;
        try {
          SecretServiceStore("com.orvane.drive.test", std::chrono::seconds(5)).get("x");
        } catch (const SecretError& error) {
          const std::string what = error.what();
          code = what.rfind("Keyring (read x): ", 0) == 0 ? 3 : 2;
        }
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(3), "");
}

// A bus that accepts the connection and never answers: the call gives up at its deadline.
TEST(SecretServiceStoreTest, ASilentBusTimesOutInsteadOfBlocking) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Codes as above, with 4 for a setup that failed. The listener never calls accept: the kernel
  // completes the connection from the backlog, so the client connects and then waits for a reply
  // that doesn't come. With a limit of 300 ms it must give up with ETIMEDOUT.
  EXPECT_EXIT(
      {
        char folder[] = "/tmp/brevanto-bus-XXXXXX";
        if (!::mkdtemp(folder)) std::_Exit(4);
        const std::string path = std::string(folder) + "/bus";
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 4) != 0) {
          std::_Exit(4);
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
        int code = 1;
        try {
          SecretServiceStore("com.orvane.drive.test", std::chrono::milliseconds(300)).get("x");
        } catch (const SecretError& error) {
          code = error.status() == ETIMEDOUT ? 3 : 2;
        }
        ::unlink(path.c_str());
        ::rmdir(folder);
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(3), "");
}

// Other programs (secret-tool, a password manager) find the items by these two attributes.
TEST(SecretServiceStoreTest, ItemsCarryTheServiceAndAccountAttributes) {
  // A service name of its own, so the search can match only the item written here.
  const std::string service = "com.orvane.drive.test." + newUUIDString();
  const SecretServiceStore store(service);
  try {
    // This write also serves as the probe: if it fails, the test is skipped, or failed when the
    // variable demands a service.
    store.set("account-session", secretBytesOf("token"));
  } catch (const SecretError& error) {
    const char* required = std::getenv("BREVANTO_REQUIRE_SECRET_SERVICE");
    if (required && *required && std::string(required) != "0") FAIL() << error.what();
    GTEST_SKIP() << "no Secret Service: " << error.what();
  }
  // gdbus asks the service directly, without SecretServiceStore, so the attributes are seen as
  // another program would see them.
  const std::string command =
      "gdbus call --session --dest org.freedesktop.secrets --object-path "
      "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.SearchItems "
      "\"{'service': '" +
      service + "', 'account': 'account-session'}\"";
  std::string answer;
  // If the command cannot run, the answer stays empty and the first check below fails.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) answer += buffer;
    ::pclose(pipe);
  }
  // Removed before the answer is judged, so the item doesn't stay in the keyring whatever the
  // result.
  store.remove("account-session");
  // ([unlocked paths], [locked paths]): exactly one unlocked item.
  EXPECT_NE(answer.find("([objectpath '/org/freedesktop/secrets/collection/"), std::string::npos)
      << answer;
  // Two paths would be printed as '/a', '/b', so the text between them gives a second item away.
  EXPECT_EQ(answer.find("', '"), std::string::npos) << "more than one item: " << answer;
}

// The keyring is locked in a session of its own (a child run of this test under the keyring
// script), since nothing can unlock it again without a prompt.
TEST(SecretServiceStoreTest, ALockedKeyringIsAFailureNotAMissingItem) {
  // This test runs as both parent and child. The variable, set only in the command built below,
  // selects the child's part.
  if (std::getenv("BREVANTO_LOCKED_KEYRING_CHILD")) {
    const SecretServiceStore store("com.orvane.drive.test.locked", std::chrono::seconds(5));
    // Stored while the keyring is still open, so the later read fails because of the lock and not
    // because the item is absent.
    store.set("item", secretBytesOf("secret"));
    ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets --object-path "
                          "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.Lock "
                          "\"['/org/freedesktop/secrets/collection/login']\" >/dev/null"),
              0);
    // No one can answer the unlock prompt here: the read fails, promptly.
    EXPECT_THROW(store.get("item"), SecretError);
    // Writing must fail as well and not wait for an unlock.
    EXPECT_THROW(store.set("item", secretBytesOf("other")), SecretError);
    return;
  }
  // The parent only checks that a service can be reached and never locks the keyring it uses
  // itself.
  try {
    SecretServiceStore("com.orvane.drive.test.probe", std::chrono::seconds(10)).get("probe");
  } catch (const SecretError& error) {
    const char* required = std::getenv("BREVANTO_REQUIRE_SECRET_SERVICE");
    if (required && *required && std::string(required) != "0") FAIL() << error.what();
    GTEST_SKIP() << "no Secret Service: " << error.what();
  }
  // The display variables are removed so that no unlock prompt can open on the user's screen. The
  // child is this same program, found through /proc/self/exe, with a filter that runs this one
  // test.
  const std::string command =
      "env -u BREVANTO_KEYRING_SESSION -u DISPLAY -u WAYLAND_DISPLAY "
      "BREVANTO_LOCKED_KEYRING_CHILD=1 " BREVANTO_SOURCE_DIR
      "/tests/platform/secrets/run-with-keyring.sh " +
      fs::read_symlink("/proc/self/exe").string() +
      " --gtest_filter=SecretServiceStoreTest.ALockedKeyringIsAFailureNotAMissingItem"
      " >/dev/null 2>&1";
  // The status is 0 only if the child succeeded. Its output is discarded, so a failure prints the
  // command to run by hand.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
}  // namespace drive
