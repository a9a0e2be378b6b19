/*
 * Feeds raw request heads to parse_request_head and checks either the parsed request or the HTTP
 * status that refuses it. The heads come without the blank line that ends them on the wire, so the
 * parser has to accept the last line without a line ending.
 */
#include "common/http_head.hpp"

#include <gtest/gtest.h>

namespace velmor {
namespace {

TEST(RequestHead, ParsesOrRefusesWithTheStatusToAnswer) {
  struct Case {
    std::string head;
    int status;  // 0: parsed
    bool keep_alive = false;
    std::uint64_t body = 0;
  };
  // HTTP/1.1 keeps the connection unless told to close, and 1.0 closes it unless told to keep it.
  // When one Connection field names both, close wins, and the words match in either case. The
  // 19-digit length would fit the unsigned 64-bit body field and is still refused, so the parser's
  // bound is lower than the type's.
  const Case cases[] = {
      {"GET /s/x HTTP/1.1\r\nHost: a", 0, true},
      {"GET /s/x HTTP/1.0\r\nHost: a", 0, false},
      {"GET /s/x HTTP/1.0\r\nConnection: keep-alive", 0, true},
      {"GET /s/x HTTP/1.1\r\nConnection: close", 0, false},
      {"GET /s/x HTTP/1.1\r\nConnection: Keep-Alive, CLOSE", 0, false},
      {"GET /s/x HTTP/1.1\nHost: a", 0, true},  // bare line feeds
      {"POST /s/x HTTP/1.1\r\nContent-Length: 12", 0, true, 12},
      {"GET /s/x HTTP/1.1\r\nX:  padded value \t", 0, true},
      {"GARBAGE", 400},
      {"GET /s/x HTTP/2.0", 400},
      {"GET  /s/x HTTP/1.1", 400},
      {"GET /s/x HTTP/1.1 extra", 400},
      {"G(T /s/x HTTP/1.1", 400},
      {"GET /s\rx HTTP/1.1\r\nHost: a", 400},
      {"GET /s\tx HTTP/1.1", 400},
      {"GET /s\x7fx HTTP/1.1", 400},
      {"GET /s/x HTTP/1.1\r\nNoColon", 400},
      {"GET /s/x HTTP/1.1\r\n: empty name", 400},
      {"GET /s/x HTTP/1.1\r\nBad Name: x", 400},
      {"GET /s/x HTTP/1.1\r\nContent-Length: -1", 400},
      {"GET /s/x HTTP/1.1\r\nContent-Length: 1x", 400},
      {"GET /s/x HTTP/1.1\r\nContent-Length: 5, 5", 400},
      {"GET /s/x HTTP/1.1\r\nContent-Length: 9999999999999999999", 400},
      // Two lengths, equal or not, and any coded body could hide a second request in the first.
      {"GET /s/x HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5", 400},
      {"GET /s/x HTTP/1.1\r\nContent-Length: 0\r\ncontent-length: 40", 400},
      {"GET /s/x HTTP/1.1\r\nTransfer-Encoding: chunked", 400},
      {"GET /s/x HTTP/1.1\r\nTransfer-Encoding: identity\r\nContent-Length: 3", 400},
      {"GET /s/x HTTP/1.1\r\ntransfer-encoding: gzip", 400},
      {"GET /s/x HTTP/1.1\r\nHost: a\r\nHost: b", 400},
  };
  for (const auto& c : cases) {
    auto parsed = parse_request_head(c.head);
    // A refused head has no request to look at, so only its status is compared and the loop moves
    // on before reading a value.
    if (c.status != 0) {
      ASSERT_FALSE(parsed) << c.head;
      EXPECT_EQ(parsed.error(), c.status) << c.head;
      continue;
    }
    ASSERT_TRUE(parsed) << c.head;
    EXPECT_EQ(parsed->keep_alive, c.keep_alive) << c.head;
    EXPECT_EQ(parsed->body_length, c.body) << c.head;
  }
}

TEST(RequestHead, KeepsTargetAndFieldsAsReceived) {
  // The target keeps its escape and query undecoded, and names keep the case they came in. Only
  // the white space around values goes. Lookup by name ignores case and gives a null pointer for a
  // field that is not there.
  auto parsed = parse_request_head("GET /s/a%20b?x=1 HTTP/1.1\r\nHost: 127.0.0.1:9\r\nrange: bytes=0-\r\nX-A:  1 ");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->request.method, "GET");
  EXPECT_EQ(parsed->request.target, "/s/a%20b?x=1");
  EXPECT_EQ(parsed->request.headers,
            (HeaderList{{"Host", "127.0.0.1:9"}, {"range", "bytes=0-"}, {"X-A", "1"}}));
  ASSERT_NE(parsed->request.field("RANGE"), nullptr);
  EXPECT_EQ(*parsed->request.field("RANGE"), "bytes=0-");
  EXPECT_EQ(parsed->request.field("Origin"), nullptr);
}

TEST(RequestHead, RefusesTooManyFields) {
  std::string head = "GET / HTTP/1.1";
  // The loop runs to kMaxHeaderFields inclusive, which makes one field too many. The names differ,
  // so the refusal cannot come from a repeated field, and it has its own status, 431, not 400.
  for (std::size_t i = 0; i <= kMaxHeaderFields; ++i) head += "\r\nX-" + std::to_string(i) + ": v";
  auto parsed = parse_request_head(head);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), 431);
}

}  // namespace
}  // namespace velmor
