// The one failure value of the self-update: the check, the download, its verification and the
// installation each end in one of these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace tessary_update::problem {

struct Problem {
  // In this order (the user texts and the debug names follow it).
  enum class Kind : std::uint8_t {
    Offline,       // no answer came from the update server
    Unreadable,    // the server answered something unusable
    Missing,       // the update file is not on the server
    Interrupted,   // the download stopped before the whole file arrived
    Damaged,       // the file is larger than announced or its digest differs
    Disk,          // writing the download failed
    Unpacked,      // the disk image did not open or unpack
    Signature,     // the new application's signature or team check failed
    NotBundle,     // the running program is not inside an application bundle
    Translocated,  // the running bundle lies under the system's translocation path
    ReadOnly,      // the bundle or its folder is not writable: `folder`
    Unsigned,      // the running copy carries no team identifier
  };

  Kind kind = Kind::Offline;
  // The folder that is not writable (ReadOnly only; empty otherwise).
  std::filesystem::path folder{};

  static Problem read_only(std::filesystem::path folder) {
    return Problem{Kind::ReadOnly, std::move(folder)};
  }

  bool operator==(const Problem&) const = default;
};

// "Offline", ..., and for ReadOnly its name with the quoted folder: ReadOnly("/Applications").
std::string_view name(Problem::Kind kind);
std::string debug(const Problem& problem);

}  // namespace tessary_update::problem
