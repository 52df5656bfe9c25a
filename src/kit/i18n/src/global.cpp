/*
 * Holds the process's catalogue cell and language choice, and turns identifiers into filled texts.
 * The thread's override wins over the process language. The catalogue is asked for the exact
 * identifier, and a miss falls back to the identifier with its context stripped.
 */
#include "i18n/global.h"

#include "i18n/fill.h"

namespace tessary_i18n::global {

tessary_sync::OnceCell<Catalog>& catalog_cell() {
  // An object that is leaked on the heap stays usable even during static destruction.
  static auto* cell = new tessary_sync::OnceCell<Catalog>();  // never destroyed
  return *cell;
}

std::atomic<std::size_t> CURRENT{0};
thread_local std::optional<std::size_t> OVERRIDE;

std::string translate_in(const Catalog* catalog, std::size_t language, std::string_view identifier,
                         std::initializer_list<std::string_view> args) {
  std::string text;
  if (catalog != nullptr) {
    text = catalog->lookup_at(language, identifier)
               .value_or(std::string(catalog::strip_context(identifier)));
  } else {
    text = catalog::strip_context(identifier);
  }
  return fill::fill_percent(text, args);
}

std::string translate(std::string_view identifier, std::initializer_list<std::string_view> args) {
  // The load is relaxed, since only the index itself is read and nothing is published along with
  // it.
  const std::size_t language = OVERRIDE.value_or(CURRENT.load(std::memory_order_relaxed));
  return translate_in(catalog_cell().get(), language, identifier, args);
}

}  // namespace tessary_i18n::global
