// Loading of the vector and fixture files the encryption tests check against.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "bridge/reply.hpp"
#include "common/encoding.hpp"
#include "common/files.hpp"

namespace velmor::test {

inline Json load_json(const std::string& path) {
  auto text = read_file(path);
  // ADD_FAILURE marks the test as failed but lets it go on, since ASSERT macros cannot be used in
  // a function that returns a value. The caller then gets an empty Json.
  if (!text) {
    ADD_FAILURE() << "cannot read " << path;
    return Json();
  }
  return Json::parse(*text);
}

inline Json vector_file(std::string_view name) {
  return load_json(std::string(VELMOR_SOURCE_DIR) + "/tests/vectors/" + std::string(name));
}

inline Json fixture_file(std::string_view name) {
  return load_json(std::string(VELMOR_TEST_FIXTURES) + "/e2ee/" + std::string(name));
}

inline Bytes hex(std::string_view text) {
  auto bytes = hex_decode(text);
  // Bad hex fails the test and yields empty bytes, so callers need no check of their own.
  if (!bytes) ADD_FAILURE() << "bad hex in test data: " << text;
  return bytes.value_or(Bytes{});
}

// Copies by iterators, so zero bytes are kept.
inline std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace velmor::test
