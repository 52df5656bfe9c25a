#include "links/opener.h"

#include <unistd.h>

#include <atomic>

#include "process/process.h"

namespace tessary_links::system {

namespace {

using ambervane_base::unexpected;

std::atomic<Opener*> installed_opener{nullptr};

Opener& xdg_open() {
  static XdgOpen* tool = new XdgOpen();  // looked for once, never destroyed
  return *tool;
}

}  // namespace

Opener& opener() {
  Opener* o = installed_opener.load(std::memory_order_acquire);
  return o != nullptr ? *o : xdg_open();
}

void set_opener(Opener* o) {
  installed_opener.store(o, std::memory_order_release);
}

XdgOpen::XdgOpen(std::string tool, std::chrono::milliseconds wait)
    : tool_(std::move(tool)),
      wait_(wait),
      available_(!tool_.empty() && tool_.front() == '/' && ::access(tool_.c_str(), X_OK) == 0) {}

Expected<void, Error> XdgOpen::open_url(const std::string& url) {
  if (!available_) return unexpected(Error::unsupported());
  // The tool takes no "--": an argument starting with "-" would be read as an option. The
  // checked URLs start with their scheme and file URLs with "file:", so this never happens
  // for them; anything else is refused here.
  if (url.empty() || url.front() == '-') return unexpected(Error::malformed());
  tessary_process::Command command{tool_, {url}};
  command.in = tessary_process::Stdio::Null;
  auto child = tessary_process::start(command);
  if (!child) return unexpected(Error::failed());
  auto done = child->wait_for(wait_);
  if (!done) return unexpected(Error::failed());
  if (!done->has_value()) return {};  // still busy: dropping the child reaps it later
  if (!(*done)->success()) return unexpected(Error::failed());
  return {};
}

}  // namespace tessary_links::system
