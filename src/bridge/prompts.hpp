// Questions the program asks the user in dialogs of its own: a page can neither draw, read nor
// answer them, so what they guard is done only on the user's word.
#pragma once

#include <string>

namespace velmor {

struct Confirmation {
  std::string question;  // the dialog's heading
  std::string detail;    // what follows from yes
  std::string accept;    // the button that agrees; the other one is "Cancel"
};

class UserPrompts {
 public:
  virtual ~UserPrompts() = default;
  // Waits until the user answers; true only for the accepting button. Called off the main loop.
  virtual bool confirm(const Confirmation& question) = 0;
};

}  // namespace velmor
