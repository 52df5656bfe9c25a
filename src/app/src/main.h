// The application's entry: the role chosen by the command line, and the menu-bar role's
// start-up, whose creation callback wires the parts of the application together in order.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/settings.h"
#include "app/state.h"
#include "config/build.h"
#include "core/icon.h"
#include "journal/journal.h"
#include "net/client.h"
#include "store/paths.h"

namespace ambervane {

// The application's identity for its folders and its journal.
inline constexpr tessary_store::App APP{"Ambervane", "AMBERVANE", std::nullopt};

// The version text built into this program.
inline constexpr std::string_view VERSION = ambervane_config::kVersion;

}  // namespace ambervane

namespace ambervane::main {

enum class Role { MenuBar, About, Update };

// "--about" anywhere wins, then "--update"; every other argument is ignored. Arguments are
// compared as bytes, exactly.
Role role_of(std::span<const std::string_view> args);
Role role_of(int argc, char** argv);

// The state's values from the settings: provider and centre texts compared exactly.
state::Values values_of(const settings::Settings& settings);

// Asks the toolkit for a repaint; callable from any thread.
using Repaint = std::function<void()>;

// What the polling thread is given to show an icon: from any thread, it posts a main-queue job
// that sets the icon on the status item, then asks for a repaint.
using IconPoster = std::function<void(ambervane_core::icon::Icon)>;
IconPoster icon_poster(Repaint repaint);

// The values of every HTTP client of the application: this system's user agent with the
// version, the automatic proxy choice, 10 s to connect, 20 s a request, at most 8 MiB of body
// and 5 redirects, HTTPS only.
tessary_net::client::Config http_config(std::string_view version);

// The menu-bar role's journal: the level from AMBERVANE_LOG, files kept 7 days, at most 50000
// events a session file, crash tracking and the exit hook on (the journal's own defaults).
tessary_journal::Setup journal_setup();

// What start-up hands to the creation callback.
struct Start {
  std::string version;
  std::shared_ptr<tessary_net::client::Client> client;  // client 1, for the polling thread
  std::filesystem::path day_file;
  std::filesystem::path settings_file;
  state::Shared state;
};

// The process entry: picks the role and runs it; returns the exit status.
int run(int argc, char** argv);

}  // namespace ambervane::main
