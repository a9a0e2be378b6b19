/*
 * Sends one object to storage by a single POST and sorts the outcome into stored, refused or
 * unanswered. The target is checked first, so a bad address or credential ends the call before a
 * request is built. While the answer arrives, its first bytes are collected, and `refusal_text`
 * turns them into readable detail if the status is not 2xx.
 */
#include "transfer/storage.hpp"

#include "common/encoding.hpp"
#include "common/text.hpp"

namespace velmor {
namespace {

// Shared by the collecting handler and `refusal_text`, which takes a body of exactly this length
// as possibly cut; the two must agree.
constexpr std::size_t kErrorBodyLimit = 4096;

std::string trim_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// The longest prefix of `bytes` that is whole UTF-8, so a cut never splits a character.
std::string utf8_prefix(std::string bytes) {
  // A UTF-8 character has at most 4 bytes, so a cut leaves at most 3 stray ones. If 4096 bytes end
  // in the first two of a three-byte character, dropping 2 gives 4094 valid bytes. If no cut
  // helps, the damage lies elsewhere.
  for (std::size_t cut = 0; cut < 4 && cut <= bytes.size(); ++cut) {
    std::string_view head(bytes.data(), bytes.size() - cut);
    if (is_valid_utf8(head)) return std::string(head);
  }
  return {};
}

}  // namespace

std::expected<void, StorageTargetError> check_storage_target(const StorageTarget& target) {
  // Trimmed just as `storage_object_url` does it, so the address checked is the one posted to.
  if (!is_transfer_url(trim_trailing_slashes(target.supabase_url)))
    return std::unexpected(StorageTargetError::BadAddress);
  if (!is_header_safe(target.anon_key)) return std::unexpected(StorageTargetError::BadKey);
  if (!is_header_safe(target.access_token)) return std::unexpected(StorageTargetError::BadToken);
  return {};
}

std::string storage_object_url(const std::string& supabase_url, const std::string& object_path) {
  return trim_trailing_slashes(supabase_url) + "/storage/v1/object/tracks/" + percent_encode_path(object_path);
}

std::expected<void, StorageError> post_to_storage(const StoragePost& post) {
  if (auto checked = check_storage_target(post.target); !checked)
    return std::unexpected(StorageError{.kind = StorageError::Target, .target = checked.error()});
  HttpRequest request{
      .method = HttpRequest::Method::post,
      .url = storage_object_url(post.target.supabase_url, post.object_path),
      .headers = {{"Authorization", "Bearer " + post.target.access_token},
                  {"apikey", post.target.anon_key},
                  {"Content-Type", post.content_type},
                  {"Content-Length", std::to_string(post.size)},
                  {"x-upsert", post.upsert ? "true" : "false"}},
      .timeout = post.timeout,
      .body = post.body,
      .body_size = post.size,
  };
  std::string answer;
  HttpResponseHandlers handlers{[](const HttpResponseHead&) { return true; },
                                [&](std::span<const std::uint8_t> data) {
                                  // Only an error's text is kept, and only its start.
                                  std::size_t room = kErrorBodyLimit - std::min(kErrorBodyLimit, answer.size());
                                  // With 4000 bytes kept and 500 arriving, room is 96 and the rest
                                  // is dropped; once full, room stays 0.
                                  answer.append(reinterpret_cast<const char*>(data.data()), std::min(room, data.size()));
                                  return true;
                                }};
  auto sent = http_send(request, handlers);
  if (!sent) return std::unexpected(StorageError{.kind = StorageError::NoAnswer, .detail = sent.error().description});
  // A redirect status such as 302 therefore ends as `Refused`.
  if (*sent >= 200 && *sent <= 299) return {};
  return std::unexpected(StorageError{.kind = StorageError::Refused, .status = *sent, .detail = refusal_text(answer)});
}

std::string refusal_text(std::string_view answer) {
  std::string kept(answer.substr(0, kErrorBodyLimit));
  // Below the limit the text is complete, so invalid UTF-8 means it is not text at all and nothing
  // is kept.
  return kept.size() < kErrorBodyLimit ? (is_valid_utf8(kept) ? kept : std::string()) : utf8_prefix(std::move(kept));
}

}  // namespace velmor
