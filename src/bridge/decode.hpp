// Decoding of command arguments from JSON. Each decoder answers the value or the decoder's own error
// text; the dispatcher adds which command and key it was.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/encoding.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"

namespace velmor {

template <class T>
struct Decoder;

// What a command answers when an id argument is not one. Unlike the other decoding errors it is the
// whole answer: records and the command table pass it on without naming the key.
inline constexpr std::string_view kInvalidId = "Invalid id";
// The same for a track's key grant envelope and its own wrapped file key that are not base64.
inline constexpr std::string_view kInvalidKeyGrant = "Invalid key grant";
inline constexpr std::string_view kInvalidFileKey = "Invalid file key";

// `error` under the context `where` ("field \"x\": ..."), except a whole answer, which stays itself.
inline std::string in_context(std::string where, std::string error) {
  if (error == kInvalidId || error == kInvalidKeyGrant || error == kInvalidFileKey) return error;
  return std::move(where) + error;
}

// Record types decode themselves: `static std::expected<T, std::string> from_json(const Json&)`.
template <class T>
concept JsonRecord = requires(const Json& j) {
  { T::from_json(j) } -> std::same_as<std::expected<T, std::string>>;
};

template <class T>
std::expected<T, std::string> decode_value(const Json& value) {
  if constexpr (JsonRecord<T>) return T::from_json(value);
  else return Decoder<T>::decode(value);
}

template <>
struct Decoder<std::string> {
  static std::expected<std::string, std::string> decode(const Json& v) {
    if (!v.is_string()) return std::unexpected("expected a string, found " + json_kind(v));
    return v.get<std::string>();
  }
};

template <>
struct Decoder<bool> {
  static std::expected<bool, std::string> decode(const Json& v) {
    if (!v.is_boolean()) return std::unexpected("expected a boolean, found " + json_kind(v));
    return v.get<bool>();
  }
};

template <>
struct Decoder<std::uint64_t> {
  static std::expected<std::uint64_t, std::string> decode(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
      if (v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
      return std::unexpected("expected an unsigned integer, found a negative number");
    }
    return std::unexpected("expected an unsigned integer, found " + json_kind(v));
  }
};

// An id is parsed here once; a string that is not one fails with `kInvalidId`.
template <>
struct Decoder<Uuid> {
  static std::expected<Uuid, std::string> decode(const Json& v) {
    if (!v.is_string()) return std::unexpected("expected a string, found " + json_kind(v));
    auto id = Uuid::parse(v.get_ref<const std::string&>());
    if (!id) return std::unexpected(std::string(kInvalidId));
    return *id;
  }
};

// Bytes that travel as standard base64, decoded once here in the canonical form only (one value,
// one spelling); keys and envelopes reach the commands as bytes, never as text to decode later.
struct Base64Bytes {
  Bytes bytes;
};

template <>
struct Decoder<Base64Bytes> {
  static std::expected<Base64Bytes, std::string> decode(const Json& v) {
    if (!v.is_string()) return std::unexpected("expected a string, found " + json_kind(v));
    auto bytes = base64_decode(v.get_ref<const std::string&>());
    if (!bytes) return std::unexpected(std::string("expected standard base64"));
    return Base64Bytes{std::move(*bytes)};
  }
};

// An id argument that is also echoed or compared as the call wrote it (events, the offline list,
// folder sync's records), parsed the same way.
struct WrittenId {
  Uuid id;
  std::string text;
};

template <>
struct Decoder<WrittenId> {
  static std::expected<WrittenId, std::string> decode(const Json& v) {
    auto id = Decoder<Uuid>::decode(v);
    if (!id) return std::unexpected(std::move(id.error()));
    return WrittenId{*id, v.get<std::string>()};
  }
};

// An id that a command checks at its own point among its other checks (after the session or the
// phrase it belongs to, or once the upload token is spent), so a bad one does not fail the call
// before the command runs.
struct LateId {
  std::optional<Uuid> id;  // none: the string was not an id
  std::string text;        // as the call wrote it
};

template <>
struct Decoder<LateId> {
  static std::expected<LateId, std::string> decode(const Json& v) {
    if (!v.is_string()) return std::unexpected("expected a string, found " + json_kind(v));
    const auto& text = v.get_ref<const std::string&>();
    return LateId{Uuid::parse(text), text};
  }
};

template <>
struct Decoder<Json> {
  static std::expected<Json, std::string> decode(const Json& v) { return v; }
};

template <class T>
struct Decoder<std::optional<T>> {
  static std::expected<std::optional<T>, std::string> decode(const Json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto inner = decode_value<T>(v);
    if (!inner) return std::unexpected(inner.error());
    return std::optional<T>(std::move(*inner));
  }
};

template <class T>
struct Decoder<std::vector<T>> {
  static std::expected<std::vector<T>, std::string> decode(const Json& v) {
    if (!v.is_array()) return std::unexpected("expected an array, found " + json_kind(v));
    std::vector<T> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto item = decode_value<T>(v[i]);
      if (!item) return std::unexpected(in_context("item " + std::to_string(i) + ": ", std::move(item.error())));
      out.push_back(std::move(*item));
    }
    return out;
  }
};

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// Reads the fields of one record, keeping the first error:
//   Fields f(json);
//   Args a{.user_id = f.get<std::string>("userId"), .size = f.get<std::uint64_t>("size")};
//   if (auto e = f.error()) return std::unexpected(*e);
class Fields {
 public:
  explicit Fields(const Json& object);

  template <class T>
  T get(std::string_view key) {
    if (error_) return T{};
    const Json* v = find(key);
    if (!v) {
      if constexpr (is_optional_v<T>) return T{};
      error_ = "missing field \"" + std::string(key) + "\"";
      return T{};
    }
    auto decoded = decode_value<T>(*v);
    if (!decoded) {
      error_ = in_context("field \"" + std::string(key) + "\": ", std::move(decoded.error()));
      return T{};
    }
    return std::move(*decoded);
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  const Json* find(std::string_view key) const;

  const Json& object_;
  std::optional<std::string> error_;
};

inline std::unexpected<std::string> invalid_id() { return std::unexpected(std::string(kInvalidId)); }

}  // namespace velmor
