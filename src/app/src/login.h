// The browser sign-in to Claude: the OAuth authorization-code flow with PKCE (S256) and a
// loopback redirect. One attempt runs on its own detached thread "sign-in": it listens on the
// loopback interface, opens the authorization page in the browser, waits for the browser to come
// back to "/callback", answers it, exchanges the code for tokens and stores the item. Attempts
// are numbered by a shared counter; an attempt whose number is no longer the counter's value
// finishes without reporting anything.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/callback.h"
#include "app/claude.h"
#include "app/poll.h"
#include "app/state.h"
#include "net/client.h"
#include "sync/channel.h"

namespace ambervane::login {

inline constexpr std::string_view kTarget = "ambervane::login";

// "https://" and the sign-in host with "/cai/oauth/authorize".
std::string authorize_page();
// Where the browser is sent once the code arrived.
std::string success_page();

// The numbers an attempt runs by. The defaults are the application's; tests shorten them.
struct Tuning {
  std::chrono::milliseconds deadline{300000};  // the whole wait for the browser
  std::chrono::milliseconds head{5000};        // one connection's whole request head
  std::chrono::milliseconds tick{100};         // the pause between two rounds of accepts
  std::string second_address = "::1";          // the second listener, on the first one's port
  // Where the item goes; empty: the system's keychain for USER.
  std::shared_ptr<const claude::Claude> keychain;
  // Unix milliseconds for the stored expiry; empty: the system clock.
  std::function<std::int64_t()> now_ms;
};

// The sign-in controller. Every copy shares the counter, the state, the client, the sender and
// the repaint callback.
struct Login {
  poll::AskSender ask;
  state::Shared state;
  std::shared_ptr<tessary_net::client::Client> client;
  std::shared_ptr<std::atomic<std::uint64_t>> attempts;
  std::function<void()> repaint;

  // Stores the status in the state (one short lock), then asks for a repaint.
  void set(state::SignIn value) const;

  // Starts a new attempt on the thread "sign-in"; when the thread cannot start, the status
  // becomes Failed. Gives the attempt's number.
  std::uint64_t start(Tuning tuning = {}) const;

  // Makes the running attempt stale, then sets Idle.
  void cancel() const;

  bool current(std::uint64_t number) const;
};

// The thread body of one attempt; everything it has to say goes through Login::set, the log and
// Ask::Refresh, and only while the attempt is current.
void attempt(Login login, std::uint64_t number, Tuning tuning = {});

// Writes a whole answer without a body: the status line, the extra header lines, then
// "Content-Length: 0" and "Connection: close". A write failure is ignored.
void respond(int connection, std::string_view status, std::span<const std::string> extra = {});

}  // namespace ambervane::login
