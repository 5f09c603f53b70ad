// How large the web view draws the page. WebKitGTK zooms every page by the desktop's text scale
// (the font resolution over 96 dpi: GNOME's text-scaling-factor, Xft.dpi, GDK_DPI_SCALE), so a
// page that asks for a window of its own size in its pixels needs that many times as many of
// the window's logical pixels.
#pragma once

#include <gtk/gtk.h>

namespace fetchwell::shell {

// The window's logical pixels per page pixel for a view on `widget`'s screen (1 when unknown).
double page_zoom(GtkWidget* widget);

}  // namespace fetchwell::shell
