#include "ui/focus.h"

#include <imgui_internal.h>

namespace tessary_ui::focus {

namespace {

// Marks this module's hooks among a context's hooks.
constexpr ImGuiID kOwner = 0x7466'6f63;  // "tfoc"

// One item that takes part in Tab and Shift+Tab.
struct Stop {
  ImGuiID id = 0;
  ImGuiWindow* window = nullptr;
  ImRect rect;
};

// What Tab or Shift+Tab does in the current frame.
struct Step {
  int direction = 0;  // +1 Tab, -1 Shift+Tab, 0 neither this frame
  ImGuiID from = 0;   // the item the focus leaves (0: none was shown)
  bool passed = false;
  bool done = false;
  Stop first;
  Stop previous;
};

bool down(const ImGuiIO& io, ImGuiKey key) {
  const int index = io.KeyMap[key];
  return index >= 0 && index < IM_ARRAYSIZE(io.KeysDown) && io.KeysDown[index];
}

bool pressed(const ImGuiIO& io, ImGuiKey key) {
  const int index = io.KeyMap[key];
  return index >= 0 && index < IM_ARRAYSIZE(io.KeysDown) && ImGui::IsKeyPressed(index, true);
}

Step* state_of(const ImGuiContext* context) {
  if (context == nullptr) return nullptr;
  for (const ImGuiContextHook& hook : context->Hooks) {
    if (hook.Owner == kOwner && hook.Type == ImGuiContextHookType_Shutdown) {
      return static_cast<Step*>(hook.UserData);
    }
  }
  return nullptr;
}

// Gives `stop` the keyboard focus and shows its mark.
void move_to(ImGuiContext& g, const Stop& stop) {
  if (stop.id == 0 || stop.window == nullptr) return;
  ImGui::SetFocusID(stop.id, stop.window);
  // The arrow keys measure from the focused item's rectangle.
  const ImVec2 origin = stop.window->Pos;
  stop.window->NavRectRel[g.NavLayer] =
      ImRect(stop.rect.Min.x - origin.x, stop.rect.Min.y - origin.y, stop.rect.Max.x - origin.x,
             stop.rect.Max.y - origin.y);
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = true;
  g.NavInputSource = ImGuiInputSource_Keyboard;
}

// Before the toolkit reads this frame's input: Return activates like Space.
void before_frame(ImGuiContext* context, ImGuiContextHook*) {
  ImGuiIO& io = context->IO;
  if (down(io, ImGuiKey_Enter) || down(io, ImGuiKey_KeyPadEnter)) {
    io.NavInputs[ImGuiNavInput_Activate] = 1.0f;
  }
}

// After the toolkit read it: whether this frame steps with Tab.
void frame_started(ImGuiContext* context, ImGuiContextHook* hook) {
  Step& step = *static_cast<Step*>(hook->UserData);
  ImGuiContext& g = *context;
  step = {};
  if (!pressed(g.IO, ImGuiKey_Tab) || g.IO.KeyCtrl || g.IO.KeyAlt || g.ActiveId != 0) return;
  step.direction = g.IO.KeyShift ? -1 : +1;
  step.from = g.NavDisableHighlight ? 0 : g.NavId;
}

// At the end of the frame: a step that did not find its item wraps round.
void frame_ending(ImGuiContext* context, ImGuiContextHook* hook) {
  Step& step = *static_cast<Step*>(hook->UserData);
  if (step.direction == 0 || step.done) return;
  // Forward past the last item (or from none) to the first; backward before the first (or from
  // none) to the last, which is the previous one once every item was seen.
  move_to(*context, step.direction > 0 ? step.first : step.previous);
  step.done = true;
}

void shut_down(ImGuiContext*, ImGuiContextHook* hook) {
  delete static_cast<Step*>(hook->UserData);
  hook->UserData = nullptr;
}

void add_hook(ImGuiContext* context, ImGuiContextHookType type, ImGuiContextHookCallback callback,
              Step* state) {
  ImGuiContextHook hook;
  hook.Type = type;
  hook.Owner = kOwner;
  hook.Callback = callback;
  hook.UserData = state;
  ImGui::AddContextHook(context, &hook);
}

}  // namespace

void enable(ImGuiContext* context) {
  if (context == nullptr || state_of(context) != nullptr) return;
  context->IO.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  auto* state = new Step();
  add_hook(context, ImGuiContextHookType_NewFramePre, before_frame, state);
  add_hook(context, ImGuiContextHookType_NewFramePost, frame_started, state);
  add_hook(context, ImGuiContextHookType_EndFramePre, frame_ending, state);
  add_hook(context, ImGuiContextHookType_Shutdown, shut_down, state);
}

bool enabled() {
  return state_of(ImGui::GetCurrentContext()) != nullptr;
}

void item(ImGuiID id, ImVec2 min, ImVec2 max, float radius) {
  ImGuiContext* context = ImGui::GetCurrentContext();
  Step* state = state_of(context);
  if (state == nullptr || id == 0) return;
  ImGuiContext& g = *context;
  const Stop here{id, g.CurrentWindow, ImRect(min, max)};
  Step& step = *state;
  if (step.direction != 0 && !step.done) {
    if (step.direction > 0) {
      if (step.first.id == 0) step.first = here;
      if (step.passed) {
        move_to(g, here);
        step.done = true;
      } else if (id == step.from) {
        step.passed = true;
      }
    } else {
      if (id == step.from && step.previous.id != 0) {
        move_to(g, step.previous);
        step.done = true;
      }
      step.previous = here;
    }
  }
  if (marked(id)) {
    // On top of whatever the window paints after the item, within the window's clip.
    ImDrawList* painter = ImGui::GetForegroundDrawList();
    const ImRect clip = g.CurrentWindow ? g.CurrentWindow->ClipRect : ImRect(min, max);
    painter->PushClipRect(clip.Min, clip.Max, false);
    // A 2-point ring from half a point to two and a half points outside the item.
    painter->AddRect({min.x - 2.0f, min.y - 2.0f}, {max.x + 2.0f, max.y + 2.0f},
                     ImGui::GetColorU32(ImGuiCol_NavHighlight),
                     radius > 0.0f ? radius + 2.0f : 0.0f, ImDrawFlags_None, 2.0f);
    painter->PopClipRect();
  }
}

bool marked(ImGuiID id) {
  const ImGuiContext* context = ImGui::GetCurrentContext();
  if (context == nullptr || id == 0 || state_of(context) == nullptr) return false;
  const ImGuiContext& g = *context;
  return g.NavId == id && !g.NavDisableHighlight && g.NavWindow != nullptr &&
         g.NavWindow == g.CurrentWindow;
}

}  // namespace tessary_ui::focus
