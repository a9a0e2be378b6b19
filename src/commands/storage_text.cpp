/*
 * Turns the ways a storage post can fail into the sentence the user reads, with the target's own
 * faults worded separately. In both switches the last kind breaks out to the final return, so a
 * value outside the cases still gets a sentence.
 */
#include "commands/storage_text.hpp"

namespace velmor {

std::string storage_target_text(StorageTargetError error) {
  switch (error) {
    case StorageTargetError::BadKey:
      return "Invalid backend key";
    case StorageTargetError::BadToken:
      return "Invalid access token";
    case StorageTargetError::BadAddress:
      break;
  }
  return "Invalid backend address";
}

std::string storage_error_text(const StorageError& error) {
  switch (error.kind) {
    case StorageError::Target:
      return storage_target_text(error.target);
    case StorageError::Refused:
      return "Upload failed (" + std::to_string(error.status) + "). " + error.detail;
    case StorageError::NoAnswer:
      break;
  }
  return "Upload failed: " + error.detail;
}

std::string upload_failure_text(long status, std::string_view answer) {
  return storage_error_text(StorageError{.kind = StorageError::Refused, .status = status, .detail = refusal_text(answer)});
}

}  // namespace velmor
