/*
 * Keeps one process-wide job list behind a mutex. post appends a job and then calls the waker.
 * run_pending swaps the whole list out under the lock and runs it unlocked, so a job may post
 * without deadlocking, and what it posts waits for the next call. The waker has its own mutex, so
 * waking never holds the job lock.
 */
#include "ui/main_queue.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <utility>

namespace tessary_ui::main_queue {

namespace {

struct Queue {
  std::mutex mutex;
  std::deque<Job> jobs;
  std::mutex waker_mutex;
  Waker waker = nullptr;
};

// Created once and never destroyed: detached threads may post while the process exits.
Queue& queue() {
  static Queue* q = new Queue();
  return *q;
}

}  // namespace

void post(Job job) {
  if (!job) return;
  Queue& q = queue();
  {
    std::lock_guard lock(q.mutex);
    q.jobs.push_back(std::move(job));
  }
  wake();
}

std::size_t run_pending() {
  Queue& q = queue();
  std::deque<Job> batch;
  {
    std::lock_guard lock(q.mutex);
    batch.swap(q.jobs);
  }
  const std::size_t n = batch.size();
  for (Job& job : batch) job();
  return n;
}

std::size_t pending() {
  Queue& q = queue();
  std::lock_guard lock(q.mutex);
  return q.jobs.size();
}

bool is_main_thread() {
  // On Linux the first thread's id equals the process id.
  return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
}

void set_waker(Waker waker) {
  Queue& q = queue();
  std::lock_guard lock(q.waker_mutex);
  q.waker = waker;
}

void wake() {
  Queue& q = queue();
  std::lock_guard lock(q.waker_mutex);
  if (q.waker) q.waker();
}

}  // namespace tessary_ui::main_queue
