/*
 * Maps a page's call by name to an entry of one static table and answers it through the call's
 * responder. dispatch_command finds the entry, refuses a payload of the wrong shape, then runs the
 * entry's function at once or hands it to the blocking pool. That function, built by bind in the
 * command table, fills the lambda's parameters from the application, its managed states and the
 * declared keys before the lambda runs. command_lane reads the same table but only reports a lane;
 * dispatch_command itself does not look at it.
 */
#include "dispatch/dispatch.hpp"

#include <algorithm>
#include <vector>

#include "commands/debug.hpp"
#include "commands/downloads.hpp"
#include "commands/folders.hpp"
#include "commands/keys.hpp"
#include "commands/library_copy.hpp"
#include "commands/playback.hpp"
#include "commands/sharing.hpp"
#include "commands/upload.hpp"
#include "dispatch/command_table.hpp"
#include "folder_sync/state.hpp"
#include "platform/keyring.hpp"
#include "playback/server_state.hpp"

namespace velmor {
namespace table {

// Used by resolve when a parameter that is not optional finds no value under its key. For
// playback_open without its record the text is: Command playback_open is missing the required
// argument "args". For a raw-body command the key named is a header, such as x-user-id.
std::string missing_key_message(std::string_view command, std::string_view key) {
  return "Command " + std::string(command) + " is missing the required argument \"" + std::string(key) + "\"";
}

// `why` is the decoder's own error text. An error equal to kInvalidId does not come through here:
// resolve passes that one on bare, without the command or the key.
std::string bad_value_message(std::string_view command, std::string_view key, std::string_view why) {
  return "Argument \"" + std::string(key) + "\" of command " + std::string(command) + " is invalid: " +
         std::string(why);
}

// Answers a call whose state is not registered, or that arrives when the application has no state
// registry at all. `state` is the state type's own state_name.
std::string missing_state_message(std::string_view command, std::string_view state) {
  return "Command " + std::string(command) + " needs " + std::string(state) + ", which is not available";
}

}  // namespace table

std::string not_available(std::string_view command) {
  return "This feature is not available yet (" + std::string(command) + ")";
}

namespace {

using namespace table;
using S = const std::string&;
using OptS = const std::optional<std::string>&;

// The application's keyring must be set before a command that uses this helper runs. Unlike a
// managed state, it is not looked up by resolve, so its absence has no error answer.
Keyring& keyring(AppHandle& app) { return *app.keyring; }

// The program's commands. Keys are the pages' camelCase argument names, in parameter order.
const std::vector<Entry>& entries() {
  // Built on the first call and not changed afterwards, so the pointers from find_entry and the
  // names in command_names stay valid, also for a task still waiting on the blocking pool. The
  // entries keep views of their names and keys, so these must be strings that outlive the table,
  // as the literals here do.
  static const std::vector<Entry> all = {
      sync("debug_log", [](std::string message) { return debug_log(message); }, "message"),
      sync("device_info", [] { return device_info(); }),
      sync("debug_selftest_stream", [] { return debug_selftest_stream(); }),

      sync("dedupe_tag", [](AppHandle& app, Uuid user, std::string fp) { return dedupe_tag(keyring(app), user, fp); },
           "userId", "fingerprint"),
      sync("keys_local_id", [](AppHandle& app, Uuid user) { return keys_local_id(keyring(app), user); }, "userId"),
      sync("keys_public_key", [](AppHandle& app, Uuid user) { return keys_public_key(keyring(app), user); },
           "userId"),
      sync("keys_prepare_setup",
           [](AppHandle& app, KeysState& keys, Uuid user, bool reset) {
             // The application and the state take no key. Positions count decoded parameters only,
             // so `user` is position 0 and reads "userId", and `reset` is position 1 and reads
             // "reset".
             return keys_prepare_setup(keys, keyring(app), app.prompts, user, reset);
           },
           "userId", "reset"),
      sync("keys_commit_setup",
           [](AppHandle& app, KeysState& keys, Uuid user) {
             return keys_commit_setup(keys, keyring(app), app.prompts, user);
           },
           "userId"),
      sync("keys_finish_setup",
           [](AppHandle& app, KeysState& keys, Uuid user) { return keys_finish_setup(keys, keyring(app), user); },
           "userId"),
      sync("keys_restore",
           [](AppHandle& app, Uuid user, std::string phrase, LateId key_id, std::string salt,
              std::string wrapped) {
             // bind checks at compile time that the number of keys matches the decoded parameters,
             // five here, but not that their order does. `phrase`, `salt` and `wrapped` are all
             // strings, so swapping two of their keys would still compile and hand over the wrong
             // texts.
             return keys_restore(keyring(app), app.prompts, user, phrase, key_id, salt, wrapped);
           },
           "userId", "phrase", "keyId", "recoverySalt", "recoveryWrappedAccountKey"),
      sync("keys_link_begin", [](KeysState& keys) { return keys_link_begin(keys); }),
      sync("keys_link_finish",
           [](AppHandle& app, KeysState& keys, Uuid user, Uuid request, LateId key_id,
              std::string wrapped) {
             return keys_link_finish(keys, keyring(app), app.prompts, user, request, key_id, wrapped);
           },
           "userId", "requestId", "keyId", "wrappedAccountKey"),
      sync("keys_link_cancel", [](KeysState& keys) { return keys_link_cancel(keys); }),
      sync("grants_wrap",
           [](AppHandle& app, Uuid user, std::vector<GrantItem> items) {
             return grants_wrap(keyring(app), user, items);
           },
           "userId", "items"),

      sync("upload_begin",
           [](AppHandle& app, UploadState& up, std::optional<BeginArgs> args) { return upload_begin(app, up, args); },
           "args"),
      sync_raw("upload_append", [](UploadState& up, const Call& call) { return upload_append(up, call); }),
      sync("upload_cancel", [](UploadState& up, std::string token) { return upload_cancel(up, token); }, "token"),
      async("upload_finish",
            [](AppHandle& app, UploadState& up, FinishArgs args) { return upload_finish(app, up, args); }),
      sync("downloads_list", [](AppHandle& app, Uuid user) { return downloads_list(app.paths, user); },
           "userId"),
      sync("download_remove",
           [](AppHandle& app, DownloadsState& dl, Uuid user, std::string track) {
             return download_remove(dl, app.paths, user, track);
           },
           "userId", "trackId"),
      async("download_track",
            [](AppHandle& app, DownloadsState& dl, DownloadArgs args) { return download_track(app, dl, args); }),
      sync("library_cache_read",
           [](AppHandle& app, Uuid user, std::string key) { return library_cache_read(app.paths, user, key); },
           "userId", "key"),
      sync_raw("library_cache_write",
               [](AppHandle& app, const Call& call, Uuid user, std::string key) {
                 // `user` and `key` come from the two headers, since the payload holds the raw
                 // bytes. The handler gets the whole call so that it can reach the body itself.
                 return library_cache_write(app.paths, call, user, key);
               },
               "x-user-id", "x-cache-key"),
      sync("library_cache_remove",
           [](AppHandle& app, Uuid user, std::string key) { return library_cache_remove(app.paths, user, key); },
           "userId", "key"),
      sync("library_cache_clear",
           [](AppHandle& app, std::optional<Uuid> user) { return library_cache_clear(app.paths, user); }, "userId"),
      async("web_copy_upload", [](AppHandle& app, PlaybackServer& server, FolderSyncState& fs, WebCopyArgs args) {
        // async declares the single key "args", so the page sends one object whose "args" member
        // holds the whole record. The application and the states before it need no key.
        return web_copy_upload(app, server, fs, args);
      }),

      async("playback_open",
            [](AppHandle& app, PlaybackServer& server, FolderSyncState& fs, OpenArgs args) {
              // This runs on a pool thread. The slots made by bind hold a shared pointer to each
              // state until the handler returns, which keeps `server` and `fs` valid even if the
              // registry drops them meanwhile.
              return playback_open(app, server, fs, args);
            }),
      sync("playback_clear", [](PlaybackServer& server) { return playback_clear(server); }),

      // Folder sync shares one record: its calls keep their order on a lane of their own, where its
      // walks of whole folders (start, add, preview) may take seconds.
      sync("folder_sync_start",
           [](AppHandle& app, FolderSyncState& fs, std::string user) { return folder_sync_start(app, fs, user); },
           "userId").on(CallLane::own_walk),
      sync("folder_sync_stop", [](FolderSyncState& fs) { return folder_sync_stop(fs); }).on(CallLane::own),
      sync("folder_sync_list", [](FolderSyncState& fs, std::string user) { return folder_sync_list(fs, user); },
           "userId").on(CallLane::own),
      sync("folder_sync_preview",
           [](FolderSyncState& fs, std::string user, std::string path) { return folder_sync_preview(fs, user, path); },
           "userId", "path").on(CallLane::own_walk),
      sync("folder_sync_add",
           [](AppHandle& app, FolderSyncState& fs, std::string user, std::string path, bool import_existing) {
             return folder_sync_add(app, fs, user, path, import_existing);
           },
           "userId", "path", "importExisting").on(CallLane::own_walk),
      sync("folder_sync_remove",
           [](AppHandle& app, FolderSyncState& fs, std::string user, std::string path) {
             return folder_sync_remove(app, fs, user, path);
           },
           "userId", "path").on(CallLane::own),
      sync("folder_sync_approve", [](FolderSyncState& fs, std::string user) { return folder_sync_approve(fs, user); },
           "userId").on(CallLane::own),
      sync("folder_sync_skip",
           [](AppHandle& app, FolderSyncState& fs, std::string user, std::optional<std::string> current) {
             // A page may leave out "current" or send null; both arrive as an empty optional
             // rather than as an error.
             return folder_sync_skip(app, fs, user, current);
           },
           "userId", "current").on(CallLane::own),
      sync("folder_sync_read", [](FolderSyncState& fs, std::string path) { return folder_sync_read(fs, path); },
           "path").on(CallLane::own),
      sync("folder_sync_done",
           [](AppHandle& app, FolderSyncState& fs, std::string user, std::string path, std::uint64_t size,
              std::optional<std::string> track) { return folder_sync_done(app, fs, user, path, size, track); },
           "userId", "path", "size", "trackId").on(CallLane::own),
      sync("folder_sync_forget",
           [](AppHandle& app, FolderSyncState& fs, std::string user, std::vector<std::string> paths) {
             return folder_sync_forget(app, fs, user, paths);
           },
           "userId", "paths").on(CallLane::own),
      sync("folder_sync_imported",
           [](FolderSyncState& fs, std::string user) { return folder_sync_imported(fs, user); }, "userId").on(CallLane::own),
      sync("folder_sync_local_files",
           [](FolderSyncState& fs, std::string user) { return folder_sync_local_files(fs, user); }, "userId").on(CallLane::own),
  };
  return all;
}

// Compares the whole name, case included, and takes the first match. A second entry of the same
// name would therefore never be reached.
const Entry* find_entry(std::string_view name) {
  for (const auto& entry : entries()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

std::span<const std::string_view> command_names() {
  // The list is made once, in table order. Its views point at the names in the static table, so
  // the span handed out stays valid after the call.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& entry : entries()) out.push_back(entry.name);
    return out;
  }();
  return names;
}

// An unknown name gets the default lane instead of an error; it is dispatch_command that turns the
// name down later.
CallLane command_lane(std::string_view name) {
  const Entry* entry = find_entry(name);
  return entry ? entry->lane : CallLane::in_turn;
}

// True means that the name was known and the call has been taken on, even when the answer is an
// error or is still to come. False leaves the answer to the caller.
bool dispatch_command(AppHandle& app, Call call) {
  const Entry* entry = find_entry(call.name);
  if (!entry) return false;

  // A call without a responder still runs; its result is dropped.
  auto answer_now = [&](CommandResult result) {
    if (call.responder) call.responder->respond(std::move(result));
  };
  // A raw-body command sees whatever came and answers in its own order (token, upload, body).
  if (!entry->raw_body && (call.body() || call.stream())) {
    // Must come before the entry runs and before the object check below: both read the payload as
    // JSON, which a byte body or a stream is not.
    answer_now(fail("Command " + call.name + " expects a JSON object of arguments"));
    return true;
  }
  // Holds for commands without keys too: device_info accepts {} but refuses an array or null.
  // resolve relies on this check when it searches the payload for keys.
  if (!entry->raw_body && !call.json()->is_object()) {
    answer_now(fail("Command " + call.name + " expects a JSON object of arguments"));
    return true;
  }

  if (entry->runs == Runs::sync) {
    // Arguments are decoded and the command is run on the calling thread, so a slow command holds
    // up whatever else waits for that thread.
    answer_now(entry->run(app, call));
    return true;
  }

  // The task may run after this function has returned, so the call moves into shared storage that
  // the task keeps alive. `call` is moved from here on, so neither it nor answer_now may be used
  // below.
  auto shared_call = std::make_shared<Call>(std::move(call));
  // `app` is captured by reference and must outlive every task spawned here. Decoding also happens
  // inside the task, so a bad argument of a long command is answered from the pool, after this
  // function may have returned true.
  app.blocking->spawn([&app, entry, shared_call] {
    CommandResult result = entry->run(app, *shared_call);
    if (shared_call->responder) shared_call->responder->respond(std::move(result));
  });
  return true;
}

}  // namespace velmor
