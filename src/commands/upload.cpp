#include "commands/upload.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "common/files.hpp"
#include "common/ids.hpp"
#include "dispatch/decode.hpp"

namespace velmor {
namespace {

// Visible ASCII and tabs only: anything else cannot be a token this program handed out.
bool is_token_text(std::string_view text) {
  for (unsigned char c : text)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
  return true;
}

std::optional<std::filesystem::path> take_staged(UploadState& state, const std::string& token) {
  std::lock_guard lock(state.mutex);
  auto it = state.staged.find(token);
  if (it == state.staged.end()) return std::nullopt;
  std::filesystem::path path = std::move(it->second);
  state.staged.erase(it);
  return path;
}

}  // namespace

std::expected<FinishArgs, std::string> FinishArgs::from_json(const Json& value) {
  Fields f(value);
  FinishArgs args{.token = f.get<std::string>("token"),
                  .user_id = f.get<std::string>("userId"),
                  .track_id = f.get<std::string>("trackId"),
                  .supabase_url = f.get<std::string>("supabaseUrl"),
                  .anon_key = f.get<std::string>("anonKey"),
                  .access_token = f.get<std::string>("accessToken")};
  if (auto e = f.error()) return std::unexpected(*e);
  return args;
}

std::filesystem::path staging_dir(const AppPaths& paths) { return paths.cache_dir / "upload"; }

CommandResult upload_begin(UploadState& state, const AppPaths& paths) {
  std::string token = Uuid::random().text();
  if (paths.cache_dir.empty()) return fail("The application's cache folder is not known");
  std::error_code ec;
  std::filesystem::create_directories(staging_dir(paths), ec);
  if (ec) return fail(os_error_text(ec));
  std::filesystem::path file = staging_dir(paths) / (token + ".part");
  // Staged audio is the user's own: readable by the owner only.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error_text(errno));
  ::close(fd);
  {
    std::lock_guard lock(state.mutex);
    state.staged[token] = file;
  }
  return ok_json(token);
}

CommandResult upload_append(UploadState& state, const Call& call) {
  const std::string* token = call.header("x-upload-token");
  if (!token || !is_token_text(*token)) return fail("Missing upload token");
  std::filesystem::path file;
  {
    std::lock_guard lock(state.mutex);
    auto it = state.staged.find(*token);
    if (it == state.staged.end()) return fail("Unknown upload");
    file = it->second;
  }
  const Bytes* body = call.body();
  if (!body) return fail("Expected raw bytes");

  // Not created: a staging file removed behind our back stays removed.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  const std::uint8_t* p = body->data();
  std::size_t left = body->size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(os_error_text(err));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(os_error_text(errno));
  return ok_null();
}

CommandResult upload_cancel(UploadState& state, const std::string& token) {
  std::lock_guard lock(state.mutex);
  auto it = state.staged.find(token);
  if (it != state.staged.end()) {
    std::error_code ec;
    std::filesystem::remove(it->second, ec);
    state.staged.erase(it);
  }
  return ok_null();
}

CommandResult upload_finish(AppHandle&, UploadState& state, const FinishArgs& args) {
  auto staged = take_staged(state, args.token);
  if (!staged) return fail("Unknown upload");
  std::error_code ec;
  std::filesystem::remove(*staged, ec);
  return fail("This feature is not available yet (upload_finish)");
}

}  // namespace velmor
