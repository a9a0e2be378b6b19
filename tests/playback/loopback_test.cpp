/*
 * Drives a real playback server through loopback sockets and checks what a client sees: statuses,
 * fields, ranges, connection reuse, deadlines and who may connect. The fixture starts a server of
 * its own for each test, and a test puts a stream into that server's registry under a fresh token
 * before asking for "/s/<token>". A single exchange goes through raw_get; a RawConnection or a
 * bare socket is used where several requests, a stalled client or the closing of the connection
 * matters. Streams are backed by files in a directory kept per test, so a test can shrink or
 * delete the file behind a stream already registered. Tests that need other limits or deadlines
 * start a further server with its own options, and streams must go into the registry of the server
 * that is asked.
 */
#include "playback/loopback.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "playback/encrypted_fixture.hpp"
#include "playback/raw_http.hpp"

namespace velmor {
namespace {

using playback_test::RawConnection;
using playback_test::raw_get;
using playback_test::RawResponse;

namespace fs = std::filesystem;

constexpr std::string_view kPageOrigin = "app://localhost";

// Each byte depends only on its offset, so a shorter pattern is a prefix of a longer one, and
// tests compare against pattern(3) for a 16 MiB stream. The i / 251 term breaks the period of 256
// that i * 7 alone would have: offset 0 gives 0, while offset 256 gives 1792 + 1 = 1793, which is
// 1 after the mask. A range answered from the wrong offset therefore shows up in the body.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return out;
}

class LoopbackServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart, and the test's name keeps
    // tests within one process apart. The directory is set before the server starts because
    // TearDown runs even when SetUp fails.
    dir_ = fs::temp_directory_path() / ("velmor-loopback-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    auto started = start_playback_server(std::string(kPageOrigin));
    // A fatal failure in SetUp skips the test body, which is why the tests use server_ without
    // checking it.
    ASSERT_TRUE(started) << started.error();
    server_ = *started;
  }
  // The server is still held at this point and is let go only when the fixture is destroyed, so
  // nothing after this may count on the files.
  void TearDown() override { fs::remove_all(dir_); }

  // Registers a plain stream over a new file and answers its token.
  std::string add_plain(const std::string& content, std::string mime = "audio/wav", PlaybackServer* into = nullptr) {
    fs::path path = dir_ / ("f" + std::to_string(++files_));
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the entry can be asked for.
    std::ofstream(path, std::ios::binary) << content;
    auto entry = std::make_shared<PlaybackEntry>();
    entry->source = LocalSource{path};
    entry->mime = std::move(mime);
    // The size is fixed here and not looked up again from the file. The server promises this
    // length even if the file shrinks later.
    entry->size = content.size();
    entry->created = uptime_now();  // a stream's age counts from its creation, not from boot
    std::string token = playback_token();
    (into ? into : server_.get())->registry->insert(token, entry, uptime_now());
    // Kept so that a test can reach the file behind a token to shrink it, delete it or register it
    // a second time.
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
  // Tokens are compared with regard to case. Should a token hold no letters, its upper-case form
  // is the same token, and the table then expects 200 for it.
  std::string upper = token;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string target;
    int status;
  };
  // A query after the token is ignored, even an empty one, but anything else around the token must
  // match exactly: a trailing slash, a doubled slash, another prefix or a percent escape in place
  // of the first character gives 404.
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
    // A refusal has neither a body nor any of the fields a stream would have, so a wrong path and
    // a wrong token look alike.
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
  // The names are compared as a list, so a changed order fails as well as a missing or additional
  // field.
  EXPECT_EQ(whole->program_fields(),
            (std::vector<std::string>{"Content-Type", "Accept-Ranges", "Access-Control-Allow-Origin", "Cache-Control"}));
  EXPECT_EQ(*whole->header("Content-Type"), "audio/flac");
  EXPECT_EQ(*whole->header("Accept-Ranges"), "bytes");
  EXPECT_EQ(*whole->header("Access-Control-Allow-Origin"), kPageOrigin);
  EXPECT_EQ(*whole->header("Cache-Control"), "no-store");
  EXPECT_EQ(whole->body, content);
  EXPECT_TRUE(whole->complete);

