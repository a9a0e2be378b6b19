/*
 * Queues a job on GLib's default main context from whichever thread calls; it runs once, then the
 * destroy notify frees the heap copy.
 */
#include <glib.h>

#include "shell/shell.hpp"

namespace velmor {

void run_on_main(std::function<void()> job) {
  auto* heap = new std::function<void()>(std::move(job));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace velmor
