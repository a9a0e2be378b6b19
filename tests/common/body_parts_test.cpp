/*
 * Gathers body slices into a list of iovec parts and moves that list on after each write, checking
 * both steps by plain numbers. One shared buffer turns offset and length pairs into slices or
 * parts and turns resulting parts back into pairs for comparison. The last test joins the two
 * calls as a sender would: gather once up to the limit, write some bytes, advance by the count
 * written, and repeat until no part is left.
 */
#include "common/body_parts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

#include "common/bytes.hpp"

namespace velmor {
namespace {

// Parts and slices as (offset, length) within one buffer, so a case reads as numbers.
using Span = std::pair<std::size_t, std::size_t>;

struct Buffer {
  // Each byte holds its own index, 0 to 63, so a byte that is lost, repeated or out of place shows
  // up in a comparison.
  Bytes bytes = Bytes(64);
  Buffer() { std::iota(bytes.begin(), bytes.end(), std::uint8_t{0}); }
  BodySlices slices(const std::vector<Span>& spans) const {
    BodySlices out;
    for (auto [at, length] : spans) out.push_back(std::span(bytes).subspan(at, length));
    return out;
  }
  std::vector<iovec> parts(const std::vector<Span>& spans) const {
    std::vector<iovec> out;
    // iov_base is a pointer to non-const data even for writing, hence the cast; the tests only
    // read through it.
    for (auto [at, length] : spans) out.push_back({const_cast<std::uint8_t*>(bytes.data() + at), length});
    return out;
  }
  // Subtracting the buffer's start gives back the offset, which holds only for parts that point
  // into this same object's bytes.
  std::vector<Span> spans(const std::vector<iovec>& parts) const {
    std::vector<Span> out;
    for (const auto& part : parts)
      out.emplace_back(static_cast<const std::uint8_t*>(part.iov_base) - bytes.data(), part.iov_len);
    return out;
  }
};

TEST(GatherParts, TakesSlicesInOrderUpToTheLimit) {
  struct Case {
    const char* name;
    std::vector<Span> slices;
    std::uint64_t limit;
    std::vector<Span> parts;
  };
  // With limit 7 the first slice uses 4 bytes, so only 3 of the second slice's 6 are taken, giving
  // {10, 3}.
  const Case cases[] = {
      {"all of them", {{0, 4}, {10, 6}}, 100, {{0, 4}, {10, 6}}},
      {"the limit inside a slice", {{0, 4}, {10, 6}}, 7, {{0, 4}, {10, 3}}},
      {"the limit on a boundary", {{0, 4}, {10, 6}}, 4, {{0, 4}}},
      {"empty slices among them", {{0, 0}, {0, 4}, {5, 0}, {10, 6}, {20, 0}}, 100, {{0, 4}, {10, 6}}},
      {"only empty slices", {{0, 0}, {3, 0}}, 100, {}},
      {"no slices", {}, 100, {}},
      {"nothing left to send", {{0, 4}}, 0, {}},
  };
  Buffer buffer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = buffer.parts({{40, 2}});  // parts already waiting stay first
    // The returned count covers only what this call added; the 2 bytes already waiting are not in
    // it.
    std::uint64_t bytes = gather_parts(buffer.slices(c.slices), c.limit, parts);
    std::vector<Span> expected{{40, 2}};
    expected.insert(expected.end(), c.parts.begin(), c.parts.end());
    EXPECT_EQ(buffer.spans(parts), expected);
    std::uint64_t total = 0;
    for (auto [at, length] : c.parts) total += length;
    EXPECT_EQ(bytes, total);
  }
}

TEST(AdvanceParts, DropsWhatWasWrittenAndMovesIntoTheRest) {
  struct Case {
    const char* name;
    std::size_t sent;
    std::vector<Span> left;
  };
  // Parts of 5, 0, 3 and 4 bytes.
  const std::vector<Span> parts{{0, 5}, {5, 0}, {8, 3}, {20, 4}};
  // Sending 6 uses up the 5-byte part and one byte of the 3-byte part, leaving {9, 2}. Sending 0
  // keeps even the empty part, while sending 5 drops it together with the part before it.
  const Case cases[] = {
      {"nothing", 0, {{0, 5}, {5, 0}, {8, 3}, {20, 4}}},
      {"within the first", 2, {{2, 3}, {5, 0}, {8, 3}, {20, 4}}},
      {"the first whole, with the empty one after it", 5, {{8, 3}, {20, 4}}},
      {"across a boundary", 6, {{9, 2}, {20, 4}}},
      {"up to the last", 8, {{20, 4}}},
      {"into the last", 11, {{23, 1}}},
      {"all of it", 12, {}},
  };
  Buffer buffer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto left = buffer.parts(parts);
    advance_parts(left, c.sent);
    EXPECT_EQ(buffer.spans(left), c.left);
  }
}

// A body sent by writes of every size: the bytes come out whole and in order.
TEST(BodyParts, PartialWritesOfAnySizeDeliverTheBodyInOrder) {
  Buffer buffer;
  const std::vector<Span> slices{{0, 7}, {7, 0}, {7, 1}, {8, 13}, {21, 0}, {21, 30}};
  // The slices add up to 51 bytes and follow each other from offset 0, so 45 takes 24 of the last
  // 30 and the expected body is simply the buffer's first 45 bytes.
  const std::uint64_t limit = 45;  // the answer's length ends inside the last slice
  for (std::size_t step = 1; step <= 16; ++step) {
    SCOPED_TRACE(testing::Message() << "writes of " << step);
    std::vector<iovec> parts;
    ASSERT_EQ(gather_parts(buffer.slices(slices), limit, parts), limit);
    Bytes written;
    // The loop ends because a part whose bytes are all sent leaves the list; one kept at length
    // zero would leave nothing to send and the list still not empty.
    while (!parts.empty()) {
      std::size_t sent = 0;
      for (const auto& part : parts) {
        // The break below stops at equality, so sent is less than step here and the subtraction
        // cannot wrap.
        std::size_t take = std::min(part.iov_len, step - sent);
        auto* from = static_cast<const std::uint8_t*>(part.iov_base);
        written.insert(written.end(), from, from + take);
        sent += take;
        if (sent == step) break;
      }
      advance_parts(parts, sent);
    }
    EXPECT_EQ(written, Bytes(buffer.bytes.begin(), buffer.bytes.begin() + limit));
  }
}

}  // namespace
}  // namespace velmor
