// What every fuzz target shares: the input as text, a property check that stops the run with a
// message, and the frozen values of the cross-implementation fixture.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "bridge/reply.hpp"
#include "common/encoding.hpp"
#include "common/ids.hpp"

namespace velmor::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A broken property is a finding like a crash: libFuzzer keeps the input that caused it.
inline void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

inline Bytes hex(std::string_view text) { return *hex_decode(text); }
inline Uuid id(std::string_view text) { return *Uuid::parse(text); }

// From tests/fixtures/e2ee/cross_implementation.json.
inline constexpr std::string_view kAccountKey = "ac2fca5dec436b320aae4f6c632f56a25a820a8f0c7d1064a06b45b0a7d1dfe1";
inline constexpr std::string_view kKeyId = "9b2e5c1a-7d4f-4e6b-8a3c-1f0e2d4c6b8a";
inline constexpr std::string_view kTrack = "c1d2e3f4-a5b6-4c7d-8e9f-0a1b2c3d4e5f";
inline constexpr std::string_view kFile = "5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d";
inline constexpr std::string_view kFileKey = "847677ed2bcfb7daa962f79c15d0d0529e23c434637439722c4489c55e69c354";
inline constexpr std::string_view kRecipientUser = "d4c3b2a1-9f8e-4d7c-a6b5-e4f3a2b1c0d9";
inline constexpr std::string_view kRecipientKey = "0e1d2c3b-4a59-4687-b9a8-c7d6e5f4a3b2";
inline constexpr std::string_view kRecipientSecret = "bb362ac9c1a353eeb4718d8ee686ac5b2da72fcb5fa61bd5be820e806cca670b";

}  // namespace velmor::fuzz
