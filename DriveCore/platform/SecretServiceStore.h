// The default backend of the secret store: the user's Secret Service (GNOME Keyring, KWallet,
// ...) over D-Bus through libsecret. Items are binary, in the default collection, with the
// attributes `service` (this store's service) and `account` (the item name). A missing daemon
// or session bus is a SecretError like any other failure, never an absent item. Calls are
// serialised; any thread may make them.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "DriveCore/platform/SecretStore.h"

typedef struct _SecretService SecretService;
typedef struct _GCancellable GCancellable;
typedef struct _GError GError;

namespace drive {

class SecretServiceStore : public SecretStore {
 public:
  // Every call is abandoned (SecretError) after `timeout`, so a password prompt nobody
  // answers never blocks the caller for good.
  explicit SecretServiceStore(std::string service,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20));
  ~SecretServiceStore() override;

  const std::string& service() const { return service_; }

  std::optional<SecretBytes> get(const std::string& name) const override;
  void set(const std::string& name, const SecretBytes& value) const override;
  void remove(const std::string& name) const override;

 public:
  struct Connection;

 private:
  // Runs `call` within the deadline on the kept connection (made when there is none); the
  // call reports its failure through the GError.
  void run(const std::string& text,
           const std::function<void(SecretService*, GCancellable*, GError**)>& call) const;

  std::string service_;
  std::chrono::milliseconds timeout_;
  // Serialises the libsecret calls (each runs its own main loop) and guards connection_.
  mutable std::mutex calls_;
  mutable std::unique_ptr<Connection> connection_;
};

}  // namespace drive
