// An opener for tests: records every URL it is given and answers with a set result. Installs
// itself while it lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "links/opener.h"

namespace tessary_links::system {

class RecordingOpener final : public Opener {
 public:
  RecordingOpener() { set_opener(this); }
  ~RecordingOpener() override { set_opener(nullptr); }
  RecordingOpener(const RecordingOpener&) = delete;
  RecordingOpener& operator=(const RecordingOpener&) = delete;

  Expected<void, Error> open_url(const std::string& url) override {
    std::lock_guard lock(mutex_);
    urls_.push_back(url);
    return result_;
  }

  void answer(Expected<void, Error> result) {
    std::lock_guard lock(mutex_);
    result_ = std::move(result);
  }
  std::vector<std::string> urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
  Expected<void, Error> result_;
};

}  // namespace tessary_links::system
