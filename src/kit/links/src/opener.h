// The system's opener of URLs behind a small interface: here `xdg-open`, started with an
// argument array and never through a shell. Tests install a recording fake.
#pragma once

#include <chrono>
#include <string>

#include "links/links.h"

namespace tessary_links::system {

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens a URL that passed the checks (a web, mail or file URL). Success, Failed when the
  // system refused it, Unsupported without an opener.
  virtual Expected<void, Error> open_url(const std::string& url) = 0;
};

// The opener in use: the one installed with set_opener, else the process's XdgOpen.
Opener& opener();
// Installs an opener (not owned; it must outlive its use); nullptr goes back to XdgOpen.
void set_opener(Opener* opener);

// Opens through `xdg-open`, looked for once at the given absolute path. Its exit status decides:
// 0 is success, anything else Failed. A tool that is still running after `wait` (some desktops
// keep it until the browser quits) counts as success and is reaped in the background.
class XdgOpen final : public Opener {
 public:
  static constexpr const char* kTool = "/usr/bin/xdg-open";
  explicit XdgOpen(std::string tool = kTool,
                   std::chrono::milliseconds wait = std::chrono::milliseconds(2000));
  Expected<void, Error> open_url(const std::string& url) override;
  bool available() const { return available_; }

 private:
  std::string tool_;
  std::chrono::milliseconds wait_;
  bool available_;
};

}  // namespace tessary_links::system
