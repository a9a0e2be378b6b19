/*
 * Takes a track from the pages to the backend's storage by one of two paths, chosen when the
 * upload begins. Without arguments, upload_begin makes an empty staging file, upload_append grows
 * it, and upload_finish encrypts and posts it. With arguments, a stream starts its post at the
 * beginning and finishing waits for it to end. A random token ties the calls together through the
 * map in UploadState, read and changed under its mutex. Finishing takes the entry out of the map,
 * so the same token is unknown to later calls.
 */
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
#include "transfer/form_file.hpp"
#include "transfer/storage.hpp"

namespace velmor {
namespace {

constexpr std::string_view kUnknownUpload = "Unknown upload";

// Visible ASCII and tabs only: anything else cannot be a token this program handed out.
bool is_token_text(std::string_view text) {
  // An empty text passes here and then fails the map lookup as an unknown upload. DEL (127) and
  // the bytes above it are refused.
  for (unsigned char c : text)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
  return true;
}

// Lookup and erase happen under one lock, so of two finishes racing with the same token just one
// gets the entry. The caller then works on its own copy without holding the mutex.
std::optional<StagedUpload> take_staged(UploadState& state, const std::string& token) {
  std::lock_guard lock(state.mutex);
  auto it = state.staged.find(token);
  if (it == state.staged.end()) return std::nullopt;
  StagedUpload staged = std::move(it->second);
  state.staged.erase(it);
  return staged;
}

// Removes a file when the work that made it ends, whichever way it ends.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::filesystem::path path) : path_(std::move(path)) {}
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit() { remove_now(); }
  // Clearing the path makes a second call do nothing, so an early removal and the destructor can
  // both run. A failed removal is not reported.
  void remove_now() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    path_.clear();
  }
  // Leaves the file on the disk, for when something else has become responsible for removing it.
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// The post's body: the encrypted file, read as the HTTP client asks.
class FileSource {
 public:
  FileSource(int fd, UploadProgress progress) : fd_(fd), progress_(std::move(progress)) {}

  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> out) {
    std::size_t want = std::min<std::size_t>(out.size(), INT_MAX);
    ssize_t n;
    // A signal that arrives before any byte was read is no failure, so the read is tried again.
    do n = ::read(fd_, out.data(), want);
    while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(os_error_text(errno));
    // Counts bytes as they are handed to the post, not as the server confirms them. At the end of
    // the file this adds 0 and the caller receives a count of 0.
    progress_.add(static_cast<std::uint64_t>(n));
    return static_cast<std::size_t>(n);
  }

 private:
  // Borrowed: encrypt_and_upload opens and closes it, so it has to stay open until the post has
  // returned.
  int fd_;
  UploadProgress progress_;
};

// What every upload checks before any work: the ids, the target and the account key.
struct Prepared {
  Uuid user;
  Uuid track;
  StorageTarget target;
  AccountKey account;
};

std::expected<Prepared, std::string> prepare(AppHandle& app, const LateId& user_id, const LateId& track_id,
                                             StorageTarget target) {
  // The ids and the target come first, so a malformed call ends before the keychain is read.
  if (!user_id.id || !track_id.id) return invalid_id();
  if (auto checked = check_storage_target(target); !checked)
    return std::unexpected(storage_target_text(checked.error()));
  std::optional<AccountKey> account;
  // Without a keyring the account stays empty and the call ends in the sentence below, while a
  // failed load reports the keychain's own error.
  if (app.keyring) {
    auto loaded = load_account_key(*app.keyring, *user_id.id);
    if (!loaded) return std::unexpected(keychain_error_text(loaded.error()));
    account = std::move(*loaded);
  }
  if (!account) return std::unexpected(std::string("Set up encryption before uploading."));
  return Prepared{*user_id.id, *track_id.id, std::move(target), std::move(*account)};
}

// Used both for the post and for the answered storage_path, so the two cannot differ. It is built
// from the parsed ids, not from the text the page sent.
std::string object_path(const Prepared& p) { return p.user.text() + "/" + p.track.text() + ".velm"; }

// With upsert off, the post does not ask to replace an object already at that path. A streamed
// upload passes size 0 and an empty body here, and hands the plaintext's size to
// UploadStream::start beside the post.
StoragePost storage_post(const Prepared& p, std::uint64_t size, HttpBodySource body) {
  return {.target = p.target,
          .object_path = object_path(p),
          .content_type = "application/octet-stream",
          .size = size,
          .upsert = false,
          .body = std::move(body)};
}

// Both paths build their answer here, so the row has the same keys either way. The file key goes
// into it only in the form seal_file_key makes from the account key, the track and the file id.
Json finish_result(const Prepared& p, const Uuid& file_id, std::span<const std::uint8_t> file_key,
                   const TrackLayout& layout) {
  Json result = Json::object();
  result["storage_path"] = object_path(p);
  result["encryption_version"] = 1;
  result["key_id"] = p.account.key_id.text();
  result["file_id"] = file_id.text();
  result["wrapped_file_key"] = seal_file_key(file_key, p.account, p.track, file_id).base64();
  result["chunk_size"] = layout.chunk_size;
  result["plaintext_size"] = layout.plaintext_size;
  result["encrypted_size"] = layout.file_size();
  return result;
}

