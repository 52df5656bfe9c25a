// The decisions between the release manifest and the update thread: the update site, the verdict
// on a manifest answer, and the pending offer with its file form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "update/manifest.h"
#include "update/problem.h"
#include "update/text.h"

namespace tessary_update::check {

using manifest::Build;
using manifest::Manifest;
using manifest::Notes;

// The update site: a base URL, every URL of the self-update is formed from it.
class Site {
 public:
  // The text without white space around it and without trailing "/".
  static Site make(std::string_view text);
  // The site when the text is a usable base URL: "https://" or "http://" (exactly so), a
  // non-empty authority that does not begin with ":", and no white space, control character or
  // backslash anywhere. None otherwise.
  static std::optional<Site> configured(std::string_view text);

  const std::string& base() const { return base_; }
  // <base>/downloads/latest-<platform>.json
  std::string manifest_url(const Build& build) const;
  // <base>/downloads/<file>
  std::string download_url(std::string_view file) const;

  bool operator==(const Site&) const = default;

 private:
  explicit Site(std::string base) : base_(std::move(base)) {}
  std::string base_;
};

// What the server answered to the manifest request.
struct Reply {
  std::uint16_t status = 0;
  std::string body;
};

struct Newer {
  Manifest manifest;
  bool operator==(const Newer&) const = default;
};
struct Current {
  bool operator==(const Current&) const = default;
};
using Answer = std::variant<Newer, Current, problem::Problem>;

// The verdict of one check: no reply is Offline; 404 is Current; 200 with a valid manifest is
// Newer when its version is above `current`, else Current; anything else (another status, an
// invalid manifest, a current version text that does not parse) is Unreadable.
Answer answer(const std::optional<Reply>& reply, const Build& build, std::string_view current);

// One release an offer shows.
struct Release {
  std::string version;
  std::string released;
  Notes notes;
  bool operator==(const Release&) const = default;
};

struct Offer {
  Manifest manifest;
  std::vector<Release> changes;  // newest first

  // {"changes":[{"notes":..,"released":..,"version":..}],"manifest":{..}}
  ambervane_base::json::Value to_value() const;
  // The same as compact text, keys in ascending order.
  std::string to_text() const;
  // The offer in a value whose manifest is valid for the build again; none otherwise.
  static std::optional<Offer> from_value(const ambervane_base::json::Value& value,
                                         const Build& build);
  // The offer in a file's text (no byte-order mark, one JSON value); none otherwise.
  static std::optional<Offer> from_text(std::string_view text, const Build& build);

  // Per release in order: its version text and its notes in `language`, else in the other
  // language; releases without any notes are left out.
  std::vector<std::pair<std::string, std::vector<std::string>>> changelog(
      text::Language language) const;

  bool operator==(const Offer&) const = default;
};

// The releases an offer of this manifest shows: exactly the offered one.
std::vector<Release> changes(const Manifest& manifest);

}  // namespace tessary_update::check
