// The page's side of handed answers inside the web process, over GLib and JavaScriptCore only. A
// large raw answer arrives as an open file and a token; the page takes it by the token as a new
// ArrayBuffer of the answer's size, which one of two threads of its own fills from the file, so
// the bytes pass neither WebKit's loaders nor the page's main thread. The buffer is made here and
// reaches the page only once filled: a buffer of the page's could be shrunk or handed away while
// it is written. (JavaScriptCore keeps buffers in a cage of its own, so a buffer cannot simply
// wrap memory shared with the sender.)
#pragma once

#include <jsc/jsc.h>

#include <cstdint>
#include <string>

namespace velmor::answers {

// The file of the answer named `token`: its first `size` bytes. Takes over `fd`.
void answer_arrived(const std::string& token, int fd, std::uint64_t size);

// Defines in `context` the function `name`(token, done): calls `done` on the main loop with a new
// ArrayBuffer holding the answer, or with null when there is no such answer or the file ends early
// or fails; never with part of it.
void define_take(JSCContext* context, const char* name);

// How long an answer nobody takes, or a page that waits for one that never comes, is kept.
void set_answer_lifetime(guint seconds);

}  // namespace velmor::answers