  // An end past the stream is cut to its last byte: 500-99999 of 1000 bytes becomes 500-999, which
  // is 500 bytes.
  auto part = raw_get(port(), "/s/" + token, {"Range: bytes=500-99999"});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->program_fields(), (std::vector<std::string>{"Content-Type", "Accept-Ranges",
                                                              "Access-Control-Allow-Origin", "Cache-Control",
                                                              "Content-Range"}));
  EXPECT_EQ(*part->header("Content-Range"), "bytes 500-999/1000");
  EXPECT_EQ(part->body, content.substr(500));

  // A suffix range counts from the end, so the last 200 of 1000 bytes start at 800. The lower-case
  // field name must be recognised too.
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
  // 5-4 ends before it begins. The server must answer 416 for it and not go on to the usable
  // second field.
  auto invalid_first = raw_get(port(), "/s/" + token, {"Range: bytes=5-4", "Range: bytes=0-9"});
  ASSERT_TRUE(invalid_first);
  EXPECT_EQ(invalid_first->status, 416);
  // The same pair in the other order: the unusable second field does no harm, and 0-9 is inclusive
  // at both ends, which makes 10 bytes.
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
  // With a size of 0 even offset 0 lies past the end, so the widest range is refused while a
  // request without a range gets 200.
  auto ranged = raw_get(port(), "/s/" + token, {"Range: bytes=0-"});
  ASSERT_TRUE(ranged);
  EXPECT_EQ(ranged->status, 416);
  EXPECT_EQ(*ranged->header("Content-Range"), "bytes */0");
}

TEST_F(LoopbackServer, HeadSendsTheHeadWithTheLengthButNoBody) {
  std::string token = add_plain(pattern(3000));
  RawConnection c(port());
  // The length is what a GET would send: from offset 100 to the end of 3000 bytes is 2900.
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
    // The starts run from 0 to 400000 within 716800 bytes, so each answer has a different length.
    // The next answer parses only if the one before it ended exactly where its declared length
    // said.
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
  // A 404 leaves the connection open. Each call reads one answer, so these two lines must stay in
  // request order; the second body is the single byte of 0-0.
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
  // The head carries the registered 2 MiB although the file now holds only 300 KiB. By the time
  // the data runs out the status can no longer change, so closing the connection is the only way
  // to tell the client that the body is short.
  EXPECT_EQ(response->declared_length, content.size());
  EXPECT_FALSE(response->complete);
  EXPECT_EQ(response->body, content.substr(0, 300 * 1024));
  EXPECT_TRUE(c.closed_by_peer());
}

TEST_F(LoopbackServer, AFirstBlockThatCannotBeReadIs502WithOneLine) {
  std::string token = add_plain("gone soon");
  // Here the failure comes before any byte of the answer is sent, so the server can still choose
  // an error status, unlike with a body that ends early.
  fs::remove(paths_[token]);
  ::testing::internal::CaptureStderr();
  auto response = raw_get(port(), "/s/" + token);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 502);
  EXPECT_TRUE(response->program_fields().empty());
  EXPECT_EQ(response->declared_length, 0u);
  // The server runs in this process, so the capture sees its log. Comparing the whole text proves
  // that exactly one line was written.
  EXPECT_EQ(err, "[playback] No such file or directory (os error 2)\n");
}

