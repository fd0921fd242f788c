// Scroll bars that stay in sight. The toolkit's overlay bars show only under the pointer,
// which hides that there is more to see (a list's further rows, a tree's long names).
#pragma once
#include <gtk/gtk.h>
#include <wx/window.h>

inline void KeepScrollBarsInView(wxWindow* window) {
  if (GtkWidget* widget = window->GetHandle(); widget && GTK_IS_SCROLLED_WINDOW(widget))
    gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(widget), FALSE);
}
