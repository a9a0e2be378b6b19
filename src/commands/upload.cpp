#include "commands/upload.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>

#include "commands/key_text.hpp"
#include "commands/storage_text.hpp"
#include "common/files.hpp"
#include "common/ids.hpp"
#include "bridge/decode.hpp"
#include "e2ee/account_key.hpp"
#include "e2ee/file_key.hpp"
#include "e2ee/track_file.hpp"
#include "transfer/storage.hpp"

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

// Removes a file when the work that made it ends, whichever way it ends.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::filesystem::path path) : path_(std::move(path)) {}
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit() { remove_now(); }
  void remove_now() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    path_.clear();
  }

 private:
  std::filesystem::path path_;
};

// The post's body: the encrypted file, read as the HTTP client asks, with "upload-progress" after
// every 256 KiB and once at the end.
class ProgressReader {
 public:
  ProgressReader(AppHandle& app, std::string track_id, int fd, std::uint64_t total)
      : app_(app), track_id_(std::move(track_id)), fd_(fd), total_(total) {}

  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> out) {
    std::size_t want = std::min<std::size_t>(out.size(), INT_MAX);
    ssize_t n;
    do n = ::read(fd_, out.data(), want);
    while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(os_error_text(errno));
    sent_ += static_cast<std::uint64_t>(n);
    // The client stops asking once it has the whole sized body, so the end is marked when the
    // last byte is read rather than on a read that finds nothing more.
    bool at_end = sent_ == total_ && !ended_;
    if (sent_ - last_emitted_ > kStep || at_end) {
      emit();
      last_emitted_ = sent_;
      ended_ = ended_ || at_end;
    }
    return static_cast<std::size_t>(n);
  }

 private:
  static constexpr std::uint64_t kStep = 262144;

  void emit() {
    if (!app_.events) return;
    Json payload = Json::object();
    payload["trackId"] = track_id_;
    payload["sent"] = sent_;
    payload["total"] = total_;
    app_.events->emit("upload-progress", payload);
  }

  AppHandle& app_;
  std::string track_id_;
  int fd_;
  std::uint64_t total_;
  std::uint64_t sent_ = 0;
  std::uint64_t last_emitted_ = 0;
  bool ended_ = false;
};

// Everything after the token was taken; the staging file is gone when this returns.
CommandResult encrypt_and_upload(AppHandle& app, const std::filesystem::path& staging, const FinishArgs& args) {
  RemoveOnExit staging_file(staging);
  if (!args.user_id.id || !args.track_id.id) return invalid_id();
  const Uuid& user = *args.user_id.id;
  const Uuid& track = *args.track_id.id;
  StorageTarget target{args.supabase_url, args.anon_key, args.access_token};
  if (auto checked = check_storage_target(target); !checked) return fail(storage_target_text(checked.error()));

  std::optional<AccountKey> account;
  if (app.keyring) {
    auto loaded = load_account_key(*app.keyring, user);
    if (!loaded) return fail(keychain_error_text(loaded.error()));
    account = std::move(*loaded);
  }
  if (!account) return fail("Set up encryption before uploading.");

  std::filesystem::path encrypted = staging;
  encrypted.replace_extension("velm");
  RemoveOnExit encrypted_file(encrypted);
  auto written = encrypt_track_file(staging, encrypted, track);
  staging_file.remove_now();
  if (!written) return fail(e2ee_error_text(std::move(written.error())));

  std::string wrapped = seal_file_key(written->file_key.span(), *account, track, written->file_id).base64();
  std::string storage_path = user.text() + "/" + track.text() + ".velm";
  const std::uint64_t total = TrackLayout{written->chunk_size, written->plaintext_size}.file_size();

  int fd = ::open(encrypted.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  auto reader = std::make_shared<ProgressReader>(app, args.track_id.text, fd, total);
  auto posted = post_to_storage({.target = target,
                                 .object_path = storage_path,
                                 .content_type = "application/octet-stream",
                                 .size = total,
                                 .upsert = false,
                                 .body = [reader](std::span<std::uint8_t> out) { return reader->read(out); }});
  ::close(fd);
  if (!posted) return fail(storage_error_text(posted.error()));

  Json result = Json::object();
  result["storage_path"] = storage_path;
  result["encryption_version"] = 1;
  result["key_id"] = account->key_id.text();
  result["file_id"] = written->file_id.text();
  result["wrapped_file_key"] = wrapped;
  result["chunk_size"] = written->chunk_size;
  result["plaintext_size"] = written->plaintext_size;
  result["encrypted_size"] = total;
  return ok_json(std::move(result));
}

}  // namespace

std::expected<FinishArgs, std::string> FinishArgs::from_json(const Json& value) {
  Fields f(value);
  FinishArgs args{.token = f.get<std::string>("token"),
                  .user_id = f.get<LateId>("userId"),
                  .track_id = f.get<LateId>("trackId"),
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
  if (auto written = write_all(fd, *body); !written) {
    ::close(fd);
    return fail(os_error_text(written.error()));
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

CommandResult upload_finish(AppHandle& app, UploadState& state, const FinishArgs& args) {
  // The token is spent from here on, whatever happens next.
  auto staged = take_staged(state, args.token);
  if (!staged) return fail("Unknown upload");
  return encrypt_and_upload(app, *staged, args);
}

}  // namespace velmor