TEST_F(LoopbackServer, ARemovedStreamFinishesItsAnswerThenIsGone) {
  // Larger than the socket buffers, so most of the answer is still to be produced at the clear.
  std::string content = pattern(32 * 1024 * 1024);
  std::string token = add_plain(content);
  RawConnection c(port());
  ASSERT_TRUE(c.send("GET /s/" + token + " HTTP/1.1\r\n" + c.host() + "\r\n"));
  // Only 1000 bytes of the body are taken, which leaves the answer unfinished while the registry
  // is cleared.
  auto started = c.read_response(false, 1000);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->status, 200);
  // This drops the registry's hold on the stream. The answer in progress must keep its own, or the
  // rest of the body would not arrive.
  server_->registry->clear();

  auto after = raw_get(port(), "/s/" + token);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 404);

  std::string rest = c.read_bytes(content.size() - 1000);
  EXPECT_EQ(started->body.size() + rest.size(), content.size());
  // A plain comparison, because EXPECT_EQ would print both 32 MiB strings on a failure.
  EXPECT_TRUE(started->body + rest == content);
}

TEST_F(LoopbackServer, RefusesMalformedRequestsAndClosesTheConnection) {
  // In turn: no valid request line, a version that is not accepted, a field without a colon, and
  // two spaces where one is allowed. Each gets a new connection, since the server closes it after
  // a 400.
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
  // This request is well formed but its head is too large, which has a status of its own, 431 and
  // not 400.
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
  // A missing Host is 400, while a Host that is not this server's is 421; the port is part of the
  // match, so leaving it out or giving another one is refused as well. A missing Origin is
  // accepted, but one that is present must equal the page's in full: beginning with it is not
  // enough. Host names are compared without regard to case.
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
      // A refusal also ends the connection, so nothing more can be asked on it.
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
  // The age is exactly the lifetime when this line runs, so the bound itself already counts as
  // expired.
  entry->created = uptime_now() - kStreamLifetime;
  std::string old = playback_token();
  // The registration time is passed as the current time, so the entry has an age of zero as far as
  // this insert can tell.
  server_->registry->insert(old, entry, entry->created);
  EXPECT_EQ(server_->registry->find(old), nullptr);
  // Asked as of one second before the end of its lifetime, the same entry is found. This also
  // shows that the failed lookup above refused the stream without removing it.
  EXPECT_NE(server_->registry->find(old, entry->created + kStreamLifetime - std::chrono::seconds(1)), nullptr);
  EXPECT_EQ(raw_get(port(), "/s/" + old)->status, 404);
  EXPECT_EQ(raw_get(port(), "/s/" + token)->status, 200);
}

