// The process's catalogue and language choice. No catalogue is installed in this application,
// so every text falls back to its identifier without the context suffix.
#pragma once

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "i18n/catalog.h"
#include "sync/locked.h"

namespace tessary_i18n::global {

// Set at most once.
tessary_sync::OnceCell<Catalog>& catalog_cell();
// The current language, process-wide.
extern std::atomic<std::size_t> CURRENT;
// A language for the calling thread only, used instead of CURRENT while set.
extern thread_local std::optional<std::size_t> OVERRIDE;

// The text for an identifier, placeholders filled with the arguments: the catalogue's text in
// the thread's language when there is one, else the identifier without its context suffix.
std::string translate_in(const Catalog* catalog, std::size_t language, std::string_view identifier,
                         std::initializer_list<std::string_view> args);
// translate_in with the process's catalogue and the thread's language.
std::string translate(std::string_view identifier, std::initializer_list<std::string_view> args);

}  // namespace tessary_i18n::global
