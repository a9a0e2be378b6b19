// The file of a form the engine posts for the pages (multipart/form-data): a form holding one file
// the user chose is read by the engine straight from the disk, so the file's bytes never pass
// through the page. This reads such a body as it arrives: the one part's head, checked and skipped,
// then exactly the announced size of file bytes, then the closing delimiter and the body's end.
// Anything else fails, so a file that grew or shrank since it was chosen, or a form of another
// shape, never passes for the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

// Reads the next bytes of a body into `out`: how many, 0 at its end, negative on a failure.
using BodyRead = std::function<std::ptrdiff_t(std::span<std::uint8_t>)>;

// The boundary of a "multipart/form-data" content type (RFC 2046: 1 to 70 characters, quoted or
// not); an error for any other type.
std::expected<std::string, std::string> form_boundary(std::string_view content_type);

class FormFileReader {
 public:
  // The longest part head taken (the delimiter, the disposition with the file's name, its type).
  static constexpr std::size_t kMaxHead = 16384;

  FormFileReader(BodyRead body, std::string boundary, std::uint64_t size);

  // The next file bytes, at most `out.size()`: 0 once all `size` bytes were read and the body
  // ended as a form of this one file ends. Fails with the text to show.
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> out);

 private:
  std::expected<void, std::string> read_head();
  std::expected<void, std::string> read_end();
  std::expected<std::size_t, std::string> pull(std::span<std::uint8_t> out);

  BodyRead body_;
  std::string boundary_;
  std::uint64_t left_;
  bool head_read_ = false;
  bool ended_ = false;
  std::vector<std::uint8_t> pending_;  // bytes read past the head, handed out first
  std::size_t pending_at_ = 0;
};

}  // namespace velmor
