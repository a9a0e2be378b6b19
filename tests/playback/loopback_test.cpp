#include "playback/loopback.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "playback/encrypted_fixture.hpp"
#include "playback/raw_http.hpp"

namespace velmor {
namespace {

using playback_test::RawConnection;
using playback_test::raw_get;
using playback_test::RawResponse;

namespace fs = std::filesystem;

constexpr std::string_view kPageOrigin = "app://localhost";

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return out;
}

class LoopbackServer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velmor-loopback-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    auto started = start_playback_server(std::string(kPageOrigin));
    ASSERT_TRUE(started) << started.error();
    server_ = *started;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Registers a plain stream over a new file and answers its token.
  std::string add_plain(const std::string& content, std::string mime = "audio/wav") {
    fs::path path = dir_ / ("f" + std::to_string(++files_));
    std::ofstream(path, std::ios::binary) << content;
    auto entry = std::make_shared<PlaybackEntry>();
    entry->source = LocalSource{path};
    entry->mime = std::move(mime);
    entry->size = content.size();
    entry->created = uptime_now();  // a stream's age counts from its creation, not from boot
    std::string token = playback_token();
    server_->registry->insert(token, entry, uptime_now());
    paths_[token] = path;
    return token;
  }

  std::uint16_t port() const { return server_->port; }

  fs::path dir_;
  std::shared_ptr<PlaybackServer> server_;
  std::map<std::string, fs::path> paths_;
  int files_ = 0;
};

TEST_F(LoopbackServer, RoutesOnlyExactTokensUnderS) {
  std::string token = add_plain("hello");
  std::string upper = token;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string target;
    int status;
  };
  const Case cases[] = {
      {"/s/" + token, 200},
      {"/s/" + token + "?t=1", 200},
      {"/s/" + token + "?", 200},
      {"/s/" + token + "/", 404},
      {"/s/" + token + "/x", 404},
      {"/s/" + upper, upper == token ? 200 : 404},
      {"/s/", 404},
      {"/s", 404},
      {"/", 404},
      {"/x/" + token, 404},
      {"/S/" + token, 404},
      {"//s/" + token, 404},
      {"/s/%41" + token.substr(1), 404},
  };
  for (const auto& c : cases) {
    auto response = raw_get(port(), c.target);
    ASSERT_TRUE(response) << c.target;
    EXPECT_EQ(response->status, c.status) << c.target;
    if (c.status == 404) {
      EXPECT_TRUE(response->program_fields().empty()) << c.target;
      EXPECT_EQ(response->declared_length, 0u);
    }
  }
}

TEST_F(LoopbackServer, AnswersRangesWithTheirFieldsInOrder) {
  std::string content = pattern(1000);
  std::string token = add_plain(content, "audio/flac");

  auto whole = raw_get(port(), "/s/" + token);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->program_fields(),
            (std::vector<std::string>{"Content-Type", "Accept-Ranges", "Access-Control-Allow-Origin", "Cache-Control"}));
  EXPECT_EQ(*whole->header("Content-Type"), "audio/flac");
  EXPECT_EQ(*whole->header("Accept-Ranges"), "bytes");
  EXPECT_EQ(*whole->header("Access-Control-Allow-Origin"), kPageOrigin);
  EXPECT_EQ(*whole->header("Cache-Control"), "no-store");
  EXPECT_EQ(whole->body, content);
  EXPECT_TRUE(whole->complete);

  auto part = raw_get(port(), "/s/" + token, {"Range: bytes=500-99999"});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->program_fields(), (std::vector<std::string>{"Content-Type", "Accept-Ranges",
                                                              "Access-Control-Allow-Origin", "Cache-Control",
                                                              "Content-Range"}));
  EXPECT_EQ(*part->header("Content-Range"), "bytes 500-999/1000");
  EXPECT_EQ(part->body, content.substr(500));

  auto suffix = raw_get(port(), "/s/" + token, {"range: bytes=-200"});
  ASSERT_TRUE(suffix);
  EXPECT_EQ(suffix->status, 206);
  EXPECT_EQ(*suffix->header("Content-Range"), "bytes 800-999/1000");
  EXPECT_EQ(suffix->body, content.substr(800));

  auto outside = raw_get(port(), "/s/" + token, {"Range: bytes=1000-"});
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->status, 416);
  EXPECT_EQ(outside->program_fields(), std::vector<std::string>{"Content-Range"});
  EXPECT_EQ(*outside->header("Content-Range"), "bytes */1000");
  EXPECT_EQ(outside->declared_length, 0u);
}

