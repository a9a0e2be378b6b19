/*
 * Turns an error into the sentence shown to the user. Two kinds build their text from the error's
 * fields, Io passes its own text through, and the others are fixed.
 */
#include "e2ee/error.hpp"

#include <utility>

namespace velmor {

std::string e2ee_error_message(const E2eeError& error) {
  // Each enumerator returns inside the switch, so the empty string after it is reached only for a
  // value outside the enum.
  switch (error.kind) {
    case E2eeError::WrongWordCount:
      return "Your recovery phrase has 24 words \u2014 this has " + std::to_string(error.count) + ".";
    case E2eeError::UnknownWord:
      return "\u201c" + error.detail + "\u201d isn't a recovery phrase word. Check the spelling.";
    case E2eeError::InvalidPhrase:
      return "Those words aren't a valid recovery phrase. Check the order and spelling.";
    case E2eeError::WrongPhrase:
      return "That recovery phrase doesn't match this account.";
    case E2eeError::BadFormat:
      return "This encrypted file is damaged or in an unknown format.";
    case E2eeError::TrackMismatch:
      return "This encrypted file doesn't match its track.";
    case E2eeError::IntegrityFailed:
      return "This encrypted file failed its integrity check.";
    case E2eeError::Incomplete:
      return "This encrypted file is incomplete.";
    case E2eeError::NoKey:
      return "Your encryption key isn't on this device.";
    case E2eeError::Io:
      return error.detail;
  }
  return {};
}

std::string e2ee_error_text(E2eeError&& error) {
  // Moves the text out instead of copying it, which leaves the caller's `detail` unspecified.
  if (error.kind == E2eeError::Io) return std::move(error.detail);
  return e2ee_error_message(error);
}

}  // namespace velmor
