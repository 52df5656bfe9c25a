// The day file (day.json): the exact text written and the tolerant reader.
#pragma once

#include <string>
#include <string_view>

#include "base/expected.h"
#include "base/json.h"
#include "core/budget.h"

namespace ambervane_core::day_file {

// The one problem text for JSON that matches neither form of the file.
inline constexpr std::string_view kMismatch =
    "data did not match any variant of untagged enum File";

// The file's text: both keys, two-space indent, keys in field order, no final line feed.
std::string write(const budget::Days& days);

// The records of parsed JSON: null gives none; a single bare day record becomes the Claude
// record; otherwise the object with "claude" and "codex". Any mismatch, in either record, and
// any key given twice give kMismatch.
ambervane_base::Expected<budget::Days, std::string> read(
    const ambervane_base::json::Parsed& parsed);

// Parses and reads text; a JSON syntax error gives the parser's message.
ambervane_base::Expected<budget::Days, std::string> read_text(std::string_view text);

}  // namespace ambervane_core::day_file
