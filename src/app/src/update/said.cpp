/*
 * Maps each update problem kind to the one English sentence the update window shows; only ReadOnly
 * adds data to it, the folder that could not be written.
 */
#include "app/update/said.h"

namespace ambervane::update {

std::string said(const tessary_update::problem::Problem& problem) {
  using Kind = tessary_update::problem::Problem::Kind;
  switch (problem.kind) {
    case Kind::Offline:
      return "Can't reach the update server.";
    case Kind::Unreadable:
      return "The update server answered something unexpected.";
    case Kind::Missing:
      return "The update file is not on the server.";
    case Kind::Interrupted:
      return "The download was interrupted.";
    case Kind::Damaged:
      return "The downloaded file does not match the update.";
    case Kind::Disk:
      return "Can't write the update to the disk.";
    case Kind::Unpacked:
      return "The downloaded disk image does not open.";
    case Kind::Signature:
      return "The new version is not signed by its developer.";
    case Kind::NotBundle:
    case Kind::Unsigned:
      return "This copy of Ambervane can't replace itself.";
    case Kind::Translocated:
      return "Move Ambervane to Applications, then update.";
    case Kind::ReadOnly:
      // The path is inserted as it is, so a long folder path makes a long sentence.
      return "Ambervane can't replace itself in " + problem.folder.string() + ".";
  }
  // Reached only for a kind outside the listed enumerators; it falls back to the Offline sentence.
  return "Can't reach the update server.";
}

}  // namespace ambervane::update
