// The user's sentences for failures of the keychain and of a track's file key, written once for the
// commands that read or save keys.
#pragma once

#include <string>
#include <string_view>

#include "e2ee/account_key.hpp"
#include "playback/encrypted_source.hpp"

namespace velmor {

// No account key for the user on this computer (or no keychain at all).
inline constexpr std::string_view kNoAccountKey = "Your encryption key isn't on this computer.";

// "Couldn't read your key from the system keychain: {}" or "Couldn't save your key to the system
// keychain: {}", filled with the store's own text.
std::string keychain_error_text(const KeychainError& error);
// Each refusal's sentence, the keychain's, or the envelope's E2eeError message.
std::string file_key_error_text(const FileKeyError& error);

}  // namespace velmor
