#include "popover/card.h"

#include <algorithm>
#include <array>
#include <string>

#include "popover/parts.h"
#include "ui/fonts.h"

namespace tessary_popover::card {

namespace {

using tessary_ui::Align;
using tessary_ui::Align2;
using tessary_ui::kProportional;

constexpr float kValueHeight = 12.0f + 16.086f + 2.0f + 13.788f + 12.0f;  // 55.874
constexpr std::array<float, 6> kHeights{kValueHeight, kValueHeight, 46.0f,
                                        60.0f,        50.0f,        kValueHeight};
// Vertical centres of the two lines of a two-line row, from its top.
constexpr float kFirstLine = 12.0f + 16.086f / 2.0f;                    // 20.043
constexpr float kSecondLine = 12.0f + 16.086f + 2.0f + 13.788f / 2.0f;  // 36.98

constexpr Align2 kLeftMiddle{Align::Min, Align::Center};
constexpr Align2 kRightMiddle{Align::Max, Align::Center};
constexpr Align2 kCentred{Align::Center, Align::Center};

void text(ImDrawList* p, ImVec2 at, Align2 anchor, std::string_view s, float size, Colour c) {
  if (s.empty()) return;
  tessary_ui::paint_text(p, kProportional, at, anchor, s, size, c);
}

void medium(ImDrawList* p, ImVec2 at, Align2 anchor, std::string_view s, float size, Colour c) {
  if (s.empty()) return;
  tessary_ui::paint_medium(p, at, anchor, s, size, c);
}

float text_width(std::string_view s, float size) {
  return s.empty() ? 0.0f : tessary_ui::text_size(kProportional, s, size).x;
}

float medium_width(std::string_view s, float size) {
  return s.empty() ? 0.0f : tessary_ui::width_medium(s, size);
}

// The event of one row, kind -1 when none.
struct Event {
  std::int64_t kind = -1;
  std::size_t value = 0;
};

struct Place {
  ImDrawList* p;
  const Colours& c;
  float x, top, right, mid;
};

Event draw(const Place& at, const Kind::Value& row, bool dotted_card) {
  (void)dotted_card;
  const float lx = row.dot ? at.x + 36.0f : at.x + 14.0f;
  if (row.dot) at.p->AddCircleFilled({at.x + 19.0f, at.mid}, 5.0f, *row.dot, 24);
  text(at.p, {lx, at.top + kFirstLine}, kLeftMiddle, row.label, 14.0f, at.c.text);
  text(at.p, {lx, at.top + kSecondLine}, kLeftMiddle, row.detail, 12.0f, at.c.secondary);
  const float vx = row.chevron ? at.right - 34.0f : at.right - 14.0f;
  medium(at.p, {vx, at.mid}, kRightMiddle, row.value, 17.0f, row.tint.value_or(at.c.text));
  if (!row.chevron) return {};
  const ImVec2 chevron[] = {{at.right - 21.5f, at.mid - 3.75f},
                            {at.right - 17.75f, at.mid},
                            {at.right - 21.5f, at.mid + 3.75f}};
  paint::stroke(at.p, chevron, 1.125f, at.c.secondary);
  const paint::Rect whole{{at.x, at.top}, {at.right, at.top + kValueHeight}};
  if (paint::sense("row", whole, 12.0f).clicked) return {0, 0};
  return {};
}

Event draw(const Place& at, const Kind::Stepper& row) {
  text(at.p, {at.x + 14.0f, at.top + kFirstLine}, kLeftMiddle, row.label, 14.0f, at.c.text);
  text(at.p, {at.x + 14.0f, at.top + kSecondLine}, kLeftMiddle, row.detail, 12.0f, at.c.secondary);
  Event e;
  const struct {
    float left;
    const char* salt;
    std::string_view glyph;
    std::int64_t kind;
  } buttons[] = {{at.right - 126.0f, "less", "\u2212", 1}, {at.right - 40.0f, "more", "+", 2}};
  for (const auto& b : buttons) {
    const paint::Rect r{{b.left, at.mid - 13.0f}, {b.left + 26.0f, at.mid + 13.0f}};
    paint::fill_rounded(at.p, r, 7.0f, at.c.button);
    text(at.p, r.centre(), kCentred, b.glyph, 15.0f, at.c.text);
    if (paint::sense(b.salt, r, 7.0f).clicked && e.kind < 0) e = {b.kind, 0};
  }
  medium(at.p, {at.right - 70.0f, at.mid}, kCentred, row.value, 17.0f, at.c.text);
  return e;
}

Event draw(const Place& at, const Kind::Switch& row) {
  text(at.p, {at.x + 14.0f, at.mid}, kLeftMiddle, row.label, 14.0f, at.c.text);
  const paint::Rect track{{at.right - 52.0f, at.mid - 11.0f}, {at.right - 14.0f, at.mid + 11.0f}};
  paint::fill_rounded(at.p, track, 11.0f, row.on ? kGreen : at.c.track);
  at.p->AddCircleFilled({row.on ? at.right - 25.0f : at.right - 41.0f, at.mid}, 9.0f, kWhite, 32);
  if (paint::sense("switch", track, 11.0f).clicked) return {3, 0};
  return {};
}

Event draw(const Place& at, const Kind::Tabs& row) {
  text(at.p, {at.x + 14.0f, at.mid}, kLeftMiddle, row.label, 14.0f, at.c.text);
  std::vector<float> widths;
  widths.reserve(row.options.size());
  float sum = 0.0f;
  for (std::size_t i = 0; i < row.options.size(); ++i) {
    const float w = 36.0f + (i == row.selected ? medium_width(row.options[i], 13.0f)
                                               : text_width(row.options[i], 13.0f));
    widths.push_back(w);
    sum += w;
  }
  const float gaps = row.options.empty() ? 0.0f : 2.0f * static_cast<float>(row.options.size() - 1);
  const float strip_w = sum + gaps + 6.0f;
  const paint::Rect strip{{at.right - 14.0f - strip_w, at.mid - 18.0f},
                          {at.right - 14.0f, at.mid + 18.0f}};
  paint::fill_rounded(at.p, strip, 11.0f, at.c.track);
  std::size_t selected = row.selected;
  bool changed = false;
  float left = strip.min.x + 3.0f;
  ImGui::PushID("tabs");
  ImGui::PushID("tab");
  for (std::size_t i = 0; i < row.options.size(); ++i) {
    const std::string& option = row.options[i];
    const paint::Rect seg{{left, strip.min.y + 3.0f}, {left + widths[i], strip.min.y + 33.0f}};
    // The segment's id is its text; two equal texts share a position index to stay apart.
    ImGui::PushID(static_cast<int>(i));
    const bool clicked = paint::sense(option, seg).clicked;
    ImGui::PopID();
    if (clicked && i != selected) {
      selected = i;
      changed = true;
    }
    const ImVec2 anchor{seg.min.x + 18.0f, at.mid};
    if (i == selected) {
      paint::fill_rounded(at.p, seg, 8.0f, at.c.panel);
      paint::outline_rounded_inside(at.p, seg, 8.0f, at.c.track);
      medium(at.p, anchor, kLeftMiddle, option, 13.0f, at.c.text);
    } else {
      text(at.p, anchor, kLeftMiddle, option, 13.0f, at.c.secondary);
    }
    left = seg.max.x + 2.0f;
  }
  ImGui::PopID();
  ImGui::PopID();
  if (changed) return {4, selected};
  return {};
}

Event draw(const Place& at, const Kind::Chips& row) {
  text(at.p, {at.x + 14.0f, at.mid}, kLeftMiddle, row.label, 14.0f, at.c.text);
  const std::size_t k = row.options.size();
  if (k == 0) return {};
  const float first =
      at.right - 14.0f - (26.0f * static_cast<float>(k) + 4.0f * static_cast<float>(k - 1));
  Event e;
  for (std::size_t i = 0; i < k; ++i) {
    const float l = first + 30.0f * static_cast<float>(i);
    const paint::Rect chip{{l, at.mid - 13.0f}, {l + 26.0f, at.mid + 13.0f}};
    const bool on = i < row.on.size() && row.on[i];
    paint::fill_rounded(at.p, chip, 7.0f, on ? kGreen : at.c.button);
    if (on) {
      medium(at.p, chip.centre(), kCentred, row.options[i], 12.0f, kWhite);
    } else {
      text(at.p, chip.centre(), kCentred, row.options[i], 12.0f, at.c.secondary);
    }
    if (paint::sense("chip" + std::to_string(i), chip, 7.0f).clicked && e.kind < 0) e = {5, i};
  }
  return e;
}

Event draw(const Place& at, const Kind::Action& row, std::string_view id) {
  text(at.p, {at.x + 14.0f, at.top + kFirstLine}, kLeftMiddle, row.label, 14.0f, at.c.text);
  text(at.p, {at.x + 14.0f, at.top + kSecondLine}, kLeftMiddle, row.detail, 12.0f,
       row.detail_tint.value_or(at.c.secondary));
  const float w = text_width(row.button, 13.0f);
  const paint::Rect b{{at.right - 14.0f - (w + 24.0f), at.mid - 15.0f},
                      {at.right - 14.0f, at.mid + 15.0f}};
  const bool clicked = parts::button(b, std::string(id) + "-action", at.c);
  text(at.p, {b.min.x + 12.0f, at.mid}, kLeftMiddle, row.button, 13.0f,
       row.button_tint.value_or(at.c.text));
  if (clicked) return {6, 0};
  return {};
}

}  // namespace

float row_height(std::size_t kind_index) {
  return kind_index < kHeights.size() ? kHeights[kind_index] : 0.0f;
}

Row Row::value(std::string_view id, std::string_view label, std::string_view detail,
               std::string_view value) {
  return {std::string(id), Kind::Value{std::string(label), std::string(detail), std::string(value),
                                       std::nullopt, std::nullopt, false}};
}

Row Row::stepper(std::string_view id, std::string_view label, std::string_view detail,
                 std::string_view value) {
  return {std::string(id),
          Kind::Stepper{std::string(label), std::string(detail), std::string(value)}};
}

Row Row::tabs(std::string_view id, std::string_view label,
              const std::vector<std::string_view>& options, std::size_t selected) {
  return {std::string(id),
          Kind::Tabs{std::string(label), {options.begin(), options.end()}, selected}};
}

Row Row::chips(std::string_view id, std::string_view label,
               const std::vector<std::string_view>& options, const std::vector<bool>& on) {
  return {std::string(id), Kind::Chips{std::string(label), {options.begin(), options.end()}, on}};
}

Row Row::action(std::string_view id, std::string_view label, std::string_view detail,
                std::string_view button) {
  return {std::string(id), Kind::Action{std::string(label), std::string(detail),
                                        std::string(button), std::nullopt, std::nullopt}};
}

float Card::height() const {
  float h = 0.0f;
  for (const Row& r : rows) h += r.height();
  if (!rows.empty()) h += static_cast<float>(rows.size() - 1);
  return h;
}

CardResponse Card::show(const Colours& colours, ImVec2 at) const {
  ImDrawList* p = paint::painter();
  const float right = at.x + kWidth;
  CardResponse out;
  out.rect = {at, {right, at.y + height()}};
  paint::fill_rounded(p, out.rect, 12.0f, colours.card);
  const bool dotted = std::any_of(rows.begin(), rows.end(), [](const Row& r) {
    const auto* v = std::get_if<Kind::Value>(&r.kind.v);
    return v != nullptr && v->dot.has_value();
  });
  const float inset = dotted ? 36.0f : 14.0f;
  float top = at.y;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    if (i > 0) p->AddRectFilled({at.x + inset, top - 1.0f}, {right, top}, colours.track);
    const float h = row.height();
    const Place place{p, colours, at.x, top, right, top + h / 2.0f};
    ImGui::PushID(row.id.data(), row.id.data() + row.id.size());
    const Event e = std::visit(
        [&](const auto& k) -> Event {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, Kind::Value>) {
            return draw(place, k, dotted);
          } else if constexpr (std::is_same_v<K, Kind::Action>) {
            return draw(place, k, row.id);
          } else {
            return draw(place, k);
          }
        },
        row.kind.v);
    ImGui::PopID();
    if (out.kind < 0 && e.kind >= 0) {
      out.kind = e.kind;
      out.value = e.value;
      out.id = row.id;
    }
    top += h + 1.0f;
  }
  return out;
}

}  // namespace tessary_popover::card
