// Drives the system vault for the live keyring test. Secrets come in on standard input and are
// never printed: the program answers with "ok", "absent", "match", "mismatch", a count, or an
// error's debug text.
//
//   vault_live get-absent ACCOUNT    absent | present | <error>
//   vault_live set ACCOUNT           ok | <error>            (value on stdin)
//   vault_live get ACCOUNT           match | mismatch | absent | <error>  (expected on stdin)
//   vault_live delete ACCOUNT        ok | <error>
//   vault_live count ACCOUNT         number of items for the account
//   vault_live raw-set ACCOUNT       stores bytes that are not UTF-8, bypassing the vault

#include <libsecret/secret.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "secrets/keychain.h"
#include "secrets/schema.h"
#include "secrets/vault.h"

namespace {

constexpr const char* kService = "Ambervane-live-test";

std::string input() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

int count(const std::string& account) {
  GError* err = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
  if (service == nullptr) return -1;
  GHashTable* attrs = secret_attributes_build(tessary_secrets::system::item_schema(), "service",
                                              kService, "account", account.c_str(), nullptr);
  GList* items = secret_service_search_sync(service, tessary_secrets::system::item_schema(), attrs,
                                            SECRET_SEARCH_ALL, nullptr, &err);
  const int n = err ? -1 : static_cast<int>(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attrs);
  g_object_unref(service);
  if (err) g_error_free(err);
  return n;
}

bool raw_set(const std::string& account) {
  GError* err = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
  if (service == nullptr) return false;
  GHashTable* attrs = secret_attributes_build(tessary_secrets::system::item_schema(), "service",
                                              kService, "account", account.c_str(), nullptr);
  SecretValue* value = secret_value_new("\xff\xfe\x80x", 4, "application/octet-stream");
  const gboolean ok =
      secret_service_store_sync(service, tessary_secrets::system::item_schema(), attrs,
                                SECRET_COLLECTION_DEFAULT, "raw bytes", value, nullptr, &err);
  secret_value_unref(value);
  g_hash_table_unref(attrs);
  g_object_unref(service);
  if (err) g_error_free(err);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vault_live get-absent|set|get|delete|count|raw-set ACCOUNT\n";
    return 2;
  }
  const std::string op = argv[1];
  const std::string account = argv[2];
  const tessary_secrets::Vault vault(kService);
  if (op == "get-absent" || op == "get") {
    const std::string want = op == "get" ? input() : std::string();
    auto r = vault.get(account);
    if (!r) {
      std::cout << r.error().debug() << "\n";
    } else if (!r->has_value()) {
      std::cout << "absent\n";
    } else if (op == "get-absent") {
      std::cout << "present\n";
    } else {
      std::cout << (**r == want ? "match" : "mismatch") << "\n";
    }
  } else if (op == "set") {
    auto r = vault.set(account, input());
    std::cout << (r ? std::string("ok") : r.error().debug()) << "\n";
  } else if (op == "delete") {
    auto r = vault.delete_(account);
    std::cout << (r ? std::string("ok") : r.error().debug()) << "\n";
  } else if (op == "count") {
    std::cout << count(account) << "\n";
  } else if (op == "raw-set") {
    std::cout << (raw_set(account) ? "ok" : "failed") << "\n";
  } else {
    return 2;
  }
  return 0;
}
