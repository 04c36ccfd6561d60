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

struct AttributesRef {
  GHashTable* table;
  ~AttributesRef() { g_hash_table_unref(table); }
};

AttributesRef attributesFor(const std::string& service, const std::string& name) {
  return AttributesRef{secret_attributes_build(schema(), "service", service.c_str(), "account",
                                               name.c_str(), nullptr)};
}

void checkServiceName(const std::string& name, const std::string& text) {
  if (!SecretStore::isValidItemName(name)) {
    throw SecretError(EINVAL, text, "not a valid item name");
  }
}

struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

}  // namespace

// A service proxy with its open session, kept between calls: opening one (a key exchange
// with the daemon) costs more than the call itself.
struct SecretServiceStore::Connection {
  SecretService* service = nullptr;
  ~Connection() {
    if (service) g_object_unref(service);
  }
};

namespace {

std::unique_ptr<SecretServiceStore::Connection> openConnection(Deadline& deadline,
                                                               const std::string& text) {
  ErrorHolder failure;
  // GIO's shared session connection ends the process when the bus goes away; a restarted
  // session bus must cost a failed call, not the mounted drive.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &failure.error);
  if (!bus) failure.raise(text, deadline);
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_object_unref(bus);
  auto connection = std::make_unique<SecretServiceStore::Connection>();
  connection->service =
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                               deadline.cancellable(), &failure.error);
  if (!connection->service) failure.raise(text, deadline);
  return connection;
}

}  // namespace

SecretServiceStore::SecretServiceStore(std::string service, std::chrono::milliseconds timeout)
    : service_(std::move(service)), timeout_(timeout) {}

SecretServiceStore::~SecretServiceStore() = default;

void SecretServiceStore::run(
    const std::string& text,
    const std::function<void(SecretService*, GCancellable*, GError**)>& call) const {
  std::lock_guard<std::mutex> guard(calls_);
  Deadline deadline(timeout_);
  for (int attempt = 0;; ++attempt) {
    const bool reused = connection_ != nullptr;
    if (!connection_) connection_ = openConnection(deadline, text);
    ErrorHolder failure;
    call(connection_->service, deadline.cancellable(), &failure.error);
    if (!failure.error && !deadline.expired()) return;
    // A failed proxy is not kept. One kept from an earlier call may have outlived its daemon
    // or bus, so it earns one more try on a new one.
    connection_.reset();
    if (reused && attempt == 0 && !deadline.expired()) continue;
    failure.raise(text, deadline);
  }
}

std::optional<SecretBytes> SecretServiceStore::get(const std::string& name) const {
  const std::string text = "read " + name;
  checkServiceName(name, text);
  AttributesRef attributes = attributesFor(service_, name);
  SecretValue* value = nullptr;
  bool lockedItem = false;
  run(text, [&](SecretService* service, GCancellable* cancellable, GError** error) {
    if (value) secret_value_unref(value);
    value = secret_service_lookup_sync(service, schema(), attributes.table, cancellable, error);
    if (value || *error) return;
    // A lookup also answers "no item" for an item it could not unlock; a locked keyring must
    // not read as a missing key, so an empty answer is checked without unlocking.
    GList* items = secret_service_search_sync(service, schema(), attributes.table,
                                              SECRET_SEARCH_NONE, cancellable, error);
    lockedItem = items != nullptr;
    g_list_free_full(items, g_object_unref);
  });
  if (lockedItem) throw SecretError(EACCES, text, "the keyring is locked");
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  SecretBytes bytes(reinterpret_cast<const std::uint8_t*>(data),
                    reinterpret_cast<const std::uint8_t*>(data) + length);
  secret_value_unref(value);
  return bytes;
}

void SecretServiceStore::set(const std::string& name, const SecretBytes& value) const {
  const std::string text = "save " + name;
  checkServiceName(name, text);
  AttributesRef attributes = attributesFor(service_, name);
  const std::string label = service_ + " " + name;
  run(text, [&](SecretService* service, GCancellable* cancellable, GError** error) {
    // libsecret copies the bytes into its own non-swappable memory.
    SecretValue* secret =
        secret_value_new(reinterpret_cast<const gchar*>(value.data()),
                         static_cast<gssize>(value.size()), "application/octet-stream");
    // An item with the same attributes is replaced, not duplicated.
    secret_service_store_sync(service, schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                              label.c_str(), secret, cancellable, error);
    secret_value_unref(secret);
  });
}

void SecretServiceStore::remove(const std::string& name) const {
  const std::string text = "delete " + name;
  checkServiceName(name, text);
  AttributesRef attributes = attributesFor(service_, name);
  run(text, [&](SecretService* service, GCancellable* cancellable, GError** error) {
    // False without an error means there was nothing to delete.
    secret_service_clear_sync(service, schema(), attributes.table, cancellable, error);
  });
}

}  // namespace drive
