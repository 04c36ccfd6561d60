// The default backend of the secret store: the user's Secret Service (GNOME Keyring, KWallet,
// ...) over D-Bus through libsecret. Items are binary, in the default collection, with the
// attributes `service` (this store's service) and `account` (the item name). A missing daemon
// or session bus is a SecretError like any other failure, never an absent item. Calls are
// serialised; any thread may make them.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "DriveCore/platform/SecretStore.h"

namespace drive {

class SecretServiceStore : public SecretStore {
 public:
  // Every call is abandoned (SecretError) after `timeout`, so a password prompt nobody
  // answers never blocks the caller for good.
  explicit SecretServiceStore(std::string service,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20));

  const std::string& service() const { return service_; }

  std::optional<SecretBytes> get(const std::string& name) const override;
  void set(const std::string& name, const SecretBytes& value) const override;
  void remove(const std::string& name) const override;

 private:
  std::string service_;
  std::chrono::milliseconds timeout_;
  // Serialises the libsecret calls, each of which runs its own main loop.
  mutable std::mutex calls_;
};

}  // namespace drive
