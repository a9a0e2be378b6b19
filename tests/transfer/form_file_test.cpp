/*
 * Feeds multipart form bodies to FormFileReader through a fake source and checks that exactly the
 * bytes of the one file come out. The source controls how much arrives per call and when reading
 * fails, and read_all drains the reader until it returns zero or an error. Bodies of another
 * shape, or a file whose length differs from the announced size, must end in an error. The last
 * test takes the boundary from a content type.
 */
#include "transfer/form_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace velmor {
namespace {

constexpr const char* kBoundary = "----WebKitFormBoundaryXMUWQcwn30mRO7JK";

std::string file_bytes(std::size_t size) {
  std::string out(size, '\0');
  // The first term alone repeats every 256 bytes. The second adds one for every 512 bytes, so byte
  // 0 is 0 and byte 512 is 1, and a block that is lost, doubled or moved changes the comparison.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i * 31 + (i >> 9));
  return out;
}

// A form as the engine writes one with a single file.
std::string form_of(const std::string& content, const std::string& disposition = "form-data; name=\"file\"; filename=\"long take.wav\"") {
  return std::string("--") + kBoundary + "\r\nContent-Disposition: " + disposition +
         "\r\nContent-Type: audio/wav\r\n\r\n" + content + "\r\n--" + kBoundary + "--\r\n";
}

// Hands `body` out `piece` bytes at a time; -1 once `fail_at` bytes went.
BodyRead reader_of(std::string body, std::size_t piece, std::size_t fail_at = std::string::npos) {
  // The position is shared, so copies of the returned function go on from the same place, and the
  // lambda can advance it without being mutable.
  auto at = std::make_shared<std::size_t>(0);
  return [body = std::move(body), piece, fail_at, at](std::span<std::uint8_t> out) -> std::ptrdiff_t {
    if (*at >= fail_at) return -1;
    // With pieces of 4096, a large enough buffer and a failure at 5000, the calls give 4096, then
    // 904, then -1. At the end of the body the minimum is 0, which signals the end.
    std::size_t n = std::min({out.size(), piece, body.size() - *at, fail_at - *at});
    std::memcpy(out.data(), body.data() + *at, n);
    *at += n;
    return static_cast<std::ptrdiff_t>(n);
  };
}

// Reads the whole file as the post does, in pieces of `want`: the bytes, or the first failure.
std::expected<std::string, std::string> read_all(FormFileReader& reader, std::size_t want) {
  std::string out;
  std::vector<std::uint8_t> buffer(want);
  for (;;) {
    auto got = reader.read(buffer);
    if (!got) return std::unexpected(got.error());
    // Zero bytes means the end of the file, so the buffer must not be empty or the loop would stop
    // at once.
    if (*got == 0) return out;
    out.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
}

TEST(FormFile, GivesExactlyTheFileHoweverTheBodyArrives) {
  // The sizes cover an empty file, both sides of 4096, and files that need many reads. Pieces of 1
  // and 3 bytes split the head and the delimiters at every kind of place.
  for (std::size_t size : {0, 1, 4095, 4096, 70000, 1 << 20}) {
    for (std::size_t piece : {1, 3, 4096, 65536, 1 << 21}) {
      // One byte at a time over a mebibyte would cost more than a million calls for each buffer
      // size.
      if (piece == 1 && size > 70000) continue;
      for (std::size_t want : {7, 65536}) {
        std::string content = file_bytes(size);
        FormFileReader reader(reader_of(form_of(content), piece), kBoundary, size);
        auto got = read_all(reader, want);
        ASSERT_TRUE(got.has_value()) << size << "/" << piece << ": " << got.error();
        EXPECT_TRUE(*got == content) << size << "/" << piece << "/" << want;
        // At its end it stays at its end.
        std::uint8_t more[4];
        EXPECT_EQ(reader.read(more), 0u);
      }
    }
  }
}

TEST(FormFile, RefusesEveryOtherShapeOfBody) {
  // This length is announced for every row, so the shorter and longer files differ from it by one
  // byte.
  const std::string content = file_bytes(70000);
  const std::string other = std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\nx\r\n";
  const std::string end = std::string("\r\n--") + kBoundary + "--\r\n";
  const std::string changed = "The chosen file changed after it was chosen";
  const std::string not_one = "The upload is not a form holding one file";
  struct Case {
    const char* what;
    std::string body;
    std::size_t fail_at = std::string::npos;
    std::string message;
  } cases[] = {
      {"file shorter than announced", form_of(content.substr(1)), std::string::npos, changed},
      {"file longer than announced", form_of(content + "x"), std::string::npos, changed},
      {"a second part after the file",
       form_of(content).substr(0, form_of(content).size() - end.size()) + "\r\n" + other + "--" + kBoundary + "--\r\n",
       std::string::npos, changed},
      {"no close delimiter", form_of(content).substr(0, form_of(content).size() - end.size()), std::string::npos, changed},
      {"something after the close delimiter", form_of(content) + "more", std::string::npos, changed},
      {"another boundary", "--other\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\n" + content,
       std::string::npos, not_one},
      {"a field, not a file", form_of(content, "form-data; name=\"file\""), std::string::npos, not_one},
      {"a head line without a colon", std::string("--") + kBoundary + "\r\nnonsense\r\n\r\n" + content + end,
       std::string::npos, not_one},
      {"a head that never ends", std::string("--") + kBoundary + "\r\n" + std::string(40000, 'h'), std::string::npos,
       not_one},
      {"an empty body", "", std::string::npos, not_one},
      {"the read fails in the head", form_of(content), 20, "The chosen file could not be read"},
      {"the read fails in the file", form_of(content), 5000, "The chosen file could not be read"},
  };
  for (const auto& c : cases) {
    // A failure at 20 falls inside the opening delimiter, which is 40 characters long, and one at
    // 5000 falls in the file. Both must report the failed read, not a malformed form.
    FormFileReader reader(reader_of(c.body, 4096, c.fail_at), kBoundary, content.size());
    auto got = read_all(reader, 65536);
    // Some of these bodies carry the whole file and go wrong only after it, so the error may come
    // after bytes were already handed out. A caller can rely on the file only once the end is
    // reached.
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error(), c.message) << c.what;
  }
}

TEST(FormFile, TakesTheBoundaryOnlyFromAFormType) {
  struct Case {
    std::string type;
    std::string boundary;  // empty: refused
  } cases[] = {
      {"multipart/form-data; boundary=----WebKitFormBoundaryabc", "----WebKitFormBoundaryabc"},
      {"Multipart/Form-Data;boundary=\"a b'c\"", "a b'c"},
      {"multipart/form-data; charset=utf-8; boundary=x1", "x1"},
      {"multipart/form-data", ""},
      {"multipart/form-data; boundary=", ""},
      {"multipart/form-data; boundary=" + std::string(71, 'a'), ""},
      {"multipart/form-data; boundary=a\"b", ""},
      {"multipart/form-data; boundary=\"ends in space \"", ""},
      {"multipart/mixed; boundary=x", ""},
      {"application/octet-stream", ""},
  };
  for (const auto& c : cases) {
    // The type and the parameter name match in any case, and quotes are removed. A boundary may
    // have at most 70 characters and may not end in a space, hence the refusals of 71 letters and
    // of the quoted trailing space.
    auto got = form_boundary(c.type);
    if (c.boundary.empty()) {
      EXPECT_FALSE(got.has_value()) << c.type;
    } else {
      ASSERT_TRUE(got.has_value()) << c.type;
      EXPECT_EQ(*got, c.boundary);
    }
  }
}

}  // namespace
}  // namespace velmor
