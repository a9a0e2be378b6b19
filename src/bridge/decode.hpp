// Decoding of command arguments from JSON. Each decoder answers the value or the decoder's own error
// text; the dispatcher adds which command and key it was.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace velmor {

template <class T>
struct Decoder;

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
      if (!item) return std::unexpected("item " + std::to_string(i) + ": " + item.error());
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
      error_ = "field \"" + std::string(key) + "\": " + decoded.error();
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

// What a command answers when an id argument is not one.
inline std::unexpected<std::string> invalid_id() { return std::unexpected(std::string("Invalid id")); }

}  // namespace velmor