TEST_F(LoopbackServer, OnlyTheFirstRangeFieldCounts) {
  std::string token = add_plain(pattern(1000));
  auto invalid_first = raw_get(port(), "/s/" + token, {"Range: bytes=5-4", "Range: bytes=0-9"});
  ASSERT_TRUE(invalid_first);
  EXPECT_EQ(invalid_first->status, 416);
  auto valid_first = raw_get(port(), "/s/" + token, {"RANGE: bytes=0-9", "Range: bytes=5-4"});
  ASSERT_TRUE(valid_first);
  EXPECT_EQ(valid_first->status, 206);
  EXPECT_EQ(valid_first->body.size(), 10u);
}

TEST_F(LoopbackServer, AnEmptyStreamHasNoRanges) {
  std::string token = add_plain("");
  auto whole = raw_get(port(), "/s/" + token);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->declared_length, 0u);
  auto ranged = raw_get(port(), "/s/" + token, {"Range: bytes=0-"});
  ASSERT_TRUE(ranged);
  EXPECT_EQ(ranged->status, 416);
  EXPECT_EQ(*ranged->header("Content-Range"), "bytes */0");
}

TEST_F(LoopbackServer, HeadSendsTheHeadWithTheLengthButNoBody) {
  std::string token = add_plain(pattern(3000));
  RawConnection c(port());
  ASSERT_TRUE(c.send("HEAD /s/" + token + " HTTP/1.1\r\n" + c.host() + "Range: bytes=100-\r\n\r\n"));
  auto head = c.read_response(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 206);
  EXPECT_EQ(head->declared_length, 2900u);
  // The same connection goes on with the next request, so nothing of a body was sent.
  ASSERT_TRUE(c.send("GET /s/" + token + " HTTP/1.1\r\n" + c.host() + "Range: bytes=0-3\r\n\r\n"));
  auto next = c.read_response();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 206);
  EXPECT_EQ(next->body, pattern(3000).substr(0, 4));
}

TEST_F(LoopbackServer, KeepsConnectionsAliveAcrossRequests) {
  std::string content = pattern(700 * 1024);
  std::string token = add_plain(content);
  RawConnection c(port());
  for (int i = 0; i < 5; ++i) {
    std::uint64_t start = static_cast<std::uint64_t>(i) * 100'000;
    ASSERT_TRUE(c.send("GET /s/" + token + " HTTP/1.1\r\n" + c.host() + "Range: bytes=" + std::to_string(start) +
                       "-\r\n\r\n"));
    auto response = c.read_response();
    ASSERT_TRUE(response) << i;
    EXPECT_EQ(response->status, 206);
    EXPECT_TRUE(response->complete);
    EXPECT_EQ(response->body, content.substr(start)) << i;
  }
  // Pipelined requests are answered in order.
  ASSERT_TRUE(c.send("GET /nothing HTTP/1.1\r\n" + c.host() + "\r\nGET /s/" + token + " HTTP/1.1\r\n" + c.host() + "Range: bytes=0-0\r\n\r\n"));
  EXPECT_EQ(c.read_response()->status, 404);
  EXPECT_EQ(c.read_response()->body, content.substr(0, 1));
}

