// The GUI toolkit's link hook: every request of a window to open a URL (a clicked hyperlink)
// goes through the same test as `open`. The toolkit layer keeps a PluginList per window, collects
// the frame's platform output (copy-text and open-URL commands) and hands it to the plug-ins at
// the end of the frame; a layer without such a list calls open_clicked directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessary_links {

struct OutputCommand {
  enum class Kind : std::uint8_t { CopyText, OpenUrl };
  Kind kind = Kind::CopyText;
  std::string text;  // the text to copy, or the URL to open
  bool operator==(const OutputCommand&) const = default;
};

// What a window asks of the platform at the end of one frame, in order.
struct PlatformOutput {
  std::vector<OutputCommand> commands;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view debug_name() const = 0;
  virtual void setup() {}
  virtual void input_hook() {}
  virtual void output_hook(PlatformOutput& /*output*/) {}
  virtual void on_end_pass() {}
};

// The plug-ins of one GUI context, run in the order they were added.
class PluginList {
 public:
  void add(std::unique_ptr<Plugin> plugin);
  template <class T>
  bool holds() const {
    for (const auto& p : plugins_) {
      if (dynamic_cast<const T*>(p.get()) != nullptr) return true;
    }
    return false;
  }
  // Called by the toolkit layer at the end of each frame.
  void run_output_hooks(PlatformOutput& output);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

// Removes every open-URL command from the frame's output and opens its URL through `open`
// (a refused address is simply not opened); the other commands stay in their order.
class Links final : public Plugin {
 public:
  std::string_view debug_name() const override { return "tessary-links"; }
  void output_hook(PlatformOutput& output) override;
};

// Adds a Links plug-in unless the context already holds one.
void install(PluginList& context);
bool installed(const PluginList& context);

// One clicked link: checked and opened; a refusal is dropped silently.
void open_clicked(std::string_view url);

}  // namespace tessary_links
