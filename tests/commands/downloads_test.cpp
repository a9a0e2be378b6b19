/*
 * Runs `download_track` against a local HTTP server and checks what it leaves behind: the returned
 * entry, the stored file, the manifest and the progress events. `ObjectServer` offers one body
 * under several routes, some of which fail, and `TestApp` supplies the data folder and records the
 * events. `args_for` fills in a request that a test then varies. After a failure the tests look at
 * the same places again, because the earlier file and manifest must still be there and no `.part`
 * file may remain.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "commands/downloads.hpp"
#include "commands/ids_support.hpp"
#include "transfer/local_server.hpp"
#include "transfer/offline.hpp"
#include "transfer/test_app.hpp"

namespace velmor {
namespace {

using transfer_test::LocalServer;
using transfer_test::read_text;
using transfer_test::TestApp;
using transfer_test::write_text;

using transfer_test::kTrack;
using transfer_test::kUser;

// Repeats 23 letters from the seed: index 22 gives 'w' for seed 'a', and index 23 starts again at
// 'a'. 23 does not divide a 256 KiB block (the remainder is 13), so a lost or repeated block
// shifts the pattern and shows up in a comparison.
std::string body_of(std::size_t size, char seed = 'a') {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i % 23);
  return s;
}

// Serves objects the way storage does, plus the failures a download meets.
struct ObjectServer {
  LocalServer server;
  std::string object = body_of(1000000);

  ObjectServer() {
    auto& r = server.routes();
    r.Get("/object/sized", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(object, "application/octet-stream");
    });
    r.Get("/object/empty", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("", "application/octet-stream");
    });
    r.Get("/object/chunked", [this](const httplib::Request&, httplib::Response& res) {
      // Without a declared length the client can't know the total in advance. The body goes out in
      // ten pieces of 100000 bytes, and the piece at offset 900000 reaches the end and calls
      // `done`, which closes the chunked body.
      res.set_chunked_content_provider("application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
        std::size_t n = std::min<std::size_t>(100000, object.size() - offset);
        sink.write(object.data() + offset, n);
        if (offset + n == object.size()) sink.done();
        return true;
      });
    });
    r.Get("/object/cut", [this](const httplib::Request&, httplib::Response& res) {
      // Declares the full 1000000 bytes but gives up at offset 500000, after five pieces, so the
      // client sees a connection that ends before the promised length.
      res.set_content_provider(object.size(), "application/octet-stream",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset >= object.size() / 2) return false;
                                 sink.write(object.data() + offset, 100000);
                                 return true;
                               });
    });
    r.Get("/object/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content(R"({"error":"not found"})", "application/json");
    });
    r.Get("/object/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/object/sized"); });
    server.start();
  }
  // The token in the query gives the failure test a text to search for in error messages.
  std::string url(const std::string& name) { return server.url("/object/" + name + "?token=signed-secret"); }
};

// Calls that leave `file` out share one file name, which the concurrent test relies on to make two
// downloads compete for the same target.
DownloadArgs args_for(const std::string& url, const std::string& file = std::string(kTrack) + ".velm") {
  return DownloadArgs{.user_id = test::id(kUser), .track_id = test::written(kTrack), .url = url, .file = file,
                      .track = Json{{"id", kTrack}, {"title", "Song"}}, .grant = nullptr};
}

std::filesystem::path offline(TestApp& t) { return t.app.paths.data_dir / "Offline" / kUser; }

// The error code overload turns a folder that does not exist into an empty list instead of an
// exception.
std::vector<std::string> parts_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().extension() == ".part") out.push_back(e.path().filename().string());
  return out;
}

// `track` may be null but must be present, `grant` may be absent and then reads as null, and
// unknown fields such as `extra` are ignored.
TEST(DownloadTrack, ArgumentRecord) {
  Json full = {{"userId", kUser}, {"trackId", kTrack}, {"url", "https://x"}, {"file", "a.mp3"}, {"track", nullptr}};
  auto args = DownloadArgs::from_json(full);
  ASSERT_TRUE(args.has_value()) << args.error();
  EXPECT_TRUE(args->track.is_null());
  EXPECT_TRUE(args->grant.is_null());
  full["grant"] = {{"wrapped_key", "w"}};
  full["extra"] = 1;
  EXPECT_EQ(DownloadArgs::from_json(full)->grant["wrapped_key"], "w");
  full.erase("track");
  EXPECT_EQ(DownloadArgs::from_json(full).error(), "missing field \"track\"");
  // A number is accepted for `track`, which is free-form JSON, so the error that comes back is
  // about `file`.
  full["track"] = 1;
  full["file"] = 2;
  EXPECT_EQ(DownloadArgs::from_json(full).error(), "field \"file\": expected a string, found a number");
}

TEST(DownloadTrack, StoresTheObjectRecordsItAndReportsProgress) {
  ObjectServer objects;
  TestApp t;
  DownloadsState state;
  auto result = download_track(t.app, state, args_for(objects.url("sized")));
  ASSERT_TRUE(result.has_value()) << result.error();
  const Json& entry = std::get<Json>(*result);
  EXPECT_EQ(entry["trackId"], kTrack);
  EXPECT_EQ(entry["file"], std::string(kTrack) + ".velm");
  EXPECT_EQ(entry["size"], 1000000);
  // The exact time can't be predicted, so a lower bound stands in for it; it rules out zero or an
  // unset value.
  EXPECT_GT(entry["downloadedAt"].get<std::uint64_t>(), 1700000000u);
  EXPECT_EQ(entry["track"]["title"], "Song");
  EXPECT_TRUE(entry["grant"].is_null());

  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two bodies of a megabyte each.
  EXPECT_TRUE(read_text(offline(t) / (std::string(kTrack) + ".velm")) == objects.object);
  EXPECT_TRUE(parts_in(offline(t)).empty());
  auto manifest = read_manifest(offline(t));
  ASSERT_EQ(manifest.size(), 1u);
  // The caller gets the very entry that was recorded, with the same time stamp, so the pages need
  // not read the manifest again.
  EXPECT_EQ(manifest[0].to_json(), entry);

  // Full 256 KiB blocks: one event after the third block, then the final one.
  auto events = t.events.payloads("download-progress");
  ASSERT_EQ(events.size(), 2u);
  // Three blocks of 262144 bytes make 786432. The remaining 213568 bytes don't fill a fourth block
  // and are covered by the final event. Comparing the dumped text also fixes the order of the
  // fields.
  EXPECT_EQ(events[0].dump(), std::string(R"({"trackId":")") + kTrack + R"(","received":786432,"total":1000000})");
  EXPECT_EQ(events[1]["received"], 1000000);
  EXPECT_EQ(events[1]["total"], 1000000);
}

TEST(DownloadTrack, AcceptsBodiesWithoutALengthAndEmptyOnes) {
  ObjectServer objects;
  TestApp t;
  DownloadsState state;
  auto chunked = download_track(t.app, state, args_for(objects.url("chunked"), "a.mp3"));
  ASSERT_TRUE(chunked.has_value()) << chunked.error();
  auto events = t.events.payloads("download-progress");
  ASSERT_FALSE(events.empty());
  // An unknown length is reported as a total of 0 while the body is arriving; the final event then
  // gives the received count as the total.
  EXPECT_EQ(events.front()["total"], 0);
  EXPECT_EQ(events.back()["received"], 1000000);
  EXPECT_EQ(events.back()["total"], 1000000);

  // Zero bytes is a valid result here, not an unfinished download, and the file is created all the
  // same.
  auto empty = download_track(t.app, state, args_for(objects.url("empty"), "b.mp3"));
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(std::get<Json>(*empty)["size"], 0);
  EXPECT_TRUE(std::filesystem::exists(offline(t) / "b.mp3"));

  auto redirected = download_track(t.app, state, args_for(objects.url("moved"), "c.mp3"));
  ASSERT_TRUE(redirected.has_value()) << redirected.error();
  EXPECT_EQ(std::get<Json>(*redirected)["size"], 1000000);
}

TEST(DownloadTrack, FailuresStoreNothingAndKeepWhatWasThere) {
  ObjectServer objects;
  TestApp t;
  DownloadsState state;
  const std::string file = std::string(kTrack) + ".velm";
  std::filesystem::create_directories(offline(t));
  // An earlier copy under the target name shows whether a failed download touches it before the
  // new body is complete.
  write_text(offline(t) / file, "older copy");
  write_text(offline(t) / "manifest.json", "[]");

  struct Case {
    std::string url;
    std::string message;  // empty: any text without the URL
  } cases[] = {
      {objects.url("missing"), "Download failed (404)."},
      {objects.url("cut"), ""},
      {"ftp://127.0.0.1/object?token=signed-secret", ""},
      {"http://storage.example.com/object?token=signed-secret", ""},
  };
  for (const auto& c : cases) {
    auto result = download_track(t.app, state, args_for(c.url));
    ASSERT_FALSE(result.has_value()) << c.url;
    if (!c.message.empty()) {
      EXPECT_EQ(result.error(), c.message);
    }
    // Error texts can reach the user, so they must carry neither the signed token nor the address
    // of the server.
    EXPECT_EQ(result.error().find("signed-secret"), std::string::npos) << result.error();
    EXPECT_EQ(result.error().find("127.0.0.1:"), std::string::npos) << result.error();
    EXPECT_EQ(read_text(offline(t) / file), "older copy") << c.url;
    EXPECT_EQ(read_text(offline(t) / "manifest.json"), "[]") << c.url;
    EXPECT_TRUE(parts_in(offline(t)).empty()) << c.url;
  }
  // The cut body stops at 500000 bytes, short of the 786432 at which the first event would come,
  // so even that case emits nothing.
  EXPECT_TRUE(t.events.payloads("download-progress").empty());

  // The address would serve a good body; the name alone is refused, because `../` would lead out
  // of the user's folder.
  EXPECT_EQ(download_track(t.app, state, args_for(objects.url("sized"), "../x.mp3")).error(), "Invalid file name");
}

TEST(DownloadTrack, KeepsOneEntryPerTrackAsThePagesWroteIt) {
  ObjectServer objects;
  TestApp t;
  DownloadsState state;
  auto args = args_for(objects.url("sized"), "first.mp3");
  args.track_id = test::written("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
  // The user id is given in upper case, yet the files are expected in the folder named by `kUser`:
  // the folder name comes from the parsed id, while the track id below keeps its written form.
  args.user_id = test::id("9B2D7C1E-55AA-4C3B-8F00-1234567890AB");
  ASSERT_TRUE(download_track(t.app, state, args).has_value());
  args.file = "second.velm";
  args.grant = Json{{"wrapped_key", "abc"}};
  ASSERT_TRUE(download_track(t.app, state, args).has_value());

  EXPECT_TRUE(std::filesystem::exists(offline(t) / "first.mp3"));
  EXPECT_TRUE(std::filesystem::exists(offline(t) / "second.velm"));
  auto manifest = read_manifest(offline(t));
  // The file names differ, so the second download replaces the first entry by track id. The file
  // of the first one stays on disk.
  ASSERT_EQ(manifest.size(), 1u);
  EXPECT_EQ(manifest[0].file, "second.velm");
  EXPECT_EQ(manifest[0].track_id, "3F2504E0-4F89-41D3-9A0C-0305E82C3301");
  EXPECT_EQ(manifest[0].grant["wrapped_key"], "abc");
  auto events = t.events.payloads("download-progress");
  EXPECT_EQ(events.back()["trackId"], "3F2504E0-4F89-41D3-9A0C-0305E82C3301");
}

// Two downloads of one track at once each write a temporary file of their own, so the stored
// file is one whole body, never a mix.
TEST(DownloadTrack, ConcurrentDownloadsOfOneTrackNeverShareATemporaryFile) {
  LocalServer server;
  std::mutex mutex;
  std::condition_variable both;
  int arrived = 0;
  server.routes().Get("/object/(a|b)", [&](const httplib::Request& req, httplib::Response& res) {
    {
      // Holds each request until the other has arrived, so neither body begins before both
      // downloads are under way. There is no time limit: the server must handle two requests in
      // parallel or this waits forever.
      std::unique_lock lock(mutex);
      ++arrived;
      both.notify_all();
      both.wait(lock, [&] { return arrived == 2; });
    }
    char seed = req.matches[1] == "a" ? 'a' : 'A';
    // The content provider runs after the handler has returned, so it shares ownership of the body
    // instead of referring to a local.
    auto body = std::make_shared<std::string>(body_of(700000, seed));
    res.set_content_provider(body->size(), "application/octet-stream",
                             [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               std::size_t n = std::min<std::size_t>(50000, body->size() - offset);
                               sink.write(body->data() + offset, n);
                               // The pause stretches each body over 14 pieces of 50000 bytes,
                               // which gives the two downloads time to overlap.
                               std::this_thread::sleep_for(std::chrono::milliseconds(1));
                               return true;
                             });
  });
  server.start();
  TestApp t;
  DownloadsState state;
  std::optional<CommandResult> first, second;
  std::thread a([&] { first = download_track(t.app, state, args_for(server.url("/object/a"))); });
  std::thread b([&] { second = download_track(t.app, state, args_for(server.url("/object/b"))); });
  a.join();
  b.join();
  ASSERT_TRUE(first->has_value()) << first->error();
  ASSERT_TRUE(second->has_value()) << second->error();
  std::string stored = read_text(offline(t) / (std::string(kTrack) + ".velm"));
  // Either download may finish last. The two bodies use lower and upper case letters, so a file
  // with pieces of both equals neither.
  EXPECT_TRUE(stored == body_of(700000, 'a') || stored == body_of(700000, 'A'));
  EXPECT_EQ(read_manifest(offline(t)).size(), 1u);
  EXPECT_TRUE(parts_in(offline(t)).empty());
}

}  // namespace
}  // namespace velmor