// Everything after the token was taken; the staging file is gone when this returns.
CommandResult encrypt_and_upload(AppHandle& app, const std::filesystem::path& staging, const FinishArgs& args) {
  // Set up before the first check, so the staged plaintext also goes when the ids, target or
  // account key are refused.
  RemoveOnExit staging_file(staging);
  auto prepared = prepare(app, args.user_id, args.track_id, {args.supabase_url, args.anon_key, args.access_token});
  if (!prepared) return fail(prepared.error());

  // "<token>.part" becomes "<token>.velm" in the same folder, so uploads with different tokens do
  // not share an encrypted file either.
  std::filesystem::path encrypted = staging;
  encrypted.replace_extension("velm");
  RemoveOnExit encrypted_file(encrypted);
  auto written = encrypt_track_file(staging, encrypted, prepared->track);
  // The plaintext is not needed once encryption has ended, so it goes before the post, which may
  // take long, and also when encryption failed.
  staging_file.remove_now();
  if (!written) return fail(e2ee_error_text(std::move(written.error())));
  TrackLayout layout{written->chunk_size, written->plaintext_size};

  int fd = ::open(encrypted.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  auto source = std::make_shared<FileSource>(fd, UploadProgress(app, args.track_id.text, layout.file_size()));
  // The post must be done with the body when it returns, because the descriptor is closed right
  // after. The announced size comes from the layout, so it is the encrypted size, not the
  // plaintext's.
  auto posted = post_to_storage(
      storage_post(*prepared, layout.file_size(), [source](std::span<std::uint8_t> out) { return source->read(out); }));
  ::close(fd);
  if (!posted) return fail(storage_error_text(posted.error()));
  return ok_json(finish_result(*prepared, written->file_id, written->file_key.span(), layout));
}

// The post of a streamed upload has run since its beginning; finishing lets it end.
CommandResult finish_stream(const StagedUpload& staged, const FinishArgs& args) {
  RemoveOnExit staging_file(staged.file);
  // The object path and the prepared answer were made from the ids given at the beginning, so
  // finishing with others ends the post. An id that did not parse is empty and so differs too. The
  // target in `args` is not used here.
  if (args.user_id.id != staged.user || args.track_id.id != staged.track) {
    staged.stream->abort();
    return invalid_id();
  }
  auto finished = staged.stream->finish();
  staging_file.remove_now();
  if (!finished) {
    // The reader's own message comes first, then a file that ended short; the storage error is
    // used only when neither explains the failure.
    if (finished.error().reader) return fail(*finished.error().reader);
    if (finished.error().incomplete) return fail(e2ee_error_text(E2eeError{E2eeError::Incomplete}));
    return fail(storage_error_text(finished.error().storage));
  }
  return ok_json(staged.result);
}

// The whole file in one call, as a form the engine reads from the disk: the post reads it from
// there as the link takes it. Answers at once; `upload_finish` waits for the file and tells how
// reading it went.
CommandResult take_chosen_file(UploadStream& stream, const Call& call) {
  // A missing header goes to form_boundary as empty text. On a failure here the stream is aborted,
  // but the entry stays in the map until a finish or a cancel takes it out.
  const std::string* type = call.header("content-type");
  auto boundary = form_boundary(type ? *type : std::string());
  if (!boundary) {
    stream.abort();
    return fail(boundary.error());
  }
  // Read on the post's thread, after this call was answered.
  auto reader = std::make_shared<FormFileReader>(
      [body = call.body_stream](std::span<std::uint8_t> out) { return body->read(out); }, std::move(*boundary),
      stream.file().layout.plaintext_size);
  // The lambda shares ownership of the reader, which holds its own copy of the body handle, so
  // both outlast this function.
  auto taken = stream.take_from([reader](std::span<std::uint8_t> out) { return reader->read(out); });
  if (!taken) {
    stream.abort();
    return fail(taken.error());
  }
  return ok_null();
}

}  // namespace

namespace {

// The ids and the storage target, which both records carry under the same keys.
template <class Args>
std::expected<Args, std::string> with_target(Fields& f, Args args) {
  args.user_id = f.get<LateId>("userId");
  args.track_id = f.get<LateId>("trackId");
  args.supabase_url = f.get<std::string>("supabaseUrl");
  args.anon_key = f.get<std::string>("anonKey");
  args.access_token = f.get<std::string>("accessToken");
  // One check at the end covers the fields read here and the token or size the caller read from
  // the same `f` before.
  if (auto e = f.error()) return std::unexpected(*e);
  return args;
}

}  // namespace

std::expected<FinishArgs, std::string> FinishArgs::from_json(const Json& value) {
  Fields f(value);
  return with_target(f, FinishArgs{.token = f.get<std::string>("token")});
}

