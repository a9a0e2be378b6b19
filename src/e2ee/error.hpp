// The one error type of the encryption layer. Each kind has a fixed message for the user; commands
// turn the error into that text at their boundary. No key material ever enters an error.
#pragma once

#include <cstdint>
#include <string>

namespace velmor {

struct E2eeError {
  enum Kind : std::uint8_t {
    WrongWordCount,  // `count`: the number of words found
    UnknownWord,     // `detail`: the word as looked up (lower-cased)
    InvalidPhrase,
    WrongPhrase,
    BadFormat,
    TrackMismatch,
    IntegrityFailed,
    Incomplete,
    NoKey,
    Io,  // `detail`: the file error's own text
  };

  Kind kind;
  std::uint64_t count = 0;
  std::string detail;

  static E2eeError wrong_word_count(std::uint64_t found) { return {WrongWordCount, found, {}}; }
  static E2eeError unknown_word(std::string word) { return {UnknownWord, 0, std::move(word)}; }
  static E2eeError io(std::string text) { return {Io, 0, std::move(text)}; }
};

// The error's message.
std::string e2ee_error_message(const E2eeError& error);
// The same, consuming the error: what a command fails with.
std::string e2ee_error_text(E2eeError&& error);

}  // namespace velmor
