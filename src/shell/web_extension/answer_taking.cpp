#include "answer_taking.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <map>

namespace velmor::answers {
namespace {

// An answer nobody takes, or a page that waits for one that never comes, is given up after this.
guint lifetime_seconds = 60;

struct Arrived {
  int fd = -1;
  std::uint64_t size = 0;
  guint drop = 0;  // the source that gives it up
};

struct Waiter {
  JSCValue* done = nullptr;
  guint timeout = 0;
};

// One answer being read into a buffer of its own. No script holds the buffer until `done` gets
// it, so none can detach, shrink or free the memory while a copier writes there.
struct Copy {
  int fd = -1;
  std::uint64_t size = 0;
  std::uint8_t* data = nullptr;  // the buffer's bytes; the buffer is held until the copy ends
  JSCValue* buffer = nullptr;
  JSCValue* done = nullptr;
  bool whole = false;
};

std::map<std::string, Arrived> arrived;
std::map<std::string, Waiter> waiting;

// Calls `done` with the filled buffer, or with null when the answer cannot be had; lets go of
// both.
void finish(JSCValue* done, JSCValue* buffer, bool whole) {
  JSCValue* value = whole && buffer ? g_object_ref(buffer) : jsc_value_new_null(jsc_value_get_context(done));
  JSCValue* result = jsc_value_function_call(done, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  if (result) g_object_unref(result);
  g_object_unref(value);
  if (buffer) g_object_unref(buffer);
  g_object_unref(done);
}

// A new ArrayBuffer of `size` bytes in JavaScriptCore's own memory (its cage stays whole), or
// null when it cannot have one that large.
JSCValue* new_buffer(JSCContext* context, std::uint64_t size) {
  JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, static_cast<gsize>(size));
  if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
  if (!array) return nullptr;
  JSCValue* buffer = jsc_value_is_typed_array(array) ? jsc_value_typed_array_get_buffer(array) : nullptr;
  g_object_unref(array);
  return buffer;
}

// Fills the buffer in huge pages where it can: fewer faults while filling, and, above all, far
// less work for the page's thread when the buffer is freed (a 400 MiB buffer of small pages took
// it some 60 ms to give back).
void prefer_huge_pages(std::uint8_t* data, std::uint64_t size) {
  constexpr std::uintptr_t kHuge = 2 << 20;
  auto start = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void copy_answer(gpointer data, gpointer) {
  auto* copy = static_cast<Copy*>(data);
  prefer_huge_pages(copy->data, copy->size);
  std::uint64_t at = 0;
  while (at < copy->size) {
    ssize_t got = pread(copy->fd, copy->data + at, copy->size - at, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    at += static_cast<std::uint64_t>(got);
  }
  // A file that ended early or failed gives no answer rather than part of one.
  copy->whole = at == copy->size;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* copy = static_cast<Copy*>(data);
        close(copy->fd);
        finish(copy->done, copy->buffer, copy->whole);
        delete copy;
        return G_SOURCE_REMOVE;
      },
      copy, nullptr);
}

// Two answers are read at once at most, whatever the page asks for.
GThreadPool* copiers() {
  static GThreadPool* pool = g_thread_pool_new(copy_answer, nullptr, 2, FALSE, nullptr);
  return pool;
}

// Takes over `fd` and the reference to `done`.
void start_copy(int fd, std::uint64_t size, JSCValue* done) {
  JSCValue* buffer = size <= G_MAXSIZE ? new_buffer(jsc_value_get_context(done), size) : nullptr;
  gsize length = 0;
  auto* data = buffer ? static_cast<std::uint8_t*>(jsc_value_array_buffer_get_data(buffer, &length)) : nullptr;
  if (buffer && size == 0) {
    close(fd);
    finish(done, buffer, true);
    return;
  }
  if (!data || length != size) {
    close(fd);
    finish(done, buffer, false);
    return;
  }
  auto* copy = new Copy{.fd = fd, .size = size, .data = data, .buffer = buffer, .done = done};
  g_thread_pool_push(copiers(), copy, nullptr);
}

// The token's source data, freed with the source.
gpointer token_data(const std::string& token) { return new std::string(token); }
void free_token(gpointer token) { delete static_cast<std::string*>(token); }
const std::string& token_of(gpointer token) { return *static_cast<std::string*>(token); }

}  // namespace

void answer_arrived(const std::string& token, int fd, std::uint64_t size) {
  if (auto w = waiting.find(token); w != waiting.end()) {
    Waiter waiter = w->second;
    waiting.erase(w);
    g_source_remove(waiter.timeout);
    start_copy(fd, size, waiter.done);
    return;
  }
  if (arrived.contains(token)) {
    close(fd);
    return;
  }
  guint drop = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, lifetime_seconds,
      [](gpointer token) -> gboolean {
        if (auto it = arrived.find(token_of(token)); it != arrived.end()) {
          close(it->second.fd);
          arrived.erase(it);
        }
        return G_SOURCE_REMOVE;
      },
      token_data(token), free_token);
  arrived[token] = Arrived{fd, size, drop};
}

namespace {

// take(token, done): calls `done` with a new ArrayBuffer holding the answer, or with null when
// there is no such answer or it cannot be read.
void take(GPtrArray* args, gpointer) {
  if (args->len != 2) return;
  auto* token_value = static_cast<JSCValue*>(g_ptr_array_index(args, 0));
  auto* done = static_cast<JSCValue*>(g_ptr_array_index(args, 1));
  if (!jsc_value_is_function(done)) return;
  g_object_ref(done);
  if (!jsc_value_is_string(token_value)) return finish(done, nullptr, false);
  char* text = jsc_value_to_string(token_value);
  std::string token(text);
  g_free(text);
  if (auto it = arrived.find(token); it != arrived.end()) {
    Arrived answer = it->second;
    arrived.erase(it);
    g_source_remove(answer.drop);
    return start_copy(answer.fd, answer.size, done);
  }
  // Asked for before the bytes came (they are sent first, so this is rare), or twice.
  if (waiting.contains(token)) return finish(done, nullptr, false);
  guint timeout = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, lifetime_seconds,
      [](gpointer token) -> gboolean {
        if (auto it = waiting.find(token_of(token)); it != waiting.end()) {
          Waiter waiter = it->second;
          waiting.erase(it);
          finish(waiter.done, nullptr, false);
        }
        return G_SOURCE_REMOVE;
      },
      token_data(token), free_token);
  waiting[token] = Waiter{done, timeout};
}

}  // namespace

void define_take(JSCContext* context, const char* name) {
  JSCValue* function = jsc_value_new_function_variadic(context, name, G_CALLBACK(take), nullptr, nullptr, G_TYPE_NONE);
  jsc_context_set_value(context, name, function);
  g_object_unref(function);
}

void set_answer_lifetime(guint seconds) { lifetime_seconds = seconds; }

}  // namespace velmor::answers
