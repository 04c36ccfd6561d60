#include "DriveCore/platform/SecretServiceStore.h"

#include <libsecret/secret.h>

#include <cerrno>
#include <condition_variable>
#include <thread>
#include <utility>

namespace drive {

namespace {

const SecretSchema* schema() {
  static const SecretSchema value = {"com.orvane.drive.Secret",
                                     SECRET_SCHEMA_NONE,
                                     {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                     0,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};
  return &value;
}

// Cancels a libsecret call that outlives its time: the sync calls wait for prompts without a
// time limit of their own.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds timeout) : cancellable_(g_cancellable_new()) {
    watcher_ = std::thread([this, timeout] {
      std::unique_lock<std::mutex> lock(lock_);
      if (!wake_.wait_for(lock, timeout, [this] { return done_; })) {
        expired_ = true;
        g_cancellable_cancel(cancellable_);
      }
    });
  }
  ~Deadline() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      done_ = true;
    }
    wake_.notify_all();
    watcher_.join();
    g_object_unref(cancellable_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  bool expired() {
    std::lock_guard<std::mutex> guard(lock_);
    return expired_;
  }

 private:
  GCancellable* cancellable_;
  std::mutex lock_;  // guards done_ and expired_
  std::condition_variable wake_;
  bool done_ = false;
  bool expired_ = false;
  std::thread watcher_;
};

// Owns a GError and turns it into a SecretError.
struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
  [[noreturn]] void raise(const std::string& text, Deadline& deadline) {
    if (deadline.expired()) {
      throw SecretError(ETIMEDOUT, text,
                        "the Secret Service did not answer in time (is a locked keyring waiting "
                        "for its password?)");
    }
    if (!error) throw SecretError(EIO, text, "the Secret Service failed without a reason");
    throw SecretError(error->code, text, error->message);
  }
};

struct ServiceRef {
  SecretService* service = nullptr;
  ~ServiceRef() {
    if (service) g_object_unref(service);
  }
};

struct AttributesRef {
  GHashTable* table;
  ~AttributesRef() { g_hash_table_unref(table); }
};

AttributesRef attributesFor(const std::string& service, const std::string& name) {
  return AttributesRef{secret_attributes_build(schema(), "service", service.c_str(), "account",
                                               name.c_str(), nullptr)};
}

void checkName(const std::string& name, const std::string& text) {
  if (!SecretStore::isValidItemName(name)) {
    throw SecretError(EINVAL, text, "not a valid item name");
  }
}

// A fresh service proxy for each call: a daemon that restarted meanwhile is found again, and
// a missing one is reported now rather than remembered.
void openService(ServiceRef& ref, Deadline& deadline, const std::string& text) {
  ErrorHolder failure;
  // GIO's shared session connection ends the process when the bus goes away; a restarted
  // session bus must cost a failed call, not the mounted drive.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &failure.error);
  if (!bus) failure.raise(text, deadline);
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_object_unref(bus);
  ref.service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                         deadline.cancellable(), &failure.error);
  if (!ref.service) failure.raise(text, deadline);
}

struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

}  // namespace

SecretServiceStore::SecretServiceStore(std::string service, std::chrono::milliseconds timeout)
    : service_(std::move(service)), timeout_(timeout) {}

std::optional<SecretBytes> SecretServiceStore::get(const std::string& name) const {
  const std::string text = "read " + name;
  checkName(name, text);
  std::lock_guard<std::mutex> guard(calls_);
  Deadline deadline(timeout_);
  ServiceRef service;
  openService(service, deadline, text);
  AttributesRef attributes = attributesFor(service_, name);
  ErrorHolder failure;
  // A search rather than a lookup: a lookup answers "no item" for an item it could not
  // unlock, and a locked keyring must not read as a missing key.
  ItemList found;
  found.items = secret_service_search_sync(
      service.service, schema(), attributes.table,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
      deadline.cancellable(), &failure.error);
  if (failure.error || deadline.expired()) failure.raise(text, deadline);
  if (!found.items) return std::nullopt;
  auto* item = static_cast<SecretItem*>(found.items->data);
  if (secret_item_get_locked(item)) throw SecretError(EACCES, text, "the keyring is locked");
  SecretValue* value = secret_item_get_secret(item);
  if (!value) throw SecretError(EIO, text, "the Secret Service gave no secret for the item");
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  SecretBytes bytes(reinterpret_cast<const std::uint8_t*>(data),
                    reinterpret_cast<const std::uint8_t*>(data) + length);
  secret_value_unref(value);
  return bytes;
}

void SecretServiceStore::set(const std::string& name, const SecretBytes& value) const {
  const std::string text = "save " + name;
  checkName(name, text);
  std::lock_guard<std::mutex> guard(calls_);
  Deadline deadline(timeout_);
  ServiceRef service;
  openService(service, deadline, text);
  AttributesRef attributes = attributesFor(service_, name);
  // libsecret copies the bytes into its own non-swappable memory.
  SecretValue* secret =
      secret_value_new(reinterpret_cast<const gchar*>(value.data()),
                       static_cast<gssize>(value.size()), "application/octet-stream");
  const std::string label = service_ + " " + name;
  ErrorHolder failure;
  // An item with the same attributes is replaced, not duplicated.
  const gboolean stored = secret_service_store_sync(service.service, schema(), attributes.table,
                                                    SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                    secret, deadline.cancellable(), &failure.error);
  secret_value_unref(secret);
  if (!stored) failure.raise(text, deadline);
}

void SecretServiceStore::remove(const std::string& name) const {
  const std::string text = "delete " + name;
  checkName(name, text);
  std::lock_guard<std::mutex> guard(calls_);
  Deadline deadline(timeout_);
  ServiceRef service;
  openService(service, deadline, text);
  AttributesRef attributes = attributesFor(service_, name);
  ErrorHolder failure;
  // False without an error means there was nothing to delete.
  secret_service_clear_sync(service.service, schema(), attributes.table, deadline.cancellable(),
                            &failure.error);
  if (failure.error || deadline.expired()) failure.raise(text, deadline);
}

}  // namespace drive
