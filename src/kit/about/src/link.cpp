/*
 * Lays out two kinds of text items at the toolkit's cursor: a plain text and a hyperlink. Both
 * reserve their box through place, then paint the text in the given family. The hyperlink also
 * registers for keyboard focus. On a click it queues an open-URL command in the frame output
 * rather than opening anything itself.
 */
#include "about/link.h"

#include <imgui_internal.h>

#include <string>

#include "links/plugin.h"
#include "ui/focus.h"
#include "ui/fonts.h"

namespace tessary_about {

namespace {

ImRect place(ImVec2 size, ImGuiID id) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImRect bb(at, ImVec2(at.x + size.x, at.y + size.y));
  ImGui::ItemSize(size);
  ImGui::ItemAdd(bb, id);
  return bb;
}

}  // namespace

void text_item(std::string_view family, std::string_view text, float size, ImU32 colour) {
  const ImVec2 s = tessary_ui::text_size(family, text, size);
  const ImRect bb = place(s, 0);
  tessary_ui::paint_text(ImGui::GetWindowDrawList(), family, bb.Min, {}, text, size, colour);
}

bool hyperlink(tessary_links::PlatformOutput& output, std::string_view family,
               std::string_view text, std::string_view url, float size, ImU32 colour) {
  const ImVec2 s = tessary_ui::text_size(family, text, size);
  // The ID hashes the visible text, so two links with the same text in one window share an ID.
  const ImGuiID id = ImGui::GetID(text.data(), text.data() + text.size());
  const ImRect bb = place(s, id);
  tessary_ui::focus::item(id, bb.Min, bb.Max, 2.0f);
  bool hovered = false, held = false;
  const bool clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held);
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  tessary_ui::paint_text(ImGui::GetWindowDrawList(), family, bb.Min, {}, text, size, colour);
  if (clicked) {
    output.commands.push_back({tessary_links::OutputCommand::Kind::OpenUrl, std::string(url)});
  }
  return clicked;
}

}  // namespace tessary_about
