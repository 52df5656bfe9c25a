// Bringing the application to the front. The system's application object is seen through
// Front; here it raises and focuses the toolkit's window through a callback the GUI layer
// registers (none registered: nothing happens).
#pragma once

namespace tessary_mac::mac {

class Front {
 public:
  virtual ~Front() = default;
  // The object offers the plain activation call.
  virtual bool has_activate() const = 0;
  virtual void activate() = 0;
  virtual void activate_ignoring_other_apps(bool ignore) = 0;
};

// The running application seen through Front.
class Shared final : public Front {
 public:
  bool has_activate() const override { return true; }
  void activate() override;
  void activate_ignoring_other_apps(bool ignore) override;
};

// How the GUI layer raises and focuses its window (for example glfwShowWindow and
// glfwFocusWindow of its window, passed as context). Register and call on the main thread.
using Raise = void (*)(void* context);
void set_raise(Raise raise, void* context);

// On the main thread only (elsewhere nothing happens): the plain activation call when the object
// has it, else the one that ignores other applications, with true.
void activate();
void activate_with(Front& front);

bool on_main_thread();

}  // namespace tessary_mac::mac
