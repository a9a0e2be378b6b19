#include "transfer/upload_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "e2ee/track_file.hpp"
#include "transfer/test_app.hpp"

namespace velmor {
namespace {

using transfer_test::TestApp;
using transfer_test::write_bytes;

// The product alone repeats every 256 bytes; the shifted term adds one per 512, so out[0] is 0 but
// out[512] is 1 and misplaced blocks show up.
Bytes pattern(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
  return out;
}

constexpr std::size_t kSealed = kTrackChunkSize + kChunkTagSize;

struct Reads {
  const char* name;
  std::vector<std::size_t> sizes;  // the client's buffer at each read, in turn and round again
};

// However the client sizes its buffer (never a whole chunk, exactly one, room for a few, or mixed),
// the body is the whole object, its last byte only once the upload is finished, and the end
// after it.
TEST(UploadStream, TheBodyIsTheWholeObjectWhateverTheClientAsksFor) {
  const Reads reads[] = {
      {"under a chunk", {kSealed - 1}},
      {"one chunk", {kSealed}},
      {"the client's usual", {262144}},
      {"mixed", {2 * kSealed + 7, 100, 300000, 1, kSealed}},
  };
  const std::size_t sizes[] = {1, kTrackChunkSize, kTrackChunkSize + 1, 4 * kTrackChunkSize + 5, 1000000};
  for (bool handed_over : {false, true}) {
    for (const auto& read : reads) {
      for (std::size_t size : sizes) {
        SCOPED_TRACE(::testing::Message() << read.name << ", " << size << (handed_over ? ", handed over" : ", staged"));
        TestApp t;
        std::filesystem::create_directories(t.app.paths.cache_dir);
        auto staging = t.app.paths.cache_dir / "a.part";
        write_bytes(staging, {});
        Bytes plain = pattern(size);
        Bytes body;
        // Atomic because send reads it and may run on another thread than the one that sets it.
        std::atomic<bool> finishing = false;
        bool held_back = true;
        bool ended = false;
        UploadStream::Plan plan{.staging = staging, .plaintext_size = size, .track = *Uuid::parse(transfer_test::kTrack),
                                .track_text = transfer_test::kTrack};
        plan.send = [&](const StoragePost& post) -> std::expected<void, StorageError> {
          std::size_t turn = 0;
          while (body.size() < post.size) {
            // The sizes are used in rotation: with five of them, the sixth read takes index 5 % 5
            // = 0. The cap at the bytes still due keeps the last read from asking past the end.
            std::size_t room = std::min(read.sizes[turn++ % read.sizes.size()], static_cast<std::size_t>(post.size - body.size()));
            Bytes buffer(room);
            auto got = post.body(buffer);
            // An end before post.size bytes counts as a failure here; without this check a zero
            // would loop forever.
            if (!got || *got == 0 || *got > room) return std::unexpected(StorageError{.kind = StorageError::NoAnswer});
            // Only the read that completes the body records finishing, so a last byte handed out
            // before finish was called leaves held_back false.
            if (body.size() + *got == post.size) held_back = finishing;
            body.insert(body.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
          }
          // The buffer has room, so a zero can only mean the end.
          Bytes after(16);
          auto end = post.body(after);
          ended = end && *end == 0;
          return {};
        };
        auto stream = UploadStream::start(t.app, std::move(plan));
        ASSERT_TRUE(stream.has_value()) << stream.error();
        if (handed_over) {
          auto taken = (*stream)->take_from([&, at = std::size_t{0}](std::span<std::uint8_t> out) mutable
                                               -> std::expected<std::size_t, std::string> {
            // At most 10000 bytes a call makes the source give short reads; once at reaches the
            // plaintext's size, n is 0.
            std::size_t n = std::min({out.size(), plain.size() - at, std::size_t{10000}});
            std::copy_n(plain.begin() + static_cast<std::ptrdiff_t>(at), n, out.begin());
            at += n;
            return n;
          });
          ASSERT_TRUE(taken.has_value()) << taken.error();
        } else {
          // For 1000000 bytes the slices start at 0, 300000, 600000 and 900000, the last holding
          // 100000.
          for (std::size_t at = 0; at < size; at += 300000) {
            Bytes slice(plain.begin() + static_cast<std::ptrdiff_t>(at),
                        plain.begin() + static_cast<std::ptrdiff_t>(std::min(size, at + 300000)));
            ASSERT_TRUE((*stream)->append(slice).has_value());
          }
        }
        // Must precede finish, during which the last byte may already be read.
        finishing = true;
        auto finished = (*stream)->finish();
        ASSERT_TRUE(finished.has_value());
        EXPECT_TRUE(held_back);
        EXPECT_TRUE(ended);

        const TrackLayout& layout = (*stream)->file().layout;
        // Checked before decrypting, as held_back stays true when the body never completes.
        ASSERT_EQ(body.size(), layout.file_size());
        auto received = t.dir.path() / "received.velm";
        write_bytes(received, body);
        Bytes back;
        auto header = read_track_file(received, (*stream)->file().file_key.span(), *Uuid::parse(transfer_test::kTrack),
                                      [&](std::span<const std::uint8_t> c) {
                                        back.insert(back.end(), c.begin(), c.end());
                                        return true;
                                      });
        ASSERT_TRUE(header.has_value()) << e2ee_error_message(header.error());
        EXPECT_TRUE(back == plain);
        auto events = t.events.payloads("upload-progress");
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back()["sent"], layout.file_size());
      }
    }
  }
}

}  // namespace
}  // namespace velmor
