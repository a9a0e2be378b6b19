/*
 * Starts a local answer server, publishes byte strings or an open file to it, and reads them back
 * over raw HTTP connections as a page would. Publishing returns a small JSON text with the
 * address, total size and piece size, which parse unpacks; fetch then asks that address for one
 * piece at a time by its offset. The last test needs no server: it checks answers handed over as
 * an open file together with a token.
 */
#include "shell/raw_answers.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>

#include "playback/raw_http.hpp"

namespace velmor {
namespace {

using playback_test::RawConnection;

struct Fetched {
  int status = 0;
  std::string body;
  std::string allow_origin;
};

struct Published {
  std::string address;
  std::uint64_t size = 0;
  std::uint64_t piece = 0;
};

Published parse(const std::string& answer) {
  Json json = Json::parse(answer);
  return {json["address"].get<std::string>(), json["size"].get<std::uint64_t>(), json["piece"].get<std::uint64_t>()};
}

Fetched fetch(const std::string& address, const std::string& origin_field) {
  auto port_at = address.find(':', 7) + 1;
  auto path_at = address.find('/', port_at);
  auto port = static_cast<std::uint16_t>(std::stoi(address.substr(port_at, path_at - port_at)));
  RawConnection c(port);
  c.send("GET " + address.substr(path_at) + " HTTP/1.1\r\n" + c.host() + origin_field + "Connection: close\r\n\r\n");
  auto response = c.read_response();
  // With no response the status stays 0, which none of the expected codes equals, so a dropped
  // connection fails the calling check.
  if (!response) return {};
  const std::string* allow = response->header("Access-Control-Allow-Origin");
  return {response->status, response->body, allow ? *allow : ""};
}

const std::string kOwn = "Origin: app://localhost\r\n";

TEST(RawAnswers, HandsEachAnswerOnceInPiecesToThePagesOriginOnly) {
  auto answers = RawAnswers::start("app://localhost");
  ASSERT_TRUE(answers) << answers.error();
  // Two full pieces and 300 bytes make three requests, the last one short. The single 'y' lies in
  // the second piece, so pieces joined in the wrong order do not compare equal.
  std::string content(2 * kAnswerPiece + 300, 'x');
  content[kAnswerPiece + 5] = 'y';
  Published p = parse((*answers)->publish(Bytes(content.begin(), content.end())));
  EXPECT_TRUE(p.address.starts_with("http://127.0.0.1:"));
  EXPECT_EQ(p.size, content.size());
  EXPECT_EQ(p.piece, kAnswerPiece);

  // Another page, or no page at all, gets nothing and leaves the answer where it is.
  EXPECT_EQ(fetch(p.address + "?at=0", "Origin: https://attacker.example\r\n").status, 403);
  EXPECT_EQ(fetch(p.address + "?at=0", "").status, 403);
  // An empty offset, one that is not a number, a wrong parameter name, and an offset equal to the
  // size, which is one past the last byte.
  for (std::string bad : std::vector<std::string>{"?at=", "?at=x", "?from=0", "?at=" + std::to_string(content.size())})
    EXPECT_EQ(fetch(p.address + bad, kOwn).status, 404) << bad;
  EXPECT_EQ((*answers)->waiting(), 1u);

  std::string read;
  for (std::uint64_t at = 0; at < p.size; at += p.piece) {
    Fetched piece = fetch(p.address + "?at=" + std::to_string(at), kOwn);
    ASSERT_EQ(piece.status, 200) << at;
    EXPECT_EQ(piece.allow_origin, "app://localhost");
    read += piece.body;
  }
  EXPECT_TRUE(read == content);
  // Read to its end, it is gone.
  EXPECT_EQ((*answers)->waiting(), 0u);
  EXPECT_EQ(fetch(p.address + "?at=0", kOwn).status, 404);

  // A lifetime of zero seconds has run out before the first request can arrive.
  Published expired = parse((*answers)->publish(Bytes(10, 1), std::chrono::seconds(0)));
  EXPECT_EQ(fetch(expired.address, kOwn).status, 404);
  // Keeps the address up to its last slash and changes only the final segment, so the request
  // reaches the right server with a name it did not give out.
  std::string guessed = p.address.substr(0, p.address.rfind('/') + 1) + std::string(32, 'A');
  EXPECT_EQ(fetch(guessed, kOwn).status, 404);
}

TEST(RawAnswers, ReadsAFileWhileItTravels) {
  auto answers = RawAnswers::start("app://localhost");
  ASSERT_TRUE(answers);
  auto path = std::filesystem::temp_directory_path() / ("velmor-raw-" + std::to_string(::getpid()));
  std::string content(kAnswerPiece + 7, 'a');
  content.back() = 'z';
  { std::ofstream(path, std::ios::binary) << content; }
  auto file = std::make_shared<const FileDescriptor>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::filesystem::remove(path);  // the open file is what is read
  Published p = parse((*answers)->publish_file(file, content.size()));
  // The pieces are asked for at once, so the last may be read first.
  std::string second = fetch(p.address + "?at=" + std::to_string(kAnswerPiece), kOwn).body;
  std::string first = fetch(p.address + "?at=0", kOwn).body;
  EXPECT_TRUE(first + second == content);
  EXPECT_EQ((*answers)->waiting(), 0u);
}

TEST(HandedAnswer, PutsBytesInAFileOfTheirOwnNamedByAFreshToken) {
  Bytes bytes(kInlineAnswerLimit + 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
  auto handed = handed_answer(bytes);
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_EQ(handed->size, bytes.size());
  // The web process reads the file from its start, whatever the position.
  Bytes read(bytes.size() + 1);
  // The buffer has room for one byte more than was handed over, so a file that is too long shows
  // up in the comparison instead of being cut to fit.
  auto got = read_at(handed->file->get(), read, 0);
  ASSERT_TRUE(got);
  read.resize(*got);
  EXPECT_TRUE(read == bytes);

  auto file = std::make_shared<const FileDescriptor>(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // An already open file is passed on as the same shared object, and the size is taken from the
  // caller: 5 is reported although /dev/null holds nothing.
  HandedAnswer other = handed_answer(file, 5);
  EXPECT_EQ(other.file, file);
  EXPECT_NE(other.token, handed->token);
  EXPECT_GE(other.token.size(), 32u);
  Json body = Json::parse(handed_answer_body(other));
  EXPECT_EQ(body, (Json{{"token", other.token}, {"size", 5}}));
}

}  // namespace
}  // namespace velmor
