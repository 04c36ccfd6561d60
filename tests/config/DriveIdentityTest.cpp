/*
 * Checks how environment variables decide where the drive keeps its secrets and its state. A
 * ScopedEnv sets one variable for one block or loop pass, so each value is tried on its own. The
 * backend choice is tested first as a value read from the environment, then as the concrete store
 * built for it under a fixed home folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "DriveCore/common/Errors.h"
#include "DriveCore/config/DriveIdentity.h"
#include "DriveCore/platform/FileSecretStore.h"
#include "DriveCore/platform/Places.h"
#include "DriveCore/platform/SecretServiceStore.h"
#include "support/ScopedEnv.h"

namespace drive {
namespace {

using testing_support::ScopedEnv;

TEST(DriveIdentity, TheSecretBackendIsChosenExplicitlyNeverByGuess) {
  using Backend = DriveIdentity::SecretBackend;
  for (const auto& [value, expected] :
       std::vector<std::pair<const char*, Backend>>{{nullptr, Backend::secretService},
                                                    {"", Backend::secretService},
                                                    {"secret-service", Backend::secretService},
                                                    {"file", Backend::file}}) {
    ScopedEnv env(DriveIdentity::secretBackendVariable, value);
    EXPECT_EQ(DriveIdentity::secretBackendFromEnvironment(), expected) << (value ? value : "unset");
  }
  // Matching is exact and case-sensitive. A near miss throws instead of falling back to the
  // default, which is left to the unset and the empty value.
  for (const char* value : {"files", "File", "keyring"}) {
    ScopedEnv env(DriveIdentity::secretBackendVariable, value);
    EXPECT_THROW(DriveIdentity::secretBackendFromEnvironment(), DriveError) << value;
  }

  const Places places("/home/someone");
  // The cast yields null when another kind of store was built, so the assertion must come before
  // the pointer is used.
  auto file = std::dynamic_pointer_cast<const FileSecretStore>(
      DriveIdentity::secretStore(DriveIdentity::SecretBackend::file, places));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->folder(), "/home/someone/.local/share/com.orvane.drive/secrets");
  auto service = std::dynamic_pointer_cast<const SecretServiceStore>(
      DriveIdentity::secretStore(DriveIdentity::SecretBackend::secretService, places));
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->service(), "com.orvane.drive");
}

TEST(DriveIdentity, TheStateDirectoryFollowsTheDataHome) {
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv data("XDG_DATA_HOME", "/data");
    EXPECT_EQ(DriveIdentity::defaultStateDir(), "/data/com.orvane.drive/drive");
  }
  // The cast gives the braced list a single element type; a bare nullptr beside string literals
  // would not compile. A relative path counts as unset, so it falls back to the folder under HOME.
  for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/share"}) {
    ScopedEnv data("XDG_DATA_HOME", ignored);
    EXPECT_EQ(DriveIdentity::defaultStateDir(),
              "/home/someone/.local/share/com.orvane.drive/drive");
  }
}

}  // namespace
}  // namespace drive
