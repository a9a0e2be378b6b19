/*
 * Holds parse_range to a table of Range header values, each with a stream length and the expected
 * answer. The header names its last byte inclusively while a ByteRange ends one past it, so
 * bytes=0-1 becomes {0, 2}. Ends beyond the stream are clipped to it.
 */
#include "playback/range.hpp"

#include <gtest/gtest.h>

namespace velmor {
namespace {

struct Case {
  const char* value;
  std::uint64_t total;
  // No value means the header must be refused, as is a start at or past the total: 1000 of 1000
  // has no byte to give.
  std::optional<ByteRange> expected;
};

TEST(RangeHeader, GrammarTable) {
  // At this total a last byte of 18446744073709551615 has no successor in 64 bits, and adding one
  // would wrap to 0. The end must be clipped before the addition, giving {0, kMax}.
  constexpr std::uint64_t kMax = UINT64_MAX;
  // In a list just the first range counts, so garbage after the comma is ignored but an empty
  // first entry is refused. A suffix counts back from the end: -200 of 1000 starts at 800, and
  // -5000 covers the whole stream.
  const Case cases[] = {
      {"bytes=0-", 1000, ByteRange{0, 1000}},
      {"bytes=0-1", 1000, ByteRange{0, 2}},
      {"bytes=0-499", 1000, ByteRange{0, 500}},
      {"bytes=500-99999", 1000, ByteRange{500, 1000}},
      {"bytes=999-", 1000, ByteRange{999, 1000}},
      {"bytes=999-999", 1000, ByteRange{999, 1000}},
      {"bytes=-200", 1000, ByteRange{800, 1000}},
      {"bytes=-1", 1000, ByteRange{999, 1000}},
      {"bytes=-5000", 1000, ByteRange{0, 1000}},
      {"bytes=0-99,200-299", 1000, ByteRange{0, 100}},
      {"bytes=0-99,garbage", 1000, ByteRange{0, 100}},
      {"bytes= 10-20", 1000, ByteRange{10, 21}},
      {"bytes= 10-20 ", 1000, ByteRange{10, 21}},
      {"bytes=\t10-20\xE2\x80\x83", 1000, ByteRange{10, 21}},  // tab and an em space
      {"bytes=+10-20", 1000, ByteRange{10, 21}},
      {"bytes=10-+20", 1000, ByteRange{10, 21}},
      {"bytes=-+200", 1000, ByteRange{800, 1000}},
      {"bytes=0-18446744073709551615", 1000, ByteRange{0, 1000}},
      {"bytes=0-18446744073709551615", kMax, ByteRange{0, kMax}},
      {"bytes=0-18446744073709551614", kMax, ByteRange{0, kMax}},
      {"bytes=18446744073709551614-", kMax, ByteRange{kMax - 1, kMax}},
      {"bytes=-18446744073709551615", 1000, ByteRange{0, 1000}},
      // Invalid forms.
      {"bytes=1000-", 1000, std::nullopt},
      {"bytes=5-4", 1000, std::nullopt},
      {"bytes=-0", 1000, std::nullopt},
      {"bytes=5", 1000, std::nullopt},
      {"Bytes=0-", 1000, std::nullopt},
      {"BYTES=0-", 1000, std::nullopt},
      {"bytes=0 -9", 1000, std::nullopt},
      {"bytes=0- 9", 1000, std::nullopt},
      {"bytes=1 0-20", 1000, std::nullopt},
      {" bytes=0-", 1000, std::nullopt},
      {"bytes =0-", 1000, std::nullopt},
      {"bytes=", 1000, std::nullopt},
      {"bytes", 1000, std::nullopt},
      {"", 1000, std::nullopt},
      {"bytes=-", 1000, std::nullopt},
      {"bytes=+-5", 1000, std::nullopt},
      {"bytes=++1-5", 1000, std::nullopt},
      {"bytes=--5", 1000, std::nullopt},
      {"bytes=-5-", 1000, std::nullopt},
      {"bytes=1-2-3", 1000, std::nullopt},
      {"bytes=0x10-20", 1000, std::nullopt},
      {"bytes=1e2-", 1000, std::nullopt},
      {"bytes=18446744073709551616-", kMax, std::nullopt},  // 2^64 does not fit
      {"bytes=0-18446744073709551616", 1000, std::nullopt},
      {"bytes=-18446744073709551616", 1000, std::nullopt},
      {"bytes=,0-5", 1000, std::nullopt},  // the first range of the list is empty
      {"bytes=\xFF" "0-5", 1000, std::nullopt},  // a byte that is no digit before the range
      // An empty stream has no valid range at all.
      {"bytes=0-", 0, std::nullopt},
      {"bytes=-5", 0, std::nullopt},
      {"bytes=0-0", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    // The total is printed too, since bytes=0- appears with different totals and opposite answers.
    EXPECT_EQ(parse_range(c.value, c.total), c.expected) << '"' << c.value << "\" of " << c.total;
  }
}

}  // namespace
}  // namespace velmor