TEST_F(LoopbackServer, RefusesAmbiguousBodyFramingSoNoRequestHidesInAnother) {
  std::string token = add_plain("hello");
  // Two equal lengths are refused just like two different ones, and chunked framing is refused
  // outright.
  for (std::string framing : {"Content-Length: 0\r\nContent-Length: 5\r\n", "Content-Length: 5\r\nContent-Length: 5\r\n",
                              "Transfer-Encoding: chunked\r\n"}) {
    RawConnection c(port());
    // Whatever length a server picked, the second request would be answered or swallowed.
    ASSERT_TRUE(c.send("GET /s/" + token + " HTTP/1.1\r\n" + c.host() + framing + "\r\nGET /s/" + token +
                       " HTTP/1.1\r\n" + c.host() + "\r\n"));
    auto response = c.read_response();
    ASSERT_TRUE(response) << framing;
    EXPECT_EQ(response->status, 400) << framing;
    // After the 400 the connection must end without a second answer: the bytes that follow are
    // never treated as a request.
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
  // The close must come after the whole body of 300 KiB has arrived, not in place of its tail.
  EXPECT_TRUE(c.ended_by_server());
}

// Adds a second server with four places and deadlines of 300 ms, so that limits can be reached
// quickly. The base fixture's server runs beside it with its own registry, so a stream for these
// tests has to be inserted through limited_.
class LimitedLoopbackServer : public LoopbackServer {
 protected:
  void SetUp() override {
    LoopbackServer::SetUp();
    auto started = start_playback_server(std::string(kPageOrigin),
                                         ServerOptions{.max_connections = 4,
                                                       .first_head_deadline = std::chrono::milliseconds(300),
                                                       .head_deadline = std::chrono::milliseconds(300)});
    ASSERT_TRUE(started) << started.error();
    limited_ = *started;
  }
  void TearDown() override {
    // The limited server is let go before the base removes the directory its streams live in.
    limited_.reset();
    LoopbackServer::TearDown();
  }
  // The cast is unchecked, so it holds only as long as the server member really points to an
  // HttpServer.
  std::size_t open_connections() const { return std::static_pointer_cast<HttpServer>(limited_->server)->connections(); }
  std::shared_ptr<PlaybackServer> limited_;
};

TEST_F(LimitedLoopbackServer, ClosesConnectionsBeyondItsBoundAndThoseWithoutARequest) {
  std::uint16_t port = limited_->port;
  std::string token = playback_token();
  auto entry = std::make_shared<PlaybackEntry>();
  fs::path path = dir_ / "limited";
  // 16 MiB is more than the socket buffers take, so an answer to a client that reads nothing stays
  // in progress and keeps its place.
  std::ofstream(path) << pattern(16 << 20);
  entry->source = LocalSource{path};
  entry->size = 16 << 20;
  entry->created = uptime_now();
  limited_->registry->insert(token, entry, uptime_now());

  // Answers in progress to clients that read nothing hold every place: a fifth is closed as it arrives.
  std::vector<std::unique_ptr<RawConnection>> busy;
  for (int i = 0; i < 4; ++i) {
    busy.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(busy.back()->send("GET /s/" + token + " HTTP/1.1\r\n" + busy.back()->host() + "\r\n"));
  }
  // Waits for the first bytes of the fourth answer, so the places are taken before the fifth
  // connection is opened.
  ASSERT_EQ(busy.back()->read_bytes(5), "HTTP/");
  RawConnection extra(port);
  // The kernel completes the handshake before the server sees the connection, so connecting
  // succeeds and the limit shows only as a close afterwards.
  ASSERT_TRUE(extra.connected());
  EXPECT_TRUE(extra.ended_by_server());
  busy.clear();
  // Waits up to 2 seconds (100 times 20 ms) for the places to come free. Otherwise the next two
  // connections could be closed for lack of a place, and their deadlines would not be tested.
  for (int i = 0; i < 100 && open_connections() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));

  // Without a request a connection is closed at its deadline, and so is one that began a head and stalled.
  RawConnection silent(port), stalled(port);
  // Part of a request line is not a head, so sending it does not keep the connection open.
  ASSERT_TRUE(stalled.send("GET /s/"));
  EXPECT_TRUE(silent.ended_by_server());
  EXPECT_TRUE(stalled.ended_by_server());

  auto served = raw_get(port, "/s/" + token, {"Range: bytes=0-2"});
  ASSERT_TRUE(served);
  EXPECT_EQ(served->body, pattern(3));
}

// True while the server keeps the connection open and has sent nothing on it.
bool still_open(int fd) {
  pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
  // With a timeout of 0 this only looks. Data, an orderly close and a reset all make the socket
  // ready, so each of them counts as no longer open.
  return ::poll(&p, 1, 0) == 0;
}

