// Every thread of the application starts here: it gets its name, runs detached, and anything
// escaping its body goes to the installed panic handler (the crash record) and ends that thread
// only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tessary_sync {

// Called with the thread's name and what escaped: the text of a std::exception, of a thrown
// string literal or std::string, or "(not a text)" for anything else.
using PanicHandler = void (*)(std::string_view thread, std::string_view message);
void set_panic_handler(PanicHandler handler);

// Called first on every spawned thread (the crash record gives the thread its signal stack).
using StartHook = void (*)();
void set_start_hook(StartHook hook);

// Runs `body` on a new detached thread named `name` (at most 15 bytes reach the system; an empty
// name leaves the thread unnamed). False when the thread could not be started.
bool spawn(std::string name, std::function<void()> body);

// The calling thread's name as given to spawn: "main" on the process's first thread, "" on a
// thread that was not named.
std::string_view current_name();

}  // namespace tessary_sync
