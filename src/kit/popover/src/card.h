// Cards of rows with rounded corners: a page builds a Card afresh every frame from its state,
// shows it at a top-left point and reads back what the user did in it this frame. A card paints
// with the window's painter and takes no layout space.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "popover/colours.h"
#include "popover/paint.h"

namespace tessary_popover {

// What happened in a card this frame.
struct CardResponse {
  paint::Rect rect;        // the card: 320 wide, as tall as its rows
  std::int64_t kind = -1;  // -1 nothing; 0 row; 1 minus; 2 plus; 3 switch; 4 tab; 5 chip; 6 action
  std::size_t value = 0;   // the new segment (4) or the chip (5); 0 otherwise
  std::string id;          // the row where it happened; empty when nothing did
};

namespace card {

// A card's width in points.
inline constexpr float kWidth = 320.0f;

// A row's content. The order of the alternatives fixes each kind's index (0 to 5).
struct Kind {
  struct Value {
    std::string label, detail, value;
    std::optional<Colour> dot;
    std::optional<Colour> tint;
    bool chevron = false;
  };
  struct Stepper {
    std::string label, detail, value;
  };
  struct Switch {
    std::string label;
    bool on = false;
  };
  struct Tabs {
    std::string label;
    std::vector<std::string> options;
    std::size_t selected = 0;
  };
  struct Chips {
    std::string label;
    std::vector<std::string> options;
    std::vector<bool> on;  // one per option; a missing entry counts as off
  };
  struct Action {
    std::string label, detail, button;
    std::optional<Colour> detail_tint;
    std::optional<Colour> button_tint;
  };

  std::variant<Value, Stepper, Switch, Tabs, Chips, Action> v;

  Kind(Value x) : v(std::move(x)) {}
  Kind(Stepper x) : v(std::move(x)) {}
  Kind(Switch x) : v(std::move(x)) {}
  Kind(Tabs x) : v(std::move(x)) {}
  Kind(Chips x) : v(std::move(x)) {}
  Kind(Action x) : v(std::move(x)) {}

  std::size_t index() const { return v.index(); }
};

// A row's height by kind: 55.874, 55.874, 46, 60, 50, 55.874.
float row_height(std::size_t kind_index);

struct Row {
  std::string id;
  Kind kind;

  static Row value(std::string_view id, std::string_view label, std::string_view detail,
                   std::string_view value);
  static Row stepper(std::string_view id, std::string_view label, std::string_view detail,
                     std::string_view value);
  static Row tabs(std::string_view id, std::string_view label,
                  const std::vector<std::string_view>& options, std::size_t selected);
  static Row chips(std::string_view id, std::string_view label,
                   const std::vector<std::string_view>& options, const std::vector<bool>& on);
  static Row action(std::string_view id, std::string_view label, std::string_view detail,
                    std::string_view button);

  float height() const { return row_height(kind.index()); }
  // The Value alternative, when the row is one.
  Kind::Value* as_value() { return std::get_if<Kind::Value>(&kind.v); }
};

struct Card {
  std::vector<Row> rows;

  // The card's height: its rows plus a 1-point separator between each two.
  float height() const;
  // Paints the card and its rows at `at` in the current window, senses input and reports the
  // first event in row order. Call once per frame for each visible card.
  CardResponse show(const Colours& colours, ImVec2 at) const;
};

}  // namespace card
}  // namespace tessary_popover
