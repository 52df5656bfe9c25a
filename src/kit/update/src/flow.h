// The update window's model: which step the window is in, what a clicked button means in that
// step, and what a finished download means. Every transition returns the effect the window then
// carries out; nothing here does input or output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "update/check.h"
#include "update/problem.h"
#include "update/version.h"

namespace tessary_update::flow {

using Path = std::filesystem::path;
using problem::Problem;

// The steps of the window.
struct Offered {
  bool operator==(const Offered&) const = default;
};
struct Downloading {
  double fraction = 0.0;  // 0 to 1, from the byte counter
  bool operator==(const Downloading&) const = default;
};
struct Installing {
  bool operator==(const Installing&) const = default;
};
// The file is on disk but this copy cannot install it by itself.
struct Downloaded {
  Path download;
  Problem problem;
  bool operator==(const Downloaded&) const = default;
};
struct Failed {
  Problem problem;
  bool operator==(const Failed&) const = default;
};
using Step = std::variant<Offered, Downloading, Installing, Downloaded, Failed>;

// The button that was clicked.
enum class Action : std::uint8_t {
  Start,          // "Update and restart"
  Cancel,         // "Cancel"
  Dismiss,        // "Later", "Close"
  Skip,           // "Skip this version"
  OpenDownload,   // "Open the download"
  OpenInBrowser,  // "Download in the browser"
};

namespace effect {
struct Nothing {
  bool operator==(const Nothing&) const = default;
};
struct StartDownload {
  bool operator==(const StartDownload&) const = default;
};
struct Cancel {
  bool operator==(const Cancel&) const = default;
};
struct Install {
  Path path;  // the verified download
  bool operator==(const Install&) const = default;
};
struct OpenUrl {
  std::string url;
  bool operator==(const OpenUrl&) const = default;
};
struct OpenPath {
  Path path;  // the download
  bool operator==(const OpenPath&) const = default;
};
struct Skip {
  version::Version version;
  bool operator==(const Skip& o) const {
    return version == o.version && version.pre == o.version.pre;
  }
};
struct Close {
  bool operator==(const Close&) const = default;
};
}  // namespace effect
using Effect = std::variant<effect::Nothing, effect::StartDownload, effect::Cancel, effect::Install,
                            effect::OpenUrl, effect::OpenPath, effect::Skip, effect::Close>;

// What a finished download produced.
namespace prepared {
// Verified and unpacked: ready to install.
struct Install {
  Path path;
  bool operator==(const Install&) const = default;
};
// Verified, but this copy cannot replace itself.
struct Manual {
  Path download;
  Problem problem;
  bool operator==(const Manual&) const = default;
};
}  // namespace prepared
using Prepared = std::variant<prepared::Install, prepared::Manual>;

// A download's outcome: prepared, or the problem that stopped it.
using Outcome = std::variant<Prepared, Problem>;

struct Flow {
  check::Offer offer;
  std::string url;  // the release file on the site; the browser fallback opens it
  Step state = Offered{};

  // What the button means in the current step; a pair the window does not offer is Nothing.
  // Dismiss is the window's own (it closes) and is Nothing here.
  Effect act(Action action);
  // A finished download, only while downloading; in any other step it is dropped.
  Effect finished(Outcome outcome);

  // The offered version; 0.0.0 when the manifest's text does not parse.
  version::Version offered() const;
};

}  // namespace tessary_update::flow
