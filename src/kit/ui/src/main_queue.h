// The main-thread job queue: any thread posts a job, the GUI thread runs the jobs in the order
// they were posted, between frames. Posting wakes the GUI loop once it runs; a job never asks
// for a frame by itself (a job that changes what is shown asks for a repaint on its own).
#pragma once

#include <cstddef>
#include <functional>

namespace tessary_ui::main_queue {

using Job = std::function<void()>;

// Queues `job` (any thread) and wakes the GUI loop when one is running. An empty job is dropped.
void post(Job job);

// Runs, on the calling thread, the jobs queued before this call, oldest first; jobs those jobs
// post wait for the next call. Returns how many ran. The GUI loop calls this between frames.
std::size_t run_pending();

// How many jobs wait.
std::size_t pending();

// True on the process's first thread, the one the GUI loop runs on.
bool is_main_thread();

// The loop's wake-up (glfwPostEmptyEvent while the loop runs). Called after every post and by
// wake(); nullptr turns waking off. Setting and calling are serialised, so a waker cleared
// before the toolkit shuts down is never called afterwards.
using Waker = void (*)();
void set_waker(Waker waker);
void wake();

}  // namespace tessary_ui::main_queue
