/*
 * Thin command layer over the stored library copy: each call passes its user and key on, turns a
 * failure into the text for the user, and answers null when there are no bytes to give back.
 */
#include "commands/library_copy.hpp"

#include <span>

#include "transfer/library_copy.hpp"

namespace velmor {

CommandResult library_cache_read(const AppPaths& paths, const Uuid& user, const std::string& key) {
  auto entry = read_copy_entry(paths, user, key);
  if (!entry) return fail(copy_error_text(entry.error()));
  // The result has two layers: the outer one carries an error, the inner one is empty when no
  // entry exists. A missing entry is therefore a null answer and not a failure.
  if (!*entry) return ok_null();
  return Reply{std::move(**entry)};
}

CommandResult library_cache_write(const AppPaths& paths, const Call& call, const Uuid& user, const std::string& key) {
  const Bytes* body = call.body();
  if (!body) return fail("Expected raw bytes");
  auto written = write_copy_entry(paths, user, key, std::span<const std::uint8_t>(body->data(), body->size()));
  if (!written) return fail(copy_error_text(written.error()));
  return ok_null();
}

CommandResult library_cache_remove(const AppPaths& paths, const Uuid& user, const std::string& key) {
  auto removed = remove_copy_entry(paths, user, key);
  if (!removed) return fail(copy_error_text(removed.error()));
  return ok_null();
}

CommandResult library_cache_clear(const AppPaths& paths, const std::optional<Uuid>& user) {
  auto cleared = clear_copy(paths, user);
  if (!cleared) return fail(copy_error_text(cleared.error()));
  return ok_null();
}

}  // namespace velmor
