// Message catalogues: language tables from message identifier to entry. Identifiers may carry
// a context suffix after a "|" ("Open|menu", "Open|button") that is never shown.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessary_i18n::catalog {

// An entry with structure (plural forms and the like); only its text is used here.
struct Structured {
  std::optional<std::string> text;
};

using Entry = std::variant<std::string, Structured>;
using Table = std::map<std::string, Entry, std::less<>>;

struct Catalog {
  std::vector<Table> tables;  // one per language, indexed from 0

  // None when the language is beyond the tables, its table is empty, or the identifier (matched
  // exactly) is not there; a structured entry gives its optional text.
  std::optional<std::string> lookup_at(std::size_t language, std::string_view identifier) const;
};

// The identifier without its context suffix: the text before the last "|" when that "|" is
// neither first nor last and has no white space on either side; otherwise unchanged.
std::string_view strip_context(std::string_view identifier);

}  // namespace tessary_i18n::catalog

namespace tessary_i18n {
using catalog::Catalog;
}
