// The storage backend's answer to a refused upload becomes the failure the user reads: it names the
// status, holds at most the answer's first 4 KiB, is whole UTF-8, and is the answer's own start.
#include "commands/storage_text.hpp"
#include "common/text.hpp"
#include "fuzz_support.hpp"
#include "transfer/storage.hpp"

using namespace velmor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  long status = 100 + (data[0] << 8 | data[1]) % 900;
  std::string_view answer = fuzz::as_text(data + 2, size - 2);
  std::string message = upload_failure_text(status, answer);
  std::string head = "Upload failed (" + std::to_string(status) + "). ";
  fuzz::require(message.starts_with(head), "names the status");
  std::string_view text = std::string_view(message).substr(head.size());
  fuzz::require(text.size() <= 4096, "bounded");
  fuzz::require(is_valid_utf8(text), "whole UTF-8");
  fuzz::require(answer.starts_with(text), "the answer's own start");
  if (answer.size() < 4096 && is_valid_utf8(answer)) fuzz::require(text == answer, "a short text answer is kept whole");
  if (answer.size() >= 4096 && is_valid_utf8(answer.substr(0, 4096)))
    fuzz::require(text.size() == 4096, "a cut needs no trimming when whole");
  return 0;
}
