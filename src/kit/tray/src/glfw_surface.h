// Surface over a toolkit (GLFW) window. The window stays the toolkit's: this never destroys it.
#pragma once

#include <memory>

#include "tray/surface.h"

struct GLFWwindow;

namespace tessary_tray {

std::unique_ptr<Surface> glfw_surface(GLFWwindow* window);

}  // namespace tessary_tray
