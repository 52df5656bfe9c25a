/*
 * Turns a plan or tier text into a display label. The text is trimmed and lowercased, loses a
 * leading prefix, and is split at underscores into words with a capital first letter, while
 * multiplier pieces get a multiplication sign.
 */
#include "core/usage.h"

#include <vector>

#include "base/text.h"

namespace ambervane_core::usage {

namespace {

constexpr std::string_view kDefaultPrefix = "default_claude_";
constexpr std::string_view kClaudePrefix = "claude_";

// "20x" and the like: at least one ASCII digit followed by "x".
bool is_multiplier(std::string_view piece) {
  if (piece.size() < 2 || piece.back() != 'x') return false;
  for (std::size_t i = 0; i + 1 < piece.size(); ++i) {
    if (piece[i] < '0' || piece[i] > '9') return false;
  }
  return true;
}

}  // namespace

std::string plan_label(std::string_view plan) {
  const std::string lower = ambervane_base::text::ascii_lower(ambervane_base::text::trim(plan));
  std::string_view rest = lower;
  if (rest.starts_with(kDefaultPrefix)) rest.remove_prefix(kDefaultPrefix.size());
  // Either prefix alone is dropped, or both when they come in this order.
  if (rest.starts_with(kClaudePrefix)) rest.remove_prefix(kClaudePrefix.size());

  std::string out;
  while (!rest.empty()) {
    const std::size_t cut = rest.find('_');
    const std::string_view piece = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    // Empty pieces from leading, trailing or doubled underscores are skipped, so they add no extra
    // spaces.
    if (piece.empty()) continue;
    if (!out.empty()) out += ' ';
    // For example, the piece "20x" is written as "20×".
    if (is_multiplier(piece)) {
      out.append(piece.substr(0, piece.size() - 1));
      out += "\u00D7";
    } else {
      out += ambervane_base::text::upper_first(piece);
    }
  }
  return out;
}

}  // namespace ambervane_core::usage
