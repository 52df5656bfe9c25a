/*
 * Fetches one release file for the update window on a thread of its own. start spawns run, which
 * takes a process-wide mutex; download then empties and remakes the update folder, streams the
 * file while storing progress in the job's counter, checks size and digest, and hands the file to
 * the preparation step. problem_of turns a network error into an update problem. run sends one
 * Event tagged with the job's generation, whatever the outcome.
 */
#include "app/update/download.h"

#include <sys/stat.h>

#include <mutex>
#include <system_error>

#include "app/main.h"
#include "base/text.h"
#include "log/log.h"
#include "net/download.h"
#include "sync/thread.h"

namespace ambervane::update::install {

namespace {

using Kind = Problem::Kind;
using tessary_update::flow::Outcome;

constexpr std::string_view kTarget = "ambervane::update::window";

// Held by each download thread for its whole body: a cancelled thread still in a read and the
// next one would otherwise share the folder and the partial file.
std::mutex& one_at_a_time() {
  static auto* m = new std::mutex();  // never destroyed: threads may outlive exit's destructors
  return *m;
}

Outcome fail(Kind kind) {
  return Outcome(Problem{kind});
}

// The update folder, emptied and made again, for this user alone.
bool fresh_folder(const Path& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (folder.has_parent_path()) {
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return false;
  }
  // mkdir fails when the folder still exists, for instance when remove_all could not clear it, and
  // download then reports Disk.
  return ::mkdir(folder.c_str(), 0700) == 0;
}

// The comparison ignores letter case, and whitespace is trimmed only from the manifest's digest,
// not from the computed one.
bool same_digest(std::string_view got, std::string_view announced) {
  return ambervane_base::text::ascii_lower(got) ==
         ambervane_base::text::ascii_lower(ambervane_base::text::trim(announced));
}

}  // namespace

Path update_folder() {
  return APP.cache_dir_in(tessary_store::paths::kHost, tessary_store::paths::process_env) /
         "update";
}

Problem problem_of(const tessary_net::error::Error& error, bool arrived) {
  using N = tessary_net::error::Kind;
  switch (error.kind) {
    case N::Offline:
    case N::Dns:
    case N::Timeout:
    case N::Tls:
    case N::Refused:
    case N::Proxy:
    case N::TooManyRedirects:
    case N::BadUrl:
    case N::Disabled:
      // The same connection failures read as Offline before any byte came and as Interrupted after
      // some did.
      return Problem{arrived ? Kind::Interrupted : Kind::Offline};
    case N::Http:
      return Problem{error.status == 404 ? Kind::Missing : Kind::Unreadable};
    case N::TooLarge:
      // The body went past the size the manifest announced: the file is not the release.
      return Problem{Kind::Damaged};
    case N::Io:
    case N::Decode:
    case N::Integrity:
    case N::Cancelled:
      return Problem{Kind::Interrupted};
    case N::Disk:
      return Problem{Kind::Disk};
  }
  // Reached only for a kind value outside the listed enumerators.
  return Problem{Kind::Interrupted};
}

Outcome download(const Job& job) {
  auto outcome = [&]() -> Outcome {
    if (!fresh_folder(job.folder)) return fail(Kind::Disk);
    const Path target = job.folder / job.manifest.file;
    const std::string url = job.site + "/downloads/" + job.manifest.file;
    // Set by the progress callback, so problem_of can tell a failure before the first byte from
    // one mid-transfer.
    bool arrived = false;
    const auto got = job.client->download_with(
        url, target, *job.cancel,
        [&](std::uint64_t n) {
          job.received->store(n);
          arrived = true;
        },
        job.manifest.size);
    if (!got) return Outcome(problem_of(got.error(), arrived));
    std::optional<Kind> bad;
    // Size is judged before the digest: a longer file is Damaged, a shorter one Interrupted, and
    // only an exact size reaches the digest check; any failed check deletes the file.
    if (got->size > job.manifest.size) {
      bad = Kind::Damaged;
    } else if (got->size < job.manifest.size) {
      bad = Kind::Interrupted;
    } else if (!same_digest(got->sha256, job.manifest.sha256)) {
      bad = Kind::Damaged;
    }
    if (bad) {
      std::error_code ec;
      std::filesystem::remove(target, ec);
      return fail(*bad);
    }
    // A Job's own prepare replaces tessary_install::prepare when it is set.
    auto prepared = job.prepare ? job.prepare(target, job.folder)
                                : tessary_install::prepare(target, job.folder);
    if (!prepared) return Outcome(std::move(prepared).error());
    if (auto* manual = std::get_if<tessary_install::Manual>(&*prepared)) {
      return Outcome(tessary_update::flow::Prepared(
          tessary_update::flow::prepared::Manual{manual->download, manual->problem}));
    }
    return Outcome(tessary_update::flow::Prepared(tessary_update::flow::prepared::Install{target}));
  }();
  if (const auto* problem = std::get_if<Problem>(&outcome)) {
    tessary_log::warn(kTarget, "update download: " + tessary_update::problem::debug(*problem));
  }
  return outcome;
}

void run(const Job& job, const tessary_sync::Sender<window::Event>& events) {
  std::lock_guard lock(one_at_a_time());
  // A job cancelled while waiting for the lock sends Interrupted without emptying the folder or
  // starting a request.
  Outcome outcome = job.cancel->load() ? fail(Kind::Interrupted) : download(job);
  (void)events.send(window::Event{std::move(outcome), job.generation});
}

bool start(Job job, tessary_sync::Sender<window::Event> events) {
  return tessary_sync::spawn(
      "", [job = std::move(job), events = std::move(events)] { run(job, events); });
}

}  // namespace ambervane::update::install
