// The system keyring: one text secret per service and account.
#pragma once

namespace velmor {

class Keyring {
 public:
  virtual ~Keyring() = default;
};

}  // namespace velmor