TEST_F(LoopbackServer, ConnectionsThatSendNothingDoNotKeepOutAStream) {
  // Silent connections stay until they make room, however slowly this machine runs the test.
  auto patient = start_playback_server(std::string(kPageOrigin), ServerOptions{.first_head_deadline = std::chrono::minutes(1)});
  ASSERT_TRUE(patient);
  const std::uint16_t port = (*patient)->port;
  std::string content = pattern(300 * 1024);
  std::string token = add_plain(content, "audio/wav", patient->get());
  // The page's own kept-alive connection, between two requests.
  RawConnection page(port);
  ASSERT_TRUE(page.send("GET /s/" + token + " HTTP/1.1\r\n" + page.host() + "Range: bytes=0-9\r\n\r\n"));
  // Reading the whole answer leaves this connection idle, with one request behind it. That history
  // is what sets it apart from the silent ones.
  ASSERT_EQ(page.read_response()->body, content.substr(0, 10));

  // More silent connections than the server has places (64).
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int i = 0; i < 80; ++i) {
    silent.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(silent.back()->connected());
  }
  // All places are taken by now, so this request can be served only if the server closes something
  // else.
  auto seek = raw_get(port, "/s/" + token, {"Range: bytes=100000-100099"});
  ASSERT_TRUE(seek);
  EXPECT_EQ(seek->status, 206);
  EXPECT_EQ(seek->body, content.substr(100000, 100));

  // Silent ones made room, before the page's connection did: the page's, the 80 and the seek took
  // 18 places more than there are. Which of the oldest went depends on which thread took each one
  // in and when it ran (a thread may still be taking one in as the seek is answered by another),
  // but those that came last are all still open.
  auto ended = [&](int from, int to) {
    // Counts the connections in [from, to) that the server has ended; the index follows the order
    // in which they were opened.
    int n = 0;
    for (int i = from; i < to; ++i) n += !still_open(silent[i]->fd());
    return n;
  };
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ended(0, 40) < 17 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // One fewer than the 18 worked out above, so a connection still being taken in does not fail the
  // test.
  EXPECT_GE(ended(0, 40), 17);
  EXPECT_EQ(ended(40, 80), 0);
  // The page's connection is older than every silent one and still works, so age alone does not
  // decide which connection goes.
  ASSERT_TRUE(page.send("GET /s/" + token + " HTTP/1.1\r\n" + page.host() + "Range: bytes=10-19\r\n\r\n"));
  auto again = page.read_response();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, content.substr(10, 10));
}

TEST_F(LoopbackServer, ClosesAConnectionThatSendsNoHeadAtTheFirstHeadDeadline) {
  const auto deadline = ServerOptions{}.first_head_deadline;
  // The two deadlines must differ, with this one the shorter, or the wait below could not tell
  // which of them closed the connection.
  ASSERT_LT(deadline, ServerOptions{}.head_deadline);
  RawConnection silent(port());
  ASSERT_TRUE(silent.connected());
  auto opened = std::chrono::steady_clock::now();
  pollfd p{.fd = silent.fd(), .events = POLLIN, .revents = 0};
  // poll takes milliseconds, and count() gives them only while the deadline's type is in
  // milliseconds. The 3 seconds on top allow for a slow machine.
  ASSERT_EQ(::poll(&p, 1, static_cast<int>((deadline + std::chrono::seconds(3)).count())), 1) << "still open";
  // The clock here starts after the connection was made, so the server may have begun counting
  // slightly earlier; the 50 ms cover that.
  EXPECT_GE(std::chrono::steady_clock::now() - opened, deadline - std::chrono::milliseconds(50));
  EXPECT_TRUE(silent.ended_by_server());
}

TEST_F(LoopbackServer, RefusesConnectionsFromAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  std::string content = pattern(1000);
  std::string token = add_plain(content);
  // Built before the fork, because joining strings allocates memory and the child must not do
  // that. The token and Host are valid, so only the user can be the reason for a refusal.
  const std::string request = "GET /s/" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                              "\r\nConnection: close\r\n\r\n";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The child only makes system calls: another thread may have held a lock when it was forked.
  // It exits 0 when the server closed the connection without a byte, 1 when it answered.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to change first: once the user is no longer root, the process may not change
    // its group. Exit codes 3 and 4 keep a failed setup apart from the two results of the test.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char byte;
    // A close gives 0 and a reset gives -1, and both count as refused; only a byte received means
    // the server answered.
    ssize_t n = ::recv(fd, &byte, 1, 0);
    ::_exit(n > 0 ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "another user's connection was answered";
  // This user's connections are served as before.
  auto own = raw_get(port(), "/s/" + token);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->body, content);
}

