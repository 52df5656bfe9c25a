/*
 * Implements the system backend on libsecret's blocking API. Each of get, set and delete_ refuses
 * names with a NUL byte, connects to the session's Secret Service and builds the service/account
 * attribute table. It then makes one call and maps any GError through error_for. Small owner
 * structs release the GError, table and service on every return path, so only the schema built by
 * item_schema outlives a call.
 */
#include "secrets/keychain.h"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>

#include "base/text.h"
#include "secrets/schema.h"

namespace tessary_secrets::system {

// Built on first use and shared by every call; the attribute names here must match the keys
// Attributes inserts, and the entry with a null name ends the list.
const SecretSchema* item_schema() {
  static const SecretSchema s = {kSchema,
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
  return &s;
}

namespace {

using ambervane_base::unexpected;

// Owners of the GLib objects of one call.
struct ErrorBox {
  GError* e = nullptr;
  ~ErrorBox() {
    if (e) g_error_free(e);
  }
  // A failure reported without a GError falls back to Locked.
  Error error() const { return e ? error_for(e->domain, e->code) : Error::locked(); }
};

// The table neither copies nor frees its entries; its values point into this struct's own copies
// of the names, hence no copying, and the table goes in the destructor body before those strings
// die.
struct Attributes {
  GHashTable* table;
  std::string service, account;
  Attributes(std::string_view s, std::string_view a)
      : table(g_hash_table_new(g_str_hash, g_str_equal)), service(s), account(a) {
    // std::string data is NUL-terminated, so libsecret reads each value as a C string.
    g_hash_table_insert(table, const_cast<char*>("service"), service.data());
    g_hash_table_insert(table, const_cast<char*>("account"), account.data());
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

struct ServiceRef {
  SecretService* s = nullptr;
  ~ServiceRef() {
    if (s) g_object_unref(s);
  }
};

// Whether a session bus address is known without starting anything: DBUS_SESSION_BUS_ADDRESS is
// set, or $XDG_RUNTIME_DIR/bus is a socket. Without one, GLib would run "dbus-launch", found
// through PATH, to start a bus of its own.
bool session_bus_known() {
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (addr != nullptr && *addr != '\0') return true;
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (run == nullptr || *run == '\0') return false;
  struct stat st {};
  // stat follows a symlink, and any other file type at that path does not count.
  return ::stat((std::string(run) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The session's Secret Service with a session open (encrypted when the service offers it, as
// the common ones do). No known session bus: Locked, and no bus is started for it.
Expected<void, Error> connect(ServiceRef& service) {
  // Checked before libsecret so GLib never gets the chance to autolaunch a bus.
  if (!session_bus_known()) return unexpected(Error::locked());
  ErrorBox err;
  service.s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.e);
  if (service.s == nullptr) return unexpected(err.error());
  return {};
}

// Names reach libsecret as C strings, where a NUL would cut one short; callers refuse such names
// before connecting: get as absent, set as Platform, delete_ as success.
bool has_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

}  // namespace

// Domains are tried in turn; anything unlisted becomes Platform with the bare code and the domain
// dropped, so G_FILE_ERROR_NOSPC gives Platform(G_FILE_ERROR_NOSPC).
Error error_for(std::uint32_t domain, int code) {
  if (domain == SECRET_ERROR) {
    switch (code) {
      case SECRET_ERROR_IS_LOCKED:
      case SECRET_ERROR_NO_SUCH_OBJECT:  // no default collection
        return Error::locked();
      default:
        return Error::platform(code);
    }
  }
  if (domain == G_DBUS_ERROR) {
    switch (code) {
      // Refusals by the bus map to Denied; every reachability or startup failure listed below maps
      // to Locked.
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED:
        return Error::denied();
      case G_DBUS_ERROR_NO_MEMORY:
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_IO_ERROR:
      case G_DBUS_ERROR_BAD_ADDRESS:
      case G_DBUS_ERROR_NOT_SUPPORTED:
      case G_DBUS_ERROR_LIMITS_EXCEEDED:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_NO_NETWORK:
      case G_DBUS_ERROR_ADDRESS_IN_USE:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_FILE_NOT_FOUND:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
      case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return Error::locked();
      default:
        return Error::platform(code);
    }
  }
  if (domain == G_IO_ERROR) {
    switch (code) {
      case G_IO_ERROR_CANCELLED:  // a prompt the user cancelled
      case G_IO_ERROR_PERMISSION_DENIED:
        return Error::denied();
      case G_IO_ERROR_DBUS_ERROR:  // a remote error without a mapping of its own
        return Error::platform(code);
      default:  // the bus cannot be reached: no address, refused, closed, timed out
        return Error::locked();
    }
  }
  // No bus could be started (an "autolaunch:" address whose helper is missing or failed).
  if (domain == G_SPAWN_ERROR || domain == G_SPAWN_EXIT_ERROR) return Error::locked();
  return Error::platform(code);
}

std::string Keychain::debug() const {
  return "Keychain { service: " + ambervane_base::text::quoted(service_) + " }";
}

std::string Keychain::label() const {
  return "Ambervane: " + service_;
}

Expected<std::optional<std::string>, Error> Keychain::get(std::string_view account) {
  // Names with a NUL byte read as absent, without connecting.
  if (has_nul(service_) || has_nul(account)) return std::optional<std::string>();
  ServiceRef service;
  if (auto r = connect(service); !r) return unexpected(r.error());
  Attributes attrs(service_, account);
  ErrorBox err;
  // UNLOCK may prompt the user to unlock, LOAD_SECRETS fetches values, and without
  // SECRET_SEARCH_ALL at most one match comes back.
  GList* items = secret_service_search_sync(
      service.s, item_schema(), attrs.table,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &err.e);
  // Checked before the list so a failed search never reads as absent.
  if (err.e != nullptr) return unexpected(err.error());
  if (items == nullptr) return std::optional<std::string>();

  auto* item = static_cast<SecretItem*>(items->data);
  Expected<std::optional<std::string>, Error> result = std::optional<std::string>();
  if (secret_item_get_locked(item)) {
    result = unexpected(Error::locked());  // the unlock prompt was refused or failed
  } else if (SecretValue* value = secret_item_get_secret(item)) {
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The value's length is passed explicitly, so embedded NULs survive and utf8_text decides
    // whether it is text.
    auto text = utf8_text(std::string(bytes, length));
    result = text ? Expected<std::optional<std::string>, Error>(std::optional(std::move(*text)))
                  : unexpected(text.error());
    secret_value_unref(value);
  } else {
    result = unexpected(Error::locked());
  }
  // Frees the list and drops the reference held on each item.
  g_list_free_full(items, g_object_unref);
  return result;
}

Expected<void, Error> Keychain::set(std::string_view account, std::string_view value) {
  // Unlike get and delete_, a NUL in a name is an error here: Platform with GIO's invalid-argument
  // code, without its domain.
  if (has_nul(service_) || has_nul(account)) {
    return unexpected(Error::platform(G_IO_ERROR_INVALID_ARGUMENT));
  }
  ServiceRef service;
  if (auto r = connect(service); !r) return unexpected(r.error());
  Attributes attrs(service_, account);
  SecretValue* secret =
      secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  ErrorBox err;
  const gboolean ok =
      secret_service_store_sync(service.s, item_schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                label().c_str(), secret, nullptr, &err.e);
  secret_value_unref(secret);
  if (!ok) return unexpected(err.error());
  return {};
}

Expected<void, Error> Keychain::delete_(std::string_view account) {
  if (has_nul(service_) || has_nul(account)) return {};
  ServiceRef service;
  if (auto r = connect(service); !r) return unexpected(r.error());
  Attributes attrs(service_, account);
  ErrorBox err;
  // False without an error: nothing matched, which counts as deleted.
  if (!secret_service_clear_sync(service.s, item_schema(), attrs.table, nullptr, &err.e) &&
      err.e != nullptr) {
    return unexpected(err.error());
  }
  return {};
}

}  // namespace tessary_secrets::system
