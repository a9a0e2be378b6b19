// The program's own yes-or-no dialog, modal to a window: drawn by GTK outside the web view, so no
// page can see, press or fake its buttons.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "bridge/prompts.hpp"

namespace velmor {

// Shows `question` over `parent` with "Cancel" (focused, and the default) and the accepting
// button, and calls `answered` once: true for the accepting button, false for Cancel, Escape or a
// closed dialog. On the main loop.
void show_confirmation(GtkWindow* parent, const Confirmation& question, std::function<void(bool)> answered);

}  // namespace velmor
