/*
 * Pins the exact user-facing sentence for a table of error kinds, where errors that carry a count,
 * a word or system text come from factory functions and the rest are built from the kind alone.
 */
#include "e2ee/error.hpp"

#include <gtest/gtest.h>

namespace velmor {
namespace {

TEST(E2eeError, EachKindHasItsFixedMessage) {
  struct Case {
    E2eeError error;
    std::string message;
  } cases[] = {
      {E2eeError::wrong_word_count(23), "Your recovery phrase has 24 words \u2014 this has 23."},
      {E2eeError::unknown_word("zo\u00f6"), "\u201czo\u00f6\u201d isn't a recovery phrase word. Check the spelling."},
      {{E2eeError::InvalidPhrase}, "Those words aren't a valid recovery phrase. Check the order and spelling."},
      {{E2eeError::WrongPhrase}, "That recovery phrase doesn't match this account."},
      {{E2eeError::BadFormat}, "This encrypted file is damaged or in an unknown format."},
      {{E2eeError::TrackMismatch}, "This encrypted file doesn't match its track."},
      {{E2eeError::IntegrityFailed}, "This encrypted file failed its integrity check."},
      {{E2eeError::Incomplete}, "This encrypted file is incomplete."},
      {{E2eeError::NoKey}, "Your encryption key isn't on this device."},
      {E2eeError::io("No space left on device (os error 28)"), "No space left on device (os error 28)"},
  };
  for (auto& c : cases) {
    // The message is read from the error first, because the next line moves that error into
    // e2ee_error_text and it must not be read afterwards.
    EXPECT_EQ(e2ee_error_message(c.error), c.message);
    EXPECT_EQ(e2ee_error_text(std::move(c.error)), c.message);
  }
}

}  // namespace
}  // namespace velmor
