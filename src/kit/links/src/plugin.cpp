/*
 * Routes every URL a window asks to open through open. PluginList owns the plug-ins and runs their
 * output hooks in the order they were added. Links takes the open-URL commands out of a frame's
 * output and opens them, as open_clicked does for a single click.
 */
#include "links/plugin.h"

#include "links/links.h"

namespace tessary_links {

void PluginList::add(std::unique_ptr<Plugin> plugin) {
  // A null plug-in is ignored, and setup runs once before the plug-in joins the list.
  if (!plugin) return;
  plugin->setup();
  plugins_.push_back(std::move(plugin));
}

void PluginList::run_output_hooks(PlatformOutput& output) {
  for (auto& p : plugins_) p->output_hook(output);
}

void Links::output_hook(PlatformOutput& output) {
  auto& commands = output.commands;
  std::vector<OutputCommand> kept;
  kept.reserve(commands.size());
  for (auto& c : commands) {
    if (c.kind == OutputCommand::Kind::OpenUrl) {
      (void)open(c.text);
    } else {
      kept.push_back(std::move(c));
    }
  }
  commands = std::move(kept);
}

void install(PluginList& context) {
  if (!installed(context)) context.add(std::make_unique<Links>());
}

bool installed(const PluginList& context) {
  return context.holds<Links>();
}

void open_clicked(std::string_view url) {
  (void)open(url);
}

}  // namespace tessary_links
