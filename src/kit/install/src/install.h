// Installing a verified release: deciding whether the running copy can replace itself,
// unpacking the new application from its disk image, checking its signature and team, and
// starting the swap script that replaces the bundle once the application has quit.
//
// All system work goes through the tools named in `Tools` (the disk-image tool, the copier, the
// signature tool, the opener and the shell); tests point them at small fakes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/expected.h"
#include "process/process.h"
#include "update/problem.h"

namespace tessary_install {

using Path = std::filesystem::path;
using tessary_update::problem::Problem;

// Absolute paths of the system tools the installer runs.
struct Tools {
  std::string hdiutil = "/usr/bin/hdiutil";
  std::string ditto = "/usr/bin/ditto";
  std::string codesign = "/usr/bin/codesign";
  std::string opener = "/usr/bin/open";
  std::string sh = "/bin/sh";
};

// What a finished, verified download can become.
struct Ready {
  Path download;  // the disk image
  Path app;       // the unpacked new application
  Path bundle;    // the running bundle
  bool operator==(const Ready&) const = default;
};
// The image is good, but this copy cannot replace itself.
struct Manual {
  Path download;
  Problem problem;
  bool operator==(const Manual&) const = default;
};
using Prepared = std::variant<Ready, Manual>;

// What the swap launch gets.
struct Staged {
  Path download;
  std::optional<Path> app;
  std::optional<Path> bundle;
};

// An input or output failure of the launch.
struct Error {
  int code = 0;         // errno, 0 when there is none
  std::string message;  // for example "nothing unpacked"
  std::string text() const;
  bool operator==(const Error&) const = default;
};

// The running copy's bundle, found from this executable's canonical path.
ambervane_base::Expected<Prepared, Problem> prepare(const Path& download, const Path& dir,
                                                    const Tools& tools = Tools());
// The same for a given running bundle (none: not run from a bundle).
ambervane_base::Expected<Prepared, Problem> prepare_for(const Path& download, const Path& dir,
                                                        const std::optional<Path>& bundle,
                                                        const Tools& tools = Tools());

std::optional<Path> running_bundle();
// The bundle that holds an executable at <bundle>.app/Contents/MacOS/<name>, or none.
std::optional<Path> bundle_of(const Path& executable);

// The signing team named in the signature tool's description output, or none.
std::optional<std::string> team_in(std::string_view text);

// Writes swap.sh into `dir` and starts it detached, in a session and process group of its own.
ambervane_base::Expected<void, Error> launch(const Staged& staged, const Path& dir,
                                             const Tools& tools = Tools());

// The command that runs the swap script: the shell with the script and its five arguments, every
// standard stream on the null device.
tessary_process::Command swap_command(const Path& script, pid_t pid, const Path& app,
                                      const Path& bundle, std::string_view opener, const Path& dir,
                                      const Tools& tools = Tools());

// The swap script's text. It holds no path: every value reaches it as an argument.
std::string_view swap_script();

namespace macos {

// Why the bundle cannot be replaced in place, or none.
std::optional<Problem> not_replaceable(const Path& bundle);
// The team identifier the bundle is signed by, or none (also when the tool cannot start).
std::optional<std::string> team(const Path& path, const Tools& tools = Tools());
// Attaches the image at `dir`/mount, copies the first application on it into `dir`/new and
// detaches the image again; gives the copy's path.
ambervane_base::Expected<Path, Problem> unpack(const Path& download, const Path& dir,
                                               const Tools& tools = Tools());
// Signature problem unless the application's signature holds and its team is `team`.
std::optional<Problem> check_new(const Path& app, std::string_view team,
                                 const Tools& tools = Tools());

}  // namespace macos

}  // namespace tessary_install