TEST_F(LoopbackServer, ABodyThatEndsEarlyEndsTheConnection) {
  std::string content = pattern(2 * 1024 * 1024);
  std::string token = add_plain(content);
  // The file shrinks after opening: the answer promised the old length.
  fs::resize_file(paths_[token], 300 * 1024);
  RawConnection c(port());
  ASSERT_TRUE(c.send("GET /s/" + token + " HTTP/1.1\r\n" + c.host() + "\r\n"));
  auto response = c.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->declared_length, content.size());
  EXPECT_FALSE(response->complete);
  EXPECT_EQ(response->body, content.substr(0, 300 * 1024));
  EXPECT_TRUE(c.closed_by_peer());
}

TEST_F(LoopbackServer, AFirstBlockThatCannotBeReadIs502WithOneLine) {
  std::string token = add_plain("gone soon");
  fs::remove(paths_[token]);
  ::testing::internal::CaptureStderr();
  auto response = raw_get(port(), "/s/" + token);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 502);
  EXPECT_TRUE(response->program_fields().empty());
  EXPECT_EQ(response->declared_length, 0u);
  EXPECT_EQ(err, "[playback] No such file or directory (os error 2)\n");
}

TEST_F(LoopbackServer, ARemovedStreamFinishesItsAnswerThenIsGone) {
  // Larger than the socket buffers, so most of the answer is still to be produced at the clear.
  std::string content = pattern(32 * 1024 * 1024);
  std::string token = add_plain(content);
  RawConnection c(port());
  ASSERT_TRUE(c.send("GET /s/" + token + " HTTP/1.1\r\n" + c.host() + "\r\n"));
  auto started = c.read_response(false, 1000);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->status, 200);
  server_->registry->clear();

  auto after = raw_get(port(), "/s/" + token);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 404);

  std::string rest = c.read_bytes(content.size() - 1000);
  EXPECT_EQ(started->body.size() + rest.size(), content.size());
  EXPECT_TRUE(started->body + rest == content);
}

TEST_F(LoopbackServer, RefusesMalformedRequestsAndClosesTheConnection) {
  for (std::string request : {"GARBAGE\r\n\r\n", "GET /s/x HTTP/2.0\r\n\r\n", "GET /s/x HTTP/1.1\r\nNoColon\r\n\r\n",
                              "GET  /s/x HTTP/1.1\r\n\r\n"}) {
    RawConnection c(port());
    ASSERT_TRUE(c.send(request));
    auto response = c.read_response();
    ASSERT_TRUE(response) << request;
    EXPECT_EQ(response->status, 400) << request;
    EXPECT_TRUE(c.closed_by_peer());
  }
  RawConnection big(port());
  ASSERT_TRUE(big.send("GET /s/x HTTP/1.1\r\n" + big.host() + "X-Pad: " + std::string(20000, 'a') + "\r\n\r\n"));
  auto response = big.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 431);
}

TEST_F(LoopbackServer, AnswersOnlyItsOwnHostAndThePagesOrigin) {
  std::string token = add_plain("hello");
  std::string p = std::to_string(port());
  struct Case {
    std::vector<std::string> fields;  // sent in place of the usual "Host"
    int status;
  };
  const Case cases[] = {
      {{"Host: 127.0.0.1:" + p}, 200},
      {{"Host: localhost:" + p}, 200},
      {{"Host: LocalHost:" + p}, 200},
      {{"Host: 127.0.0.1:" + p, "Origin: app://localhost"}, 200},
      {{}, 400},
      {{"Host: attacker.example"}, 421},
      {{"Host: attacker.example:" + p}, 421},
      {{"Host: 127.0.0.1"}, 421},
      {{"Host: 127.0.0.1:1"}, 421},
      {{"Host: 127.0.0.1:" + p, "Origin: http://attacker.example"}, 403},
      {{"Host: 127.0.0.1:" + p, "Origin: null"}, 403},
      {{"Host: 127.0.0.1:" + p, "Origin: app://localhost.attacker.example"}, 403},
  };
  for (const auto& c : cases) {
    RawConnection connection(port());
    std::string request = "GET /s/" + token + " HTTP/1.1\r\n";
    for (const auto& f : c.fields) request += f + "\r\n";
    ASSERT_TRUE(connection.send(request + "\r\n"));
    auto response = connection.read_response();
    ASSERT_TRUE(response) << c.fields.size();
    EXPECT_EQ(response->status, c.status) << (c.fields.empty() ? "no Host" : c.fields.back());
    if (c.status == 200) {
      EXPECT_EQ(*response->header("Access-Control-Allow-Origin"), kPageOrigin);
      EXPECT_EQ(response->body, "hello");
    } else {
      EXPECT_EQ(response->body, "");
      EXPECT_TRUE(connection.ended_by_server());
    }
  }
}

