/*
 * Tests the vault against the in-memory store, which lets them inject failures and raw bytes. It
 * also covers the parts of the system backend that need no store: the error mapping, label, debug
 * text and its behaviour with no session bus. Only the last test runs the system store's
 * operations, and it does so inside a NoSessionBus guard.
 */
#include "secrets/vault.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "secrets/keychain.h"
#include "secrets/memory.h"
#include "testing/no_session_bus.h"

namespace tessary_secrets {
namespace {

using ambervane_base::unexpected;

// The vault shares the store, so tests can inspect it and set failures behind the vault's back.
struct Fixture {
  std::shared_ptr<memory::Memory> store = std::make_shared<memory::Memory>();
  Vault vault{"Ambervane-claude", store};
};

// Walks one account through absent, first write, replacement, read and delete, and checks another
// account stays absent.
TEST(Vault, StoresReplacesReadsAndDeletes) {
  Fixture f;
  EXPECT_EQ(f.vault.get("alice").value(), std::nullopt);
  EXPECT_TRUE(f.vault.delete_("alice"));  // missing: success
  ASSERT_TRUE(f.vault.set("alice", "{\"a\":1}"));
  ASSERT_TRUE(f.vault.set("alice", "{\"a\":2}"));
  // Two sets on one account leave one item: the second replaced the first.
  EXPECT_EQ(f.store->size(), 1u);
  EXPECT_EQ(f.vault.get("alice").value(), "{\"a\":2}");
  EXPECT_EQ(f.vault.get("bob").value(), std::nullopt);
  ASSERT_TRUE(f.vault.delete_("alice"));
  EXPECT_EQ(f.vault.get("alice").value(), std::nullopt);
}

TEST(Vault, EmptyServiceOrAccountFailBeforeTheStoreIsAsked) {
  auto store = std::make_shared<memory::Memory>();
  // Any call that reached the store would return Platform(-1) instead of Invalid.
  store->fail_with(Error::platform(-1));  // would show if the store were asked
  const Vault unnamed("", store);
  const Vault named("Ambervane-claude", store);
  const Error no_service = Error::invalid_request(error::kEmptyService);
  const Error no_account = Error::invalid_request(error::kEmptyAccount);
  // Both names are empty here, and the service error wins because it is checked first.
  EXPECT_EQ(unnamed.get("").error(), no_service);
  EXPECT_EQ(unnamed.set("alice", "x").error(), no_service);
  EXPECT_EQ(unnamed.delete_("alice").error(), no_service);
  EXPECT_EQ(named.get("").error(), no_account);
  EXPECT_EQ(named.set("", "x").error(), no_account);
  EXPECT_EQ(named.delete_("").error(), no_account);
  // Shows the store is really failing once both names are valid.
  EXPECT_EQ(named.get("alice").error(), Error::platform(-1));
}

TEST(Vault, StoreErrorsComeBackAsTheyAre) {
  Fixture f;
  ASSERT_TRUE(f.vault.set("alice", "old"));
  // Every kind but Invalid, which the vault itself produces, passes through unchanged.
  for (const Error& e :
       {Error::denied(), Error::locked(), Error::platform(36), Error::unsupported()}) {
    f.store->fail_with(e);
    EXPECT_EQ(f.vault.get("alice").error(), e);
    EXPECT_EQ(f.vault.set("alice", "new").error(), e);
    EXPECT_EQ(f.vault.delete_("alice").error(), e);
  }
  f.store->fail_with(std::nullopt);
  EXPECT_EQ(f.vault.get("alice").value(), "old");  // a failed set changed nothing
}

TEST(Vault, ItemThatIsNotTextIsInvalid) {
  Fixture f;
  // put_raw stores bytes that get then rejects as not text.
  f.store->put_raw("alice", "\xff\xfe");
  EXPECT_EQ(f.vault.get("alice").error(), Error::invalid_request(error::kNotText));
  // utf8_text returns valid input unchanged and fails on the next one.
  EXPECT_EQ(utf8_text("caf\xc3\xa9").value(), "caf\xc3\xa9");
  EXPECT_FALSE(utf8_text("\xc3"));
}

TEST(Vault, BackendIsSharedOrANewSystemStore) {
  Fixture f;
  // The same shared pointer comes back.
  EXPECT_EQ(f.vault.backend().value(), f.store);
  const Vault plain("Ambervane-claude");
  const auto b = plain.backend().value();
  EXPECT_EQ(b->debug(), "Keychain { service: \"Ambervane-claude\" }");
  // Each call builds a new Keychain, so two calls never compare equal.
  EXPECT_NE(plain.backend().value(), b);  // opened anew every time
}

// Texts for each kind, matching the forms listed on Error::debug.
TEST(Error, DebugTexts) {
  EXPECT_EQ(Error::denied().debug(), "Denied");
  EXPECT_EQ(Error::locked().debug(), "Locked");
  EXPECT_EQ(Error::invalid_request(error::kEmptyAccount).debug(),
            "Invalid(\"the account is empty\")");
  EXPECT_EQ(Error::platform(-25299).debug(), "Platform(-25299)");
  EXPECT_EQ(Error::unsupported().debug(), "Unsupported");
}

TEST(Keychain, ErrorsOfTheStoreAndTheBus) {
  struct Case {
    GQuark domain;
    int code;
    Error want;
  };
  // Each row is a GLib domain and code with the vault error error_for must give; unlisted codes
  // check the Platform fallbacks.
  const Case cases[] = {
      {SECRET_ERROR, SECRET_ERROR_IS_LOCKED, Error::locked()},
      {SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT, Error::locked()},
      {SECRET_ERROR, SECRET_ERROR_PROTOCOL, Error::platform(SECRET_ERROR_PROTOCOL)},
      {G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, Error::denied()},
      {G_DBUS_ERROR, G_DBUS_ERROR_AUTH_FAILED, Error::denied()},
      {G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, Error::locked()},
      {G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER, Error::locked()},
      {G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT, Error::locked()},
      {G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND, Error::locked()},
      {G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, Error::platform(G_DBUS_ERROR_UNKNOWN_METHOD)},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, Error::denied()},
      {G_IO_ERROR, G_IO_ERROR_NOT_FOUND, Error::locked()},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, Error::locked()},
      {G_IO_ERROR, G_IO_ERROR_CLOSED, Error::locked()},
      {G_IO_ERROR, G_IO_ERROR_DBUS_ERROR, Error::platform(G_IO_ERROR_DBUS_ERROR)},
      {G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT, Error::locked()},
      {G_SPAWN_EXIT_ERROR, 1, Error::locked()},
      {G_FILE_ERROR, G_FILE_ERROR_NOSPC, Error::platform(G_FILE_ERROR_NOSPC)},
  };
  for (const auto& c : cases) {
    // The quark name and code are printed with a failing row.
    EXPECT_EQ(system::error_for(c.domain, c.code), c.want)
        << g_quark_to_string(c.domain) << " " << c.code;
  }
  // label prefixes the service name.
  EXPECT_EQ(system::Keychain("Ambervane-claude").label(), "Ambervane: Ambervane-claude");
}

// Without a known session bus the system store is Locked, and GLib is not let to look
// "dbus-launch" up in PATH and run it to start a bus.
TEST(Keychain, NoKnownSessionBusIsLockedAndStartsNothing) {
  // Kept in an optional so the guard is reset before the expectations run.
  std::optional<tessary_testing::NoSessionBus> no_bus(std::in_place);
  const Vault vault("Ambervane-claude");
  const auto got = vault.get("alice");
  const auto set = vault.set("alice", "secret");
  const auto deleted = vault.delete_("alice");
  // Read before the guard goes away.
  const bool launched = no_bus->launcher_ran();
  no_bus.reset();
  EXPECT_EQ(got.error(), Error::locked());
  EXPECT_EQ(set.error(), Error::locked());
  EXPECT_EQ(deleted.error(), Error::locked());
  EXPECT_FALSE(launched);
}

}  // namespace
}  // namespace tessary_secrets
