/*
 * Turns the reply to a manifest fetch into an Answer: Offline, Current, Newer with the manifest,
 * or an Unreadable problem. It also builds the site's URLs. An Offer pairs a manifest with a list
 * of Releases and round-trips through JSON. The writer emits each release as an object. The reader
 * also accepts a positional three-element array.
 */
#include "update/check.h"

#include "base/text.h"
#include "update/version.h"

namespace tessary_update::check {

namespace json = ambervane_base::json;

namespace {

// Covers the C0 range, DEL, and the C1 range 0x80–0x9F. For example, U+0085 counts as a control.
bool is_control(char32_t cp) {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

// Returns null when the key is absent, so callers can tell a missing member from a present one of
// the wrong type.
const json::Value* member(const json::Value& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A list of texts: absent gives the empty list, anything but an array of strings gives none.
std::optional<std::vector<std::string>> lines_of(const json::Value* v) {
  if (v == nullptr) return std::vector<std::string>{};
  if (!v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Only the en and uk members are read, and other keys are ignored. Either list being anything
// other than an array of strings rejects the whole notes value.
std::optional<Notes> notes_of(const json::Value* v) {
  if (v == nullptr) return Notes{};
  if (!v->is_object()) return std::nullopt;
  auto en = lines_of(member(*v, "en"));
  auto uk = lines_of(member(*v, "uk"));
  if (!en || !uk) return std::nullopt;
  return Notes{std::move(*en), std::move(*uk)};
}

// Accepts {"version":…, "released":…, "notes":…} or [version, released, notes]. Version must be a
// string. A missing released gives an empty string, and missing notes give empty Notes.
std::optional<Release> release_of(const json::Value& v) {
  const json::Value* version = nullptr;
  const json::Value* released = nullptr;
  const json::Value* notes = nullptr;
  if (v.is_object()) {
    version = member(v, "version");
    released = member(v, "released");
    notes = member(v, "notes");
  } else if (v.is_array() && v.size() == 3) {
    version = &v[0];
    released = &v[1];
    notes = &v[2];
  } else {
    return std::nullopt;
  }
  if (version == nullptr || !version->is_string()) return std::nullopt;
  if (released != nullptr && !released->is_string()) return std::nullopt;
  auto read_notes = notes_of(notes);
  if (!read_notes) return std::nullopt;
  return Release{version->get<std::string>(),
                 released == nullptr ? std::string() : released->get<std::string>(),
                 std::move(*read_notes)};
}

// Keys are written in the order notes, released, version, which is also the order release_of can
// read back by name.
void write_release(json::Writer& w, const Release& r) {
  w.begin_object().key("notes");
  manifest::write_notes(w, r.notes);
  w.key("released").string(r.released).key("version").string(r.version).end_object();
}

}  // namespace

Site Site::make(std::string_view text) {
  std::string_view s = ambervane_base::text::trim(text);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return Site(std::string(s));
}

// Rejects any text that lacks an http or https scheme or has an empty host part. It also rejects
// anything, anywhere in the text, that is not valid UTF-8, white space, a control character or a
// backslash.
std::optional<Site> Site::configured(std::string_view text) {
  Site site = make(text);
  const std::string_view s = site.base_;
  std::string_view rest;
  if (s.starts_with("https://")) {
    rest = s.substr(8);
  } else if (s.starts_with("http://")) {
    rest = s.substr(7);
  } else {
    return std::nullopt;
  }
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.front() == ':') return std::nullopt;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t len = 0;
    if (!ambervane_base::text::decode_utf8(s, i, cp, len)) {
      // Not UTF-8 is not a URL either.
      return std::nullopt;
    }
    if (ambervane_base::text::is_white_space(cp) || is_control(cp) || cp == '\\') {
      return std::nullopt;
    }
    i += len;
  }
  return site;
}

std::string Site::manifest_url(const Build& build) const {
  return base_ + "/downloads/latest-" + build.platform + ".json";
}

std::string Site::download_url(std::string_view file) const {
  return base_ + "/downloads/" + std::string(file);
}

// A 404 means nothing is published, so the answer is Current. Any other non-200 status, an
// unreadable manifest, or an unparsable running version gives Unreadable. Newer needs the offered
// version to be strictly greater, so an equal or older one is Current.
Answer answer(const std::optional<Reply>& reply, const Build& build, std::string_view current) {
  using problem::Problem;
  if (!reply) return Problem{Problem::Kind::Offline};
  if (reply->status == 404) return Current{};
  if (reply->status != 200) return Problem{Problem::Kind::Unreadable};
  auto read = Manifest::read(reply->body, build);
  if (!read) return Problem{Problem::Kind::Unreadable};
  const auto running = version::Version::parse(current);
  if (!running) return Problem{Problem::Kind::Unreadable};
  // An offered version that does not parse is compared as a default-constructed Version rather
  // than being refused.
  const version::Version offered =
      version::Version::parse(read->version).value_or(version::Version{});
  if (offered > *running) return Newer{std::move(read).value()};
  return Current{};
}

// Builds a single-entry change list from the manifest itself, using its cleaned notes.
std::vector<Release> changes(const Manifest& manifest) {
  return {Release{manifest.version, manifest.released, manifest.notes.cleaned()}};
}

// Produces the same shape that to_text writes: "changes" as a list of release objects, and
// "manifest" as the manifest's own value.
json::Value Offer::to_value() const {
  json::Value list = json::Value::array();
  for (const auto& r : changes) {
    json::Value item = json::Value::object();
    item["notes"] = manifest::notes_value(r.notes);
    item["released"] = r.released;
    item["version"] = r.version;
    list.push_back(std::move(item));
  }
  json::Value out = json::Value::object();
  out["changes"] = std::move(list);
  out["manifest"] = manifest.to_value();
  return out;
}

std::string Offer::to_text() const {
  json::Writer w;
  w.begin_object().key("changes").begin_array();
  for (const auto& r : changes) write_release(w, r);
  w.end_array().key("manifest").value(manifest.to_value()).end_object();
  return w.take();
}

// The embedded manifest is dumped and re-read through Manifest::read, so it passes the same checks
// as a fetched one. A single bad change entry rejects the whole offer.
std::optional<Offer> Offer::from_value(const json::Value& value, const Build& build) {
  if (!value.is_object()) return std::nullopt;
  const json::Value* m = member(value, "manifest");
  if (m == nullptr) return std::nullopt;
  auto read = Manifest::read(json::dump_compact(*m), build);
  if (!read) return std::nullopt;
  const json::Value* list = member(value, "changes");
  if (list == nullptr || !list->is_array()) return std::nullopt;
  Offer offer{std::move(read).value(), {}};
  offer.changes.reserve(list->size());
  for (const auto& item : *list) {
    auto release = release_of(item);
    if (!release) return std::nullopt;
    offer.changes.push_back(std::move(*release));
  }
  return offer;
}

std::optional<Offer> Offer::from_text(std::string_view text, const Build& build) {
  const auto value = manifest::parse_exact(text);
  if (!value) return std::nullopt;
  return from_value(*value, build);
}

// Each release contributes the requested language's lines, falling back to the other language's
// lines. A release with neither is left out. For example, asking for English from a release with
// only uk lines yields those uk lines.
std::vector<std::pair<std::string, std::vector<std::string>>> Offer::changelog(
    text::Language language) const {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& r : changes) {
    const bool en = language == text::Language::English;
    const auto& chosen = en ? r.notes.en : r.notes.uk;
    const auto& other = en ? r.notes.uk : r.notes.en;
    if (!chosen.empty()) {
      out.emplace_back(r.version, chosen);
    } else if (!other.empty()) {
      out.emplace_back(r.version, other);
    }
  }
  return out;
}

}  // namespace tessary_update::check