std::expected<BeginArgs, std::string> BeginArgs::from_json(const Json& value) {
  Fields f(value);
  return with_target(f, BeginArgs{.size = f.get<std::uint64_t>("size")});
}

std::filesystem::path staging_dir(const AppPaths& paths) { return paths.cache_dir / "upload"; }

namespace {

std::expected<std::pair<std::string, std::filesystem::path>, std::string> create_staging_file(const AppPaths& paths) {
  std::string token = Uuid::random().text();
  // With an empty cache folder the staging path would be the relative "upload", in whatever
  // directory the process happens to run.
  if (paths.cache_dir.empty()) return std::unexpected(std::string("The application's cache folder is not known"));
  std::error_code ec;
  // A folder that already exists is no error, so this can run for each upload.
  std::filesystem::create_directories(staging_dir(paths), ec);
  if (ec) return std::unexpected(os_error_text(ec));
  std::filesystem::path file = staging_dir(paths) / (token + ".part");
  // Staged audio is the user's own: readable by the owner only.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  ::close(fd);
  return std::pair{std::move(token), std::move(file)};
}

CommandResult register_upload(UploadState& state, std::string token, StagedUpload staged) {
  std::lock_guard lock(state.mutex);
  state.staged[token] = std::move(staged);
  return ok_json(std::move(token));
}

}  // namespace

CommandResult upload_begin(UploadState& state, const AppPaths& paths) {
  auto created = create_staging_file(paths);
  if (!created) return fail(created.error());
  return register_upload(state, std::move(created->first), {.file = std::move(created->second)});
}

CommandResult upload_begin(AppHandle& app, UploadState& state, const std::optional<BeginArgs>& args) {
  if (!args) return upload_begin(state, app.paths);
  auto prepared = prepare(app, args->user_id, args->track_id, {args->supabase_url, args->anon_key, args->access_token});
  if (!prepared) return fail(prepared.error());
  if (!app.blocking) return fail("No worker threads for the upload");
  auto created = create_staging_file(app.paths);
  if (!created) return fail(created.error());
  // Until release() below, each early return removes the new file, since no map entry exists yet
  // through which a finish or cancel could do it.
  RemoveOnExit staging_file(created->second);
  auto stream = UploadStream::start(app, {.staging = created->second,
                                          .plaintext_size = args->size,
                                          .track = prepared->track,
                                          .track_text = args->track_id.text,
                                          .post = storage_post(*prepared, 0, {})});
  if (!stream) return fail(stream.error());
  StagedUpload staged{.file = created->second, .stream = *stream, .user = prepared->user, .track = prepared->track};
  const StreamedFile& file = (*stream)->file();
  // The stream already has its file id, key and layout once started, so the answer can be built
  // now; finish_stream gives it out only after the post succeeded.
  staged.result = finish_result(*prepared, file.file_id, file.file_key.span(), file.layout);
  // From here the map entry stands for the file, and finishing or cancelling removes it.
  staging_file.release();
  return register_upload(state, std::move(created->first), std::move(staged));
}

CommandResult upload_append(UploadState& state, const Call& call) {
  const std::string* token = call.header("x-upload-token");
  if (!token || !is_token_text(*token)) return fail("Missing upload token");
  std::filesystem::path file;
  std::shared_ptr<UploadStream> stream;
  {
    // Only the lookup holds the lock, so a slow write does not hold up other uploads. The copied
    // shared pointer keeps the stream alive if a cancel erases the entry meanwhile.
    std::lock_guard lock(state.mutex);
    auto it = state.staged.find(*token);
    if (it == state.staged.end()) return fail(std::string(kUnknownUpload));
    file = it->second.file;
    stream = it->second.stream;
  }
  if (call.stream()) {
    if (!stream) return fail("Expected raw bytes");
    return take_chosen_file(*stream, call);
  }
  const Bytes* body = call.body();
  if (!body) return fail("Expected raw bytes");
  if (stream) {
    if (auto appended = stream->append(*body); !appended) return fail(appended.error());
    return ok_null();
  }

  // The file is opened without being created, so a slice that arrives after a finish or cancel
  // removed it fails instead of leaving a new file behind.
  if (auto appended = append_to_file(file, *body); !appended) return fail(os_error_text(appended.error()));
  return ok_null();
}

// An unknown token is answered like a known one, so a page may cancel twice or after finishing.
CommandResult upload_cancel(UploadState& state, const std::string& token) {
  std::lock_guard lock(state.mutex);
  auto it = state.staged.find(token);
  if (it != state.staged.end()) {
    if (it->second.stream) it->second.stream->abort();
    std::error_code ec;
    std::filesystem::remove(it->second.file, ec);
    state.staged.erase(it);
  }
  return ok_null();
}

CommandResult upload_finish(AppHandle& app, UploadState& state, const FinishArgs& args) {
  // The token is spent from here on, whatever happens next.
  auto staged = take_staged(state, args.token);
  if (!staged) return fail(std::string(kUnknownUpload));
  if (staged->stream) return finish_stream(*staged, args);
  return encrypt_and_upload(app, staged->file, args);
}

}  // namespace velmor