TEST(LoopbackPeerOwner, NamesTheUserOfTheOtherEnd) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  // The bind asked for port 0, so the kernel chose one. getsockname writes it into address, which
  // both clients below connect to.
  socklen_t size = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  // A client over IPv4 and one over an IPv4-mapped IPv6 address.
  int v4 = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The connection completes without an accept because the listener's queue holds it, so one
  // thread can play both ends.
  ASSERT_EQ(::connect(v4, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The mapped address lets an IPv6 socket reach the IPv4 listener. The port is copied as it is,
  // already in network byte order.
  sockaddr_in6 mapped{};
  mapped.sin6_family = AF_INET6;
  mapped.sin6_port = address.sin_port;
  ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr), 1);
  ASSERT_EQ(::connect(v6, reinterpret_cast<sockaddr*>(&mapped), sizeof mapped), 0);
  // Connections are accepted in the order they were made, so a failure with 0 concerns the IPv4
  // client and one with 1 the mapped client.
  for (int i = 0; i < 2; ++i) {
    int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(loopback_peer_owner(accepted), std::optional<uid_t>(::geteuid())) << i;
    ::close(accepted);
  }
  // Not a connection at all.
  EXPECT_EQ(loopback_peer_owner(listener), std::nullopt);
  for (int fd : {v4, v6, listener}) ::close(fd);
}

std::size_t thread_count() {
  std::size_t n = 0;
  // On Linux this directory has one entry for each thread of the process, so the count includes
  // the test's own threads as well as the server's.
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
    // The result is not checked: 200 clients are more than the server has places for, so it may
    // already have closed some of them.
    clients.back()->send("GET /s/" + token + " HTTP/1.1\r\n" + clients.back()->host() + "\r\n");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The number must be exactly the same, so neither a connection nor a stalled answer may get a
  // thread of its own.
  EXPECT_EQ(thread_count(), before);

  // The server still answers once the stalled clients go.
  clients.clear();
  std::shared_ptr<RawResponse> after;
  // A request can be turned away until the server has noticed that the old clients are gone, so it
  // is repeated up to 50 times, 100 ms apart.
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
  // 32 MiB is 512 chunks of 65536 bytes, far more than the client below reads before it resets.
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
  // Reads at least 4 MiB, the plaintext of 64 chunks. A close or an error before that fails the
  // test instead of looping forever.
  for (std::size_t got = 0; got < (4u << 20);) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    ASSERT_GT(n, 0);
    got += static_cast<std::size_t>(n);
  }
  // Lingering for zero seconds makes close send a reset and drop unsent data, where a plain close
  // would end the connection in the orderly way.
  linger reset{.l_onoff = 1, .l_linger = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd);

  // Only the registry and this test still hold the stream: the answer and its read-ahead let go.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The server lets go on its own threads some time after the reset, so the count is polled for up
  // to 5 seconds before it is checked.
  while (entry.use_count() > 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(entry.use_count(), 2);
  // If reading ahead were still going on, another chunk would come last in the cache's order
  // within the 100 ms that follow.
  auto last = entry->cache.order().back();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(entry->cache.order().back(), last);
  // 33554432 / 65536 - 1 = 511, the number of the last chunk counting from 0.
  EXPECT_LT(last, (32u << 20) / 65536 - 1);  // nowhere near the end of the stream
}

TEST_F(LoopbackServer, ListensOnLoopbackOnlyOnAFreshPort) {
  auto second = start_playback_server(std::string(kPageOrigin));
  ASSERT_TRUE(second);
  EXPECT_NE((*second)->port, port());
  // Separate registries mean that a token from one server is unknown to the other.
  EXPECT_NE((*second)->registry, server_->registry);

  // Another address of this computer does not reach the server.
  ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  int tried = 0;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface can be listed without an address, so the pointer has to be checked before the
    // family is read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    sockaddr_in address = *reinterpret_cast<sockaddr_in*>(i->ifa_addr);
    if ((ntohl(address.sin_addr.s_addr) >> 24) == 127) continue;
    address.sin_port = htons(port());
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port is the right one, so a connection that succeeds would mean the server listens on
    // more than loopback.
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << i->ifa_name;
    ::close(fd);
    ++tried;
  }
  ::freeifaddrs(list);
  // By now the checks on the second server have run; the skip only reports that no other address
  // could be tried.
  if (tried == 0) GTEST_SKIP() << "no address besides loopback";
}

}  // namespace
}  // namespace velmor
