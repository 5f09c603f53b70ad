#include "shell/page_zoom.h"

namespace fetchwell::shell {

namespace {

constexpr double kReferenceDpi = 96.0;

}  // namespace

double page_zoom(GtkWidget* widget) {
  // GDK reports -1 when the desktop sets no resolution; WebKit then draws at 96 dpi.
  const double dpi = gdk_screen_get_resolution(gtk_widget_get_screen(widget));
  return dpi > 0 ? dpi / kReferenceDpi : 1.0;
}

}  // namespace fetchwell::shell
