// What a command answers: a JSON value or raw bytes, or one message for the user.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/bytes.hpp"
#include "common/files.hpp"
#include "common/json.hpp"

namespace velmor {

// Raw answer bodies (whole audio files) travel without base64.
struct RawBody {
  Bytes bytes;
};

// A raw answer still in its file: the open file and the length to send. Whole audio files travel
// this way, so neither memory nor the command thread holds them while the page reads them.
struct RawFile {
  std::shared_ptr<const FileDescriptor> file;
  std::uint64_t size = 0;
};

using Reply = std::variant<Json, RawBody, RawFile>;

// A failure is one message string written for the user.
using CommandResult = std::expected<Reply, std::string>;

inline CommandResult ok_null() { return Reply{Json(nullptr)}; }
inline CommandResult ok_json(Json value) { return Reply{std::move(value)}; }
inline CommandResult ok_bytes(Bytes bytes) { return Reply{RawBody{std::move(bytes)}}; }
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected(std::move(message));
}

}  // namespace velmor
