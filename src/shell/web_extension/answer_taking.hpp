// The page's side of handed answers inside the web process, over GLib and JavaScriptCore only. A
// large raw answer arrives as an open file and a token; the page takes it by the token into an
// ArrayBuffer of the answer's size, which one of two threads of its own fills from the file, so
// the bytes pass neither WebKit's loaders nor the page's main thread. (JavaScriptCore keeps
// buffers in a cage of its own, so a buffer cannot simply wrap memory shared with the sender.)
#pragma once

#include <jsc/jsc.h>

#include <cstdint>
#include <string>

namespace velmor::answers {

// The file of the answer named `token`: its first `size` bytes. Takes over `fd`.
void answer_arrived(const std::string& token, int fd, std::uint64_t size);

// Defines in `context` the function `name`(token, buffer, done): fills `buffer`, an ArrayBuffer of
// the answer's size, and calls `done` with it on the main loop, or with null when there is no such
// answer, the buffer has another size, or the file ends early or fails; never with part of it.
void define_take(JSCContext* context, const char* name);

// How long an answer nobody takes, or a page that waits for one that never comes, is kept.
void set_answer_lifetime(guint seconds);

}  // namespace velmor::answers
