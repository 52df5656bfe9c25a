// Recording stand-ins for the status item and the overlay window.
#pragma once

#include <string>
#include <vector>

#include "tray/status_item.h"
#include "tray/surface.h"

namespace tessary_tray::testing {

// Names of surface calls in the order they happened; surfaces hold it by reference, so it must
// outlive them.
struct Log {
  std::vector<std::string> calls;
};

class FakeStatusItem final : public StatusItem {
 public:
  explicit FakeStatusItem(std::optional<geometry::Rect> frame,
                          std::optional<geometry::Rect> visible)
      : frame_(frame), visible_(visible) {}
  std::optional<geometry::Rect> frame() const override { return frame_; }
  std::optional<geometry::Rect> visible_frame() const override { return visible_; }
  // Keeps each image's byte size; any non-empty input counts as accepted, and nothing is decoded.
  bool set_image(std::span<const std::uint8_t> png) override {
    images.push_back(png.size());
    return !png.empty();
  }
  void on_click(std::function<void()> handler) override { click = std::move(handler); }

  // The handler from on_click(); a test calls it to stand for a press.
  std::function<void()> click;
  std::vector<std::size_t> images;

 private:
  std::optional<geometry::Rect> frame_;
  std::optional<geometry::Rect> visible_;
};

// Starts visible with alpha 1, so make_overlay()'s switch to hidden and alpha 0 can be seen.
class FakeSurface final : public Surface {
 public:
  FakeSurface(Log& log, geometry::Rect frame) : log_(log), frame_(frame) {}
  void make_overlay() override {
    log_.calls.push_back("make_overlay");
    visible_ = false;
    alpha = 0.0;
  }
  bool visible() const override { return visible_; }
  geometry::Rect frame() const override { return frame_; }
  // Moves without changing the size.
  void set_origin(geometry::Point o) override {
    frame_.x = o.x;
    frame_.y = o.y;
    log_.calls.push_back("set_origin");
  }
  void set_frame(const geometry::Rect& f) override {
    frame_ = f;
    log_.calls.push_back("set_frame");
  }
  void set_alpha(double a) override {
    alpha = a;
    log_.calls.push_back("set_alpha");
  }
  // Becomes visible; alpha is left as it was set.
  void front_and_key() override {
    visible_ = true;
    log_.calls.push_back("front_and_key");
  }
  void order_out() override {
    visible_ = false;
    log_.calls.push_back("order_out");
  }
  // Stored for a test to call as a focus loss; this call is not logged.
  void on_focus_lost(std::function<void()> handler) override { focus_lost = std::move(handler); }

  double alpha = 1.0;
  std::function<void()> focus_lost;

 private:
  Log& log_;
  geometry::Rect frame_;
  bool visible_ = true;
};

}  // namespace tessary_tray::testing
