// The fixed identity of the system: its identifier, the keychain service of its secrets, the
// file-system type of its volumes, the default state directory and the one secret store app
// and extension share. Constants and stateless functions; any thread.
#pragma once

#include <filesystem>
#include <memory>

namespace drive {

class Places;
class SecretStore;

struct DriveIdentity {
  static constexpr const char* appBundleID = "com.orvane.drive";
  static constexpr const char* keychainService = appBundleID;
  static constexpr const char* fileSystemName = "orvanefs";

  // The environment variable that chooses the secret backend.
  static constexpr const char* secretBackendVariable = "BREVANTO_SECRET_STORE";

  enum class SecretBackend { secretService, file };

  // <data home>/com.orvane.drive/drive of the current user.
  static std::filesystem::path defaultStateDir();

  // BREVANTO_SECRET_STORE: "secret-service" (also when unset or empty) or "file". Any other
  // value throws DriveError(EINVAL): a misspelt choice never lands on another backend.
  static SecretBackend secretBackendFromEnvironment();
  // The store of the keychain service on the chosen backend; the file backend keeps its
  // items in places.secretsFolder().
  static std::shared_ptr<const SecretStore> secretStore(SecretBackend backend,
                                                        const Places& places);
  // The store both processes use: the backend from the environment, in the user's places.
  // Made on first use.
  static std::shared_ptr<const SecretStore> secrets();
};

}  // namespace drive
