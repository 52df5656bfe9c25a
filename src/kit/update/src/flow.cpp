/*
 * Turns button clicks and finished downloads into step changes of the update window, each
 * returning the one effect the window then carries out. act moves Offered to Downloading and, on
 * Cancel, back again; finished moves Downloading on to Installing, Downloaded or Failed.
 */
#include "update/flow.h"

#include <type_traits>
#include <utility>

namespace tessary_update::flow {

version::Version Flow::offered() const {
  // A version text that does not parse gives the default-constructed version rather than a
  // failure.
  return version::Version::parse(offer.manifest.version).value_or(version::Version{});
}

Effect Flow::act(Action action) {
  switch (action) {
    case Action::Start:
      if (!std::holds_alternative<Offered>(state)) break;
      state = Downloading{0.0};
      return effect::StartDownload{};
    case Action::Cancel:
      if (!std::holds_alternative<Downloading>(state)) break;
      state = Offered{};
      return effect::Cancel{};
    case Action::Skip:
      if (!std::holds_alternative<Offered>(state)) break;
      // Skipping leaves the step at Offered; only the returned effect carries the version.
      return effect::Skip{offered()};
    case Action::OpenDownload:
      if (const auto* d = std::get_if<Downloaded>(&state)) return effect::OpenPath{d->download};
      break;
    case Action::OpenInBrowser:
      if (std::holds_alternative<Failed>(state)) return effect::OpenUrl{url};
      break;
    case Action::Dismiss:
      break;
  }
  return effect::Nothing{};
}

Effect Flow::finished(Outcome outcome) {
  // A result that arrives after Cancel has returned the step to Offered is dropped here.
  if (!std::holds_alternative<Downloading>(state)) return effect::Nothing{};
  if (auto* problem = std::get_if<Problem>(&outcome)) {
    state = Failed{std::move(*problem)};
    return effect::Nothing{};
  }
  // The outcome is not a Problem here, so it holds a Prepared and this get cannot throw.
  auto& prepared = std::get<Prepared>(outcome);
  if (auto* install = std::get_if<prepared::Install>(&prepared)) {
    state = Installing{};
    return effect::Install{std::move(install->path)};
  }
  auto& manual = std::get<prepared::Manual>(prepared);
  state = Downloaded{std::move(manual.download), std::move(manual.problem)};
  return effect::Nothing{};
}

}  // namespace tessary_update::flow
