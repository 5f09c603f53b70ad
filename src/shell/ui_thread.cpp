/*
 * Passes a closure through GLib's C callback interface by moving it to the heap, where run_task
 * calls it and delete_task frees it.
 */
#include "shell/ui_thread.h"

#include <glib.h>

namespace fetchwell::shell {

namespace {

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Ends the source, so the task runs once.
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void run_on_ui(std::function<void()> task) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task,
                             new std::function<void()>(std::move(task)), delete_task);
}

}  // namespace fetchwell::shell
