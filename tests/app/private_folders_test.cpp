/*
 * Checks the start-up message for a folder that could not be created or made private, which is put
 * together from the failed step, the path and the system's own error text.
 */
#include "app/app.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace velmor {
namespace {

TEST(StartUpText, FoldersThatCannotBeMadePrivate) {
  struct Case {
    PrivateFolderError error;
    std::string text;
  } cases[] = {
      {{PrivateFolderError::Create, "/home/u/.local/share/app.velmor.desktop",
        std::make_error_code(std::errc::not_a_directory)},
       "Couldn't create /home/u/.local/share/app.velmor.desktop: Not a directory"},
      {{PrivateFolderError::Tighten, "/home/u/.cache/app.velmor.desktop/x",
        std::error_code(EPERM, std::system_category())},
       "Couldn't make /home/u/.cache/app.velmor.desktop/x private: Operation not permitted"},
  };
  // The code's category may be generic or system.
  for (const auto& c : cases) EXPECT_EQ(private_folder_error_text(c.error), c.text);
}

}  // namespace
}  // namespace velmor
