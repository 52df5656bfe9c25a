/*
 * Runs one HTTP exchange on a library easy handle through that handle's own multi handle. An Agent
 * pools up to four idle handles; take resets one for reuse, and Transfer's destructor detaches it,
 * clears the pointers the library holds and gives it back. The expected order is start, then
 * await_head, then read. pump drives the library until a condition holds, a failure is recorded or
 * the exchange ends. The callbacks buffer body bytes and record the first failure, which is
 * reported only after the bytes already buffered are read.
 */
#include "net/transfer.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tessary_net::client {

namespace {

// The most body bytes held between the library and the reader; past it the exchange pauses.
constexpr std::size_t kPendingCap = 256 * 1024;
// Handles given back beyond this many are destroyed.
constexpr std::size_t kIdleHandles = 4;

// The open descriptors above 2 that lack close-on-exec.
std::vector<int> inheritable_fds() {
  // When /proc/self/fd cannot be read, the list is empty and nothing gets marked. The directory's
  // own descriptor is skipped. The list is sorted for binary_search.
  std::vector<int> out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return out;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == own) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) out.push_back(fd);
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end());
  return out;
}

// The library's multi handle opens a socket pair for its wake-ups without close-on-exec; every
// descriptor that appeared without it while the handle was made gets it.
CURLM* multi_init_cloexec() {
  const std::vector<int> before = inheritable_fds();
  CURLM* multi = curl_multi_init();
  for (const int fd : inheritable_fds()) {
    if (std::binary_search(before.begin(), before.end(), fd)) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  return multi;
}

}  // namespace

// Either pointer may be null if creation failed; the destructor checks each one.
Handle::Handle() : multi(multi_init_cloexec()), easy(curl_easy_init()) {}

Handle::~Handle() {
  if (easy) curl_easy_cleanup(easy);
  if (multi) curl_multi_cleanup(multi);
}

std::unique_ptr<Handle> Agent::take() {
  {
    std::lock_guard l(mutex_);
    if (!idle_.empty()) {
      auto h = std::move(idle_.back());
      idle_.pop_back();
      // The reset clears every option from the previous exchange. Creating a new handle happens
      // outside the lock.
      curl_easy_reset(h->easy);
      return h;
    }
  }
  return std::make_unique<Handle>();
}

void Agent::give(std::unique_ptr<Handle> handle) {
  std::lock_guard l(mutex_);
  if (idle_.size() < kIdleHandles) idle_.push_back(std::move(handle));
}

Transfer::Transfer(std::shared_ptr<Agent> agent, std::unique_ptr<Handle> handle)
    : agent_(std::move(agent)), handle_(std::move(handle)) {}