TEST_F(LoopbackServer, AStreamPastItsLifetimeIsRefused) {
  std::string token = add_plain("old");
  // The same file as a stream registered 8 hours ago, and never pruned since.
  auto entry = std::make_shared<PlaybackEntry>();
  entry->source = LocalSource{paths_[token]};
  entry->mime = "audio/wav";
  entry->size = 3;
  entry->created = uptime_now() - kStreamLifetime;
  std::string old = playback_token();
  server_->registry->insert(old, entry, entry->created);
  EXPECT_EQ(server_->registry->find(old), nullptr);
  EXPECT_NE(server_->registry->find(old, entry->created + kStreamLifetime - std::chrono::seconds(1)), nullptr);
  EXPECT_EQ(raw_get(port(), "/s/" + old)->status, 404);
  EXPECT_EQ(raw_get(port(), "/s/" + token)->status, 200);
}

TEST_F(LoopbackServer, RefusesAmbiguousBodyFramingSoNoRequestHidesInAnother) {
  std::string token = add_plain("hello");
  for (std::string framing : {"Content-Length: 0\r\nContent-Length: 5\r\n", "Content-Length: 5\r\nContent-Length: 5\r\n",
                              "Transfer-Encoding: chunked\r\n"}) {
    RawConnection c(port());
    // Whatever length a server picked, the second request would be answered or swallowed.
    ASSERT_TRUE(c.send("GET /s/" + token + " HTTP/1.1\r\n" + c.host() + framing + "\r\nGET /s/" + token +
                       " HTTP/1.1\r\n" + c.host() + "\r\n"));
    auto response = c.read_response();
    ASSERT_TRUE(response) << framing;
    EXPECT_EQ(response->status, 400) << framing;
    EXPECT_TRUE(c.ended_by_server()) << framing;
  }
}

TEST_F(LoopbackServer, ClosesAConnectionAfterAnAnswerThatSaidClose) {
  std::string content = pattern(300 * 1024);
  std::string token = add_plain(content);
  RawConnection c(port());
  ASSERT_TRUE(c.send("GET /s/" + token + " HTTP/1.1\r\n" + c.host() + "Connection: close\r\n\r\n"));
  auto response = c.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(*response->header("Connection"), "close");
  EXPECT_EQ(response->body, content);
  EXPECT_TRUE(c.ended_by_server());
}

class LimitedLoopbackServer : public LoopbackServer {
 protected:
  void SetUp() override {
    LoopbackServer::SetUp();
    auto started = start_playback_server(std::string(kPageOrigin),
                                         ServerOptions{.max_connections = 4, .head_deadline = std::chrono::milliseconds(300)});
    ASSERT_TRUE(started) << started.error();
    limited_ = *started;
  }
  void TearDown() override {
    limited_.reset();
    LoopbackServer::TearDown();
  }
  std::shared_ptr<PlaybackServer> limited_;
};

