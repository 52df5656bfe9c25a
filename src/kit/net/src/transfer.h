// One HTTP exchange on the HTTP library, driven by hand so that our own limits apply: the time
// budget, the response-head limit and the per-read limit, and a small bounded buffer between
// the library and the reader of the body.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/client.h"
#include "net/head.h"

namespace tessary_net::client {

// A library handle pair: the easy handle of one exchange and the multi handle that drives it
// and keeps its connections for the next exchange.
struct Handle {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  Handle();
  ~Handle();
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

// One configured client instance per proxy: a small pool of handles with their connections.
class Agent {
 public:
  explicit Agent(std::optional<std::string> proxy) : proxy_(std::move(proxy)) {}
  const std::optional<std::string>& proxy() const { return proxy_; }
  std::unique_ptr<Handle> take();
  void give(std::unique_ptr<Handle> handle);

 private:
  std::optional<std::string> proxy_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Handle>> idle_;
};

using Clock = std::chrono::steady_clock;

// The response head (head.h) is the transfer's own, filled by the library's header callback.
class Transfer : public ResponseHead {
 public:
  Transfer(std::shared_ptr<Agent> agent, std::unique_ptr<Handle> handle);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy() const { return handle_->easy; }

  // Starts the exchange; the options are set by the caller on easy() before.
  void start(std::optional<Clock::time_point> total_deadline, std::optional<Duration> per_read,
             std::optional<Duration> response);
  // Drives the exchange until the response head is complete.
  ambervane_base::Expected<void, error::ClientFailure> await_head();
  ambervane_base::Expected<std::size_t, error::IoError> read(std::span<char> out);

  // The list and the body handed to the library must outlive the exchange.
  curl_slist* header_list = nullptr;
  std::string send_body;
  char errbuf[CURL_ERROR_SIZE] = {};

 private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* self);
  ambervane_base::Expected<void, error::ClientFailure> pump(const std::function<bool()>& ready);
  error::ClientFailure failure_of(CURLcode code);
  error::ClientFailure timed_out(const char* what);

  std::shared_ptr<Agent> agent_;
  std::unique_ptr<Handle> handle_;
  bool attached_ = false;
  std::string pending_;
  std::size_t offset_ = 0;
  bool paused_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  std::optional<error::ClientFailure> failure_;
  std::optional<Clock::time_point> total_deadline_;
  std::optional<Clock::time_point> head_deadline_;
  std::optional<Duration> per_read_;
  Clock::time_point last_activity_{};
};

}  // namespace tessary_net::client