Transfer::~Transfer() {
  // Detaching comes first, so the handle is no longer attached to its multi handle when it goes
  // back to the pool.
  if (attached_) curl_multi_remove_handle(handle_->multi, handle_->easy);
  // The library keeps pointers to these until the next exchange; clear them first.
  curl_easy_setopt(handle_->easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle_->easy, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(handle_->easy, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(header_list);
  // A handle whose creation failed is not pooled; it is destroyed here.
  if (handle_->easy && handle_->multi) agent_->give(std::move(handle_));
}

void Transfer::start(std::optional<Clock::time_point> total_deadline,
                     std::optional<Duration> per_read, std::optional<Duration> response) {
  const auto now = Clock::now();
  total_deadline_ = total_deadline;
  per_read_ = per_read;
  // The head deadline counts from now. The per-read timeout counts from the last callback
  // activity.
  if (response) head_deadline_ = now + *response;
  last_activity_ = now;
  CURL* e = handle_->easy;
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list);
  if (curl_multi_add_handle(handle_->multi, e) == CURLM_OK) {
    attached_ = true;
  } else {
    // Recording the failure here means the first pump reports it.
    failure_ = error::ClientFailure{static_cast<int>(CURLE_FAILED_INIT), "no handle", 0, 0, 0};
  }
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const std::size_t len = size * n;
  t->last_activity_ = Clock::now();
  // Returning fewer bytes than were given makes the library end the exchange. BadStatus records no
  // failure, so its report comes later from the library's result.
  switch (take_head_line(*t, std::string_view(data, len))) {
    case HeadStep::Taken:
      return len;
    case HeadStep::TooLarge:
      t->failure_ = error::ClientFailure{static_cast<int>(CURLE_WEIRD_SERVER_REPLY),
                                         "response head too large", 0, 0, 0};
      return 0;
    case HeadStep::BadStatus:
      return 0;
  }
  return 0;
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const std::size_t len = size * n;
  t->last_activity_ = Clock::now();
  // Once kPendingCap unread bytes are waiting, the chunk is refused with a pause; the library
  // delivers that data again after resuming. One chunk can still push the buffer past the cap.
  if (t->pending_.size() - t->offset_ >= kPendingCap) {
    t->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // The bytes already read are dropped before appending, so pending_ holds only unread data from
  // offset 0.
  if (t->offset_ > 0) {
    t->pending_.erase(0, t->offset_);
    t->offset_ = 0;
  }
  t->pending_.append(data, len);
  return len;
}

error::ClientFailure Transfer::failure_of(CURLcode code) {
  error::ClientFailure f;
  f.code = static_cast<int>(code);
  // The error buffer's detailed text is preferred over the generic text for the code.
  f.message = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  long os = 0;
  if (curl_easy_getinfo(handle_->easy, CURLINFO_OS_ERRNO, &os) == CURLE_OK) {
    f.os_error = static_cast<int>(os);
  }
  long connect = 0;
  if (curl_easy_getinfo(handle_->easy, CURLINFO_HTTP_CONNECTCODE, &connect) == CURLE_OK) {
    f.connect_status = connect;
  }
  return f;
}

error::ClientFailure Transfer::timed_out(const char* what) {
  return error::ClientFailure{static_cast<int>(CURLE_OPERATION_TIMEDOUT), what, 0, 0, 0};
}

ambervane_base::Expected<void, error::ClientFailure> Transfer::pump(
    const std::function<bool()>& ready) {
  while (true) {
    // What already arrived is delivered before a later failure is reported.
    if (ready()) return {};
    if (failure_) return ambervane_base::unexpected(*failure_);
    if (done_) return {};
    const auto now = Clock::now();
    std::optional<Clock::time_point> wake;
    auto earliest = [&](Clock::time_point t) {
      if (!wake || t < *wake) wake = t;
    };
    if (total_deadline_) {
      // A passed deadline only records the failure; the continue below returns to the top, where
      // ready is still checked first.
      if (now >= *total_deadline_) failure_ = timed_out("the time budget ran out");
      earliest(*total_deadline_);
    }
    if (!head_done && head_deadline_) {
      if (now >= *head_deadline_) failure_ = timed_out("no response head in time");
      earliest(*head_deadline_);
    }
    // The read timer is ignored while paused, because then only the reader is slow.
    if (per_read_ && !paused_) {
      if (now - last_activity_ >= *per_read_) failure_ = timed_out("a read timed out");
      earliest(last_activity_ + *per_read_);
    }
    if (failure_) continue;
    int running = 0;
    curl_multi_perform(handle_->multi, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(handle_->multi, &left)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == handle_->easy) {
        done_ = true;
        result_ = m->data.result;
        // A failure our own callbacks recorded explains the library's result best.
        if (result_ != CURLE_OK && !failure_) failure_ = failure_of(result_);
      }
    }
    if (failure_ || done_ || ready()) continue;
    int wait_ms = 1000;
    if (wake) {
      // The wait rounds up by 1 ms and is kept within 0 to 1000 ms. A deadline 250.4 ms away gives
      // 250 + 1 = 251.
      const auto left_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(*wake - Clock::now()).count() + 1;
      wait_ms = static_cast<int>(std::clamp<long long>(left_ms, 0, 1000));
    }
    // Returns on socket activity or when the wait runs out; the loop then checks the deadlines
    // again.
    curl_multi_poll(handle_->multi, nullptr, 0, wait_ms, nullptr);
  }
}

ambervane_base::Expected<void, error::ClientFailure> Transfer::await_head() {
  auto r = pump([this] { return head_done; });
  if (!r) return r;
  // The exchange ended before a final head arrived. The failure is recorded so that later reads
  // report it too.
  if (!head_done) {
    // The exchange ended without a complete answer.
    failure_ = error::ClientFailure{static_cast<int>(CURLE_GOT_NOTHING),
                                    "the server sent no complete answer", 0, 0, 0};
    return ambervane_base::unexpected(*failure_);
  }
  return {};
}

ambervane_base::Expected<std::size_t, error::IoError> Transfer::read(std::span<char> out) {
  while (true) {
    const std::size_t avail = pending_.size() - offset_;
    if (avail > 0) {
      const std::size_t n = std::min(avail, out.size());
      std::memcpy(out.data(), pending_.data() + offset_, n);
      offset_ += n;
      // Once everything is consumed, the buffer is emptied so it cannot grow without limit.
      if (offset_ == pending_.size()) {
        pending_.clear();
        offset_ = 0;
      }
      return n;
    }
    // An empty output gets 0 without driving the exchange.
    if (out.empty()) return std::size_t{0};
    // The failure is handed over as an I/O error that carries the client failure for
    // classification.
    if (failure_) {
      error::IoError io;
      io.message = failure_->message;
      io.client = *failure_;
      return ambervane_base::unexpected(std::move(io));
    }
    if (done_) return std::size_t{0};
    // Resuming restarts the read timer. It may deliver data at once, and the loop rereads the
    // buffer. A pump failure is left in failure_ for the next pass.
    if (paused_) {
      paused_ = false;
      last_activity_ = Clock::now();
      curl_easy_pause(handle_->easy, CURLPAUSE_CONT);
      continue;
    }
    (void)pump([this] { return pending_.size() > offset_; });
  }
}

}  // namespace tessary_net::client
