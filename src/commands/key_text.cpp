/*
 * Turns keychain and file-key failures into the user's sentences: a file-key error is dispatched
 * by its alternative, and one that holds a keychain error gets the same text the key commands use.
 */
#include "commands/key_text.hpp"

#include <variant>


namespace velmor {

std::string keychain_error_text(const KeychainError& error) {
  switch (error.kind) {
    case KeychainError::SaveFailed:
      return "Couldn't save your key to the system keychain: " + error.detail;
    // Shares the return after the switch, so the function has a text for whatever kind arrives.
    case KeychainError::ReadFailed:
      break;
  }
  return "Couldn't read your key from the system keychain: " + error.detail;
}

namespace {

// Visitor for FileKeyError: std::visit needs an overload for each alternative, so one added
// without a sentence here won't compile unless it converts to these.
struct FileKeyText {
  std::string operator()(FileKeyRefusal refusal) const {
    switch (refusal) {
      case FileKeyRefusal::NoAccountKey:
        break;
      case FileKeyRefusal::GrantOutdated:
        return "This track changed since it was shared. It will play once the owner next opens Velmor.";
      case FileKeyRefusal::NoDetails:
        return "Couldn't load this track's encryption details.";
      case FileKeyRefusal::OlderKey:
        return "This track was encrypted with an older key and can't be played on this computer.";
    }
    return std::string(kNoAccountKey);
  }
  std::string operator()(const KeychainError& error) const { return keychain_error_text(error); }
  std::string operator()(const E2eeError& error) const { return e2ee_error_message(error); }
};

}  // namespace

std::string file_key_error_text(const FileKeyError& error) { return std::visit(FileKeyText{}, error); }

}  // namespace velmor
