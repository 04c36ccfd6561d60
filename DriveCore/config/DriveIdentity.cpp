/*
 * Settles where the drive's state lies and which store keeps its secrets. Both follow from the
 * environment: one variable picks the backend, and the user's places give the folders. The shared
 * store is made from these once per process, so later changes to the environment do not affect it.
 */
#include "DriveCore/config/DriveIdentity.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/FileSecretStore.h"
#include "DriveCore/platform/Places.h"
#include "DriveCore/platform/SecretServiceStore.h"

namespace drive {

std::filesystem::path DriveIdentity::defaultStateDir() {
  return Places::fromEnvironment().stateDir();
}

DriveIdentity::SecretBackend DriveIdentity::secretBackendFromEnvironment() {
  const char* value = std::getenv(secretBackendVariable);
  const std::string choice = value ? value : "";
  if (choice.empty() || choice == "secret-service") return SecretBackend::secretService;
  if (choice == "file") return SecretBackend::file;
  throw DriveError(EINVAL,
                   std::string(secretBackendVariable) + " must be \"secret-service\" or \"file\"");
}

std::shared_ptr<const SecretStore> DriveIdentity::secretStore(SecretBackend backend,
                                                              const Places& places) {
  if (backend == SecretBackend::file) {
    return std::make_shared<FileSecretStore>(places.secretsFolder());
  }
  return std::make_shared<SecretServiceStore>(keychainService);
}

std::shared_ptr<const SecretStore> DriveIdentity::secrets() {
  // Initialization of a local static is thread-safe. If it throws, for example on a misspelt
  // backend, the static stays unset and the next call tries again.
  static const std::shared_ptr<const SecretStore> store =
      secretStore(secretBackendFromEnvironment(), Places::fromEnvironment());
  return store;
}

}  // namespace drive
