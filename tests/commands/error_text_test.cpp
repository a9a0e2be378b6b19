// Each typed error of the layers below, as the commands word it for the user.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "commands/downloads.hpp"
#include "commands/folders.hpp"
#include "commands/key_text.hpp"
#include "commands/storage_text.hpp"
#include "folder_sync/state.hpp"
#include "folder_sync/temp_tree.hpp"

namespace velmor {
namespace {

// The kind of failure picks the opening words, and the keyring's own message follows the colon
// unchanged, including its full stop if it has one.
TEST(ErrorText, Keychain) {
  struct Case {
    KeychainError error;
    std::string text;
  } cases[] = {
      {{KeychainError::ReadFailed, "The keyring is locked."},
       "Couldn't read your key from the system keychain: The keyring is locked."},
      {{KeychainError::SaveFailed, "disk full"}, "Couldn't save your key to the system keychain: disk full"},
  };
  for (const auto& c : cases) EXPECT_EQ(keychain_error_text(c.error), c.text);
}

// A `FileKeyError` can be built from a refusal, a keychain error or an envelope error. The
// keychain error inside it is expected to read just as it does on its own.
TEST(ErrorText, FileKey) {
  struct Case {
    FileKeyError error;
    std::string text;
  } cases[] = {
      {FileKeyRefusal::NoAccountKey, "Your encryption key isn't on this computer."},
      {FileKeyRefusal::GrantOutdated,
       "This track changed since it was shared. It will play once the owner next opens Velmor."},
      {FileKeyRefusal::NoDetails, "Couldn't load this track's encryption details."},
      {FileKeyRefusal::OlderKey, "This track was encrypted with an older key and can't be played on this computer."},
      {KeychainError{KeychainError::ReadFailed, "locked"}, "Couldn't read your key from the system keychain: locked"},
      // The grant's envelope that does not open says "device", the own key "computer", as written.
      {E2eeError{E2eeError::NoKey}, "Your encryption key isn't on this device."},
  };
  for (const auto& c : cases) EXPECT_EQ(file_key_error_text(c.error), c.text);
}

TEST(ErrorText, FolderSync) {
  // A pick error is a bare value without detail, so its sentence is fixed.
  EXPECT_EQ(folder_pick_error_text(FolderPickError::CannotOpen), "That folder couldn't be opened");
  EXPECT_EQ(folder_pick_error_text(FolderPickError::NotAFolder), "Pick a folder, not a file");
  EXPECT_EQ(folder_pick_error_text(FolderPickError::AlreadySynced), "That folder is already synced");

  // The detail matters just for `Io`, where it is the whole message with nothing put in front; the
  // other two kinds leave it empty.
  struct Case {
    FolderRecordError error;
    std::string text;
  } cases[] = {
      {{FolderRecordError::BadUser, {}}, "Invalid user"},
      {{FolderRecordError::NoDataFolder, {}}, "The application's data folder is not known"},
      {{FolderRecordError::Io, "Is a directory (os error 21)"}, "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_record_error_text(c.error), c.text);
}

// The worker thread that cannot be started fails the start with the system's text, and a later
// start tries again.
TEST(ErrorText, FolderSyncWorkerThatCannotStart) {
  testing::TempTree tree;
  int launches = 0;
  // The clock stands still at zero and the launcher is replaced by a counter, so no thread runs
  // and the result of each launch is chosen here.
  FolderSyncState state([] { return SyncInstant{0}; }, [&](EventEmitter*, std::shared_ptr<SharedFolderSync>) {
    // A default-made `expected<void>` means success, so launches after the first report a worker
    // that started.
    std::expected<void, std::error_code> started;
    if (++launches == 1) started = std::unexpected(std::error_code(EAGAIN, std::system_category()));
    return started;
  });
  AppHandle app;
  app.paths = {tree.path("data"), tree.path("cache")};
  // The failed launch must not leave the state marked as running, or the next start for the same
  // user would have nothing to launch.
  auto failed = folder_sync_start(app, state, "ab-12");
  ASSERT_FALSE(failed);
  // 11 is the value of EAGAIN on Linux, so this text is tied to that platform.
  EXPECT_EQ(failed.error(), "Couldn't start folder sync: Resource temporarily unavailable (os error 11)");
  EXPECT_TRUE(folder_sync_start(app, state, "ab-12"));
  // Success alone would not prove the retry; the count shows that the launcher was asked a second
  // time.
  EXPECT_EQ(launches, 2);
  // A handle with no paths set gets the folder error, even though the state it is used with has
  // already been started.
  AppHandle no_folders;
  EXPECT_EQ(folder_sync_start(no_folders, state, "ab-12").error(), "The application's data folder is not known");
  folder_sync_stop(state);
}

// Each kind reads its own field: `Refused` takes the status, `NoAnswer` puts the detail after a
// fixed opening, `Io` shows the detail alone and `Unfinished` uses neither.
TEST(ErrorText, Downloads) {
  struct Case {
    DownloadError error;
    std::string text;
  } cases[] = {
      {{.kind = DownloadError::Refused, .status = 404}, "Download failed (404)."},
      {{.kind = DownloadError::NoAnswer, .detail = "the time limit was reached"},
       "Download failed: the time limit was reached"},
      {{.kind = DownloadError::Io, .detail = "No space left on device (os error 28)"},
       "No space left on device (os error 28)"},
      {{.kind = DownloadError::Unfinished}, "The download didn't finish. Try again."},
  };
  for (const auto& c : cases) EXPECT_EQ(download_error_text(c.error), c.text);

  // Errors of the offline folder follow the same pattern: fixed sentences for the first two, the
  // system's text as it is for `Io`.
  EXPECT_EQ(offline_error_text({OfflineError::NoDataFolder, {}}), "The application's data folder is not known");
  EXPECT_EQ(offline_error_text({OfflineError::BadName, {}}), "Invalid file name");
  EXPECT_EQ(offline_error_text({OfflineError::Io, "Permission denied (os error 13)"}), "Permission denied (os error 13)");
}

// For `Target` the kind alone is not enough, and `target` selects the sentence. `Refused` shows
// the server's detail after the status, as in "(413). too large", which a refused download does
// not.
TEST(ErrorText, StoragePosts) {
  struct Case {
    StorageError error;
    std::string text;
  } cases[] = {
      {{.kind = StorageError::Target, .target = StorageTargetError::BadAddress}, "Invalid backend address"},
      {{.kind = StorageError::Target, .target = StorageTargetError::BadKey}, "Invalid backend key"},
      {{.kind = StorageError::Target, .target = StorageTargetError::BadToken}, "Invalid access token"},
      {{.kind = StorageError::Refused, .status = 413, .detail = "too large"}, "Upload failed (413). too large"},
      {{.kind = StorageError::NoAnswer, .detail = "the server sent no answer"},
       "Upload failed: the server sent no answer"},
  };
  for (const auto& c : cases) EXPECT_EQ(storage_error_text(c.error), c.text);
}

}  // namespace
}  // namespace velmor
