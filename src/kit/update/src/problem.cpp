/*
 * Gives each problem kind its fixed debug name and builds a problem's debug text, which adds the
 * quoted folder for ReadOnly only.
 */
#include "update/problem.h"

#include "base/text.h"

namespace tessary_update::problem {

std::string_view name(Problem::Kind kind) {
  // Each Kind has a case; the return after the switch serves only a value cast from outside the
  // enum.
  switch (kind) {
    case Problem::Kind::Offline:
      return "Offline";
    case Problem::Kind::Unreadable:
      return "Unreadable";
    case Problem::Kind::Missing:
      return "Missing";
    case Problem::Kind::Interrupted:
      return "Interrupted";
    case Problem::Kind::Damaged:
      return "Damaged";
    case Problem::Kind::Disk:
      return "Disk";
    case Problem::Kind::Unpacked:
      return "Unpacked";
    case Problem::Kind::Signature:
      return "Signature";
    case Problem::Kind::NotBundle:
      return "NotBundle";
    case Problem::Kind::Translocated:
      return "Translocated";
    case Problem::Kind::ReadOnly:
      return "ReadOnly";
    case Problem::Kind::Unsigned:
      return "Unsigned";
  }
  return "Offline";
}

std::string debug(const Problem& problem) {
  std::string out(name(problem.kind));
  // Only ReadOnly carries a folder, so every other kind prints its bare name, for example
  // "Damaged".
  if (problem.kind == Problem::Kind::ReadOnly) {
    out += "(" + ambervane_base::text::quoted(problem.folder.native()) + ")";
  }
  return out;
}

}  // namespace tessary_update::problem
