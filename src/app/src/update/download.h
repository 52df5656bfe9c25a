// The update window's download: the release file of an offer fetched into a fresh update folder,
// its size and digest checked against the manifest, the installation prepared, and one outcome
// sent to the window with the number of the attempt it belongs to.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/expected.h"
#include "install/install.h"
#include "net/client.h"
#include "net/error.h"
#include "sync/channel.h"
#include "update/flow.h"
#include "update/manifest.h"

namespace ambervane::update::window {

// One download's outcome, for the window: dropped there unless `generation` is still current.
struct Event {
  tessary_update::flow::Outcome outcome;
  std::uint64_t generation = 0;
};

}  // namespace ambervane::update::window

namespace ambervane::update::install {

using Path = std::filesystem::path;
using tessary_update::problem::Problem;

// Prepares a verified download for installing (tessary_install::prepare; tests give fakes).
using Prepare = std::function<ambervane_base::Expected<tessary_install::Prepared, Problem>(
    const Path& download, const Path& dir)>;

// What one download thread is given; it owns copies.
struct Job {
  std::string site;  // the update site, without a trailing "/"
  tessary_update::manifest::Manifest manifest;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<std::atomic<std::uint64_t>> received;
  std::shared_ptr<const tessary_net::client::Client> client;
  std::uint64_t generation = 0;
  Path folder;  // the update folder: "update" in the application's cache folder
  Prepare prepare;
};

// The update folder of the application.
Path update_folder();

// The problem a failed download is shown as; `arrived`: some bytes had come.
Problem problem_of(const tessary_net::error::Error& error, bool arrived);

// Steps of one download on the calling thread: a fresh update folder of the user's alone, the
// download bounded by the manifest's size, the size and digest check (a bad file is removed),
// and the preparation. A problem is logged.
tessary_update::flow::Outcome download(const Job& job);

// The thread's body: waits for any earlier download thread to finish (they share the folder and
// the partial file's name), runs `download` and sends the outcome; a window that has gone drops
// it.
void run(const Job& job, const tessary_sync::Sender<window::Event>& events);

// Starts `run` on a detached, unnamed thread; false when no thread could be started.
bool start(Job job, tessary_sync::Sender<window::Event> events);

}  // namespace ambervane::update::install