TEST_F(LimitedLoopbackServer, ClosesConnectionsBeyondItsBoundAndThoseWithoutARequest) {
  std::uint16_t port = limited_->port;
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<RawConnection>(port));
  // The fifth is closed as it arrives; the four idle ones when their head deadline passes.
  RawConnection extra(port);
  ASSERT_TRUE(extra.connected());
  EXPECT_TRUE(extra.ended_by_server());
  // One that began a head and stalled is closed as well.
  ASSERT_TRUE(idle[0]->send("GET /s/"));
  for (auto& c : idle) EXPECT_TRUE(c->ended_by_server());
  idle.clear();

  std::string token = playback_token();
  auto entry = std::make_shared<PlaybackEntry>();
  fs::path path = dir_ / "limited";
  std::ofstream(path) << "abc";
  entry->source = LocalSource{path};
  entry->size = 3;
  entry->created = uptime_now();
  limited_->registry->insert(token, entry, uptime_now());
  auto served = raw_get(port, "/s/" + token);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->body, "abc");
}

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST_F(LoopbackServer, RunsAFixedNumberOfThreadsUnderLoad) {
  std::string content = pattern(4 * 1024 * 1024);
  std::string token = add_plain(content);
  // Warm up: whatever the server starts once is started now.
  ASSERT_EQ(raw_get(port(), "/s/" + token)->body.size(), content.size());
  std::size_t before = thread_count();

  // 200 clients ask for the whole stream and read nothing: answers stall on full socket buffers.
  std::vector<std::unique_ptr<RawConnection>> clients;
  for (int i = 0; i < 200; ++i) {
    clients.push_back(std::make_unique<RawConnection>(port()));
    clients.back()->send("GET /s/" + token + " HTTP/1.1\r\n" + clients.back()->host() + "\r\n");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(thread_count(), before);

  // The server still answers once the stalled clients go.
  clients.clear();
  std::shared_ptr<RawResponse> after;
  for (int i = 0; i < 50; ++i) {
    auto r = raw_get(port(), "/s/" + token, {"Range: bytes=0-9"});
    if (r && r->status == 206) {
      after = std::make_shared<RawResponse>(*r);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, content.substr(0, 10));
}

TEST_F(LoopbackServer, AClientThatResetsGetsItsAnswerAndReadAheadDropped) {
  auto f = playback_test::make_encrypted(dir_, playback_test::patterned(32 << 20));
  std::shared_ptr<PlaybackEntry> entry = playback_test::open_stream(f, LocalSource{f.path});
  ASSERT_TRUE(entry);
  std::string token = playback_token();
  server_->registry->insert(token, entry, uptime_now());

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::string request = "GET /s/" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // Reads well into the stream, so the read-ahead is at full depth, then resets.
  std::vector<char> buffer(1 << 16);
  for (std::size_t got = 0; got < (4u << 20);) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    ASSERT_GT(n, 0);
    got += static_cast<std::size_t>(n);
  }
  linger reset{.l_onoff = 1, .l_linger = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd);

  // Only the registry and this test still hold the stream: the answer and its read-ahead let go.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (entry.use_count() > 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(entry.use_count(), 2);
  auto last = entry->cache.order().back();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(entry->cache.order().back(), last);
  EXPECT_LT(last, (32u << 20) / 65536 - 1);  // nowhere near the end of the stream
}

TEST_F(LoopbackServer, ListensOnLoopbackOnlyOnAFreshPort) {
  auto second = start_playback_server(std::string(kPageOrigin));
  ASSERT_TRUE(second);
  EXPECT_NE((*second)->port, port());
  EXPECT_NE((*second)->registry, server_->registry);

  // Another address of this computer does not reach the server.
  ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  int tried = 0;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    sockaddr_in address = *reinterpret_cast<sockaddr_in*>(i->ifa_addr);
    if ((ntohl(address.sin_addr.s_addr) >> 24) == 127) continue;
    address.sin_port = htons(port());
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << i->ifa_name;
    ::close(fd);
    ++tried;
  }
  ::freeifaddrs(list);
  if (tried == 0) GTEST_SKIP() << "no address besides loopback";
}

}  // namespace
}  // namespace velmor
