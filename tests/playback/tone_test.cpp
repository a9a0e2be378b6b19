/*
 * Plays an encrypted tone through the whole native path, from a sealed file to plain WAV bytes.
 * The fixture writes the encrypted track, a local HTTP server offers it as a remote object, and
 * playback_open returns a URL on the playback server, from which the test requests byte ranges.
 * The account key must be in the keyring before the open, and both servers must be running before
 * anything is fetched.
 */
#include "playback/tone_fixture.hpp"

#include <gtest/gtest.h>

#include "commands/playback.hpp"
#include "folder_sync/state.hpp"
#include "playback/loopback.hpp"
#include "playback/raw_http.hpp"
#include "platform/keyring.hpp"
#include "transfer/local_server.hpp"
#include "transfer/temp_dir.hpp"

namespace velmor {
namespace {

// What the audio element does with an encrypted tone: reads the head, then seeks into the middle.
TEST(EncryptedTone, StreamsAndSeeksToTheWavBytes) {
  transfer_test::TempDir dir;
  MemoryKeyring keyring;
  Uuid user = Uuid::random();
  AccountKey key{random_key(), Uuid::random()};
  // Stored under the same user id that the open arguments carry below, and the same key wraps the
  // tone's file key, so the open can get from the user to the file key.
  ASSERT_TRUE(save_account_key(keyring, user, key));
  auto tone = tone::write_encrypted_tone(dir.path(), key, 2.0);
  ASSERT_TRUE(tone);
  // Two seconds at 44100 samples of 2 bytes are 2 * 88200 = 176400 bytes, after a 44-byte WAV
  // header.
  EXPECT_EQ(tone->wav.size(), 44u + 2 * 88200);

  // Served as a remote object here; the end-to-end test puts the same file in the offline folder.
  transfer_test::LocalServer store;
  std::string sealed = transfer_test::read_text(tone->file);
  store.routes().Get("/o", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(sealed, "application/octet-stream");
  });
  store.start();

  auto server = start_playback_server("app://localhost");
  ASSERT_TRUE(server);
  StateRegistry states;
  AppHandle app{.states = &states, .keyring = &keyring};
  FolderSyncState folder_sync;
  auto args = OpenArgs::from_json(Json{{"userId", user.text()},
                                       {"trackId", tone->track.text()},
                                       {"format", "wav"},
                                       {"source", {{"kind", "remote"}, {"url", store.url("/o")}}},
                                       {"encryption", tone->encryption}});
  ASSERT_TRUE(args) << args.error();
  auto opened = playback_open(app, **server, folder_sync, *args);
  ASSERT_TRUE(opened) << opened.error();
  std::string url = std::get<Json>(*opened).get<std::string>();
  // raw_get takes the port and the request target separately, so scheme, host and port are cut off
  // and the target starts at "/s/".
  std::string target = url.substr(url.find("/s/"));

  // An open-ended range from 0 covers the whole file and is still answered with 206. The store
  // sends application/octet-stream, so audio/wav is not simply passed through.
  auto head = playback_test::raw_get((*server)->port, target, {"Range: bytes=0-"});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 206);
  EXPECT_EQ(*head->header("Content-Type"), "audio/wav");
  EXPECT_EQ(head->body.substr(0, 4), "RIFF");
  EXPECT_EQ(head->body.size(), tone->wav.size());

  // 176444 / 2 = 88222, an offset inside the samples, so the answer must be exactly the last 88222
  // plaintext bytes.
  std::uint64_t middle = tone->wav.size() / 2;
  auto seek = playback_test::raw_get((*server)->port, target, {"Range: bytes=" + std::to_string(middle) + "-"});
  ASSERT_TRUE(seek);
  EXPECT_EQ(seek->status, 206);
  EXPECT_EQ(seek->body, std::string(tone->wav.begin() + static_cast<std::ptrdiff_t>(middle), tone->wav.end()));
}

}  // namespace
}  // namespace velmor
