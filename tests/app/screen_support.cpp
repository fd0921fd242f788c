/*
 * Reads the display's pixels through GDK into wxImage pictures, measures them, and drives the
 * pointer and keys through wxUIActionSimulator. Capture by screen rectangle underlies the window
 * capture, KeepPicture and the tests' pixel counts. DarkPixels and DifferingPixels turn a picture
 * into counts that tests compare with thresholds. Each input helper pumps events after sending, so
 * the toolkit has handled the event before the caller looks. ClickTreeLabel scrolls the tree
 * itself, then clicks through ClickAt.
 */
#include "tests/app/screen_support.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <wx/uiaction.h>
#include <wx/window.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tests/app/gui_support.h"

namespace guitest {

wxImage Capture(const wxRect& rect) {
  // Flushes pending requests so drawing already asked for reaches the server before its pixels are
  // read.
  gdk_display_sync(gdk_display_get_default());
  GdkPixbuf* pixels =
      gdk_pixbuf_get_from_window(gdk_get_default_root_window(), rect.x, rect.y, rect.width, rect.height);
  wxImage image(rect.width, rect.height);
  // A failed read returns a picture of the asked size that no pixel was copied into.
  if (!pixels) return image;
  const int channels = gdk_pixbuf_get_n_channels(pixels), stride = gdk_pixbuf_get_rowstride(pixels);
  const guchar* data = gdk_pixbuf_get_pixels(pixels);
  for (int y = 0; y < rect.height; ++y)
    for (int x = 0; x < rect.width; ++x) {
      // Rows are rowstride bytes apart and pixels are channels bytes apart, so a fourth alpha byte
      // is stepped over and only the first three are copied.
      const guchar* p = data + y * stride + x * channels;
      image.SetRGB(x, y, p[0], p[1], p[2]);
    }
  g_object_unref(pixels);
  return image;
}

wxImage Capture(wxWindow* window, wxRect part) {
  if (part.IsEmpty()) part = wxRect(wxPoint(0, 0), window->GetClientSize());
  return Capture(wxRect(window->ClientToScreen(part.GetTopLeft()), part.GetSize()));
}

bool KeepPicture(wxWindow* window, const std::string& name) {
  const char* dir = std::getenv("PELLITON_SCREENSHOT_DIR");
  if (!dir) return true;
  // Screen position and full size take in the frame, unlike the client-area capture.
  const wxRect rect(window->GetScreenPosition(), window->GetSize());
  return Capture(rect).SaveFile(wxString::FromUTF8(std::string(dir) + "/" + name + ".png"), wxBITMAP_TYPE_PNG);
}

int DarkPixels(const wxImage& image) {
  int count = 0;
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x)
      if (image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y) < 3 * 110) ++count;
  return count;
}

int DifferingPixels(const wxImage& a, const wxImage& b) {
  if (a.GetSize() != b.GetSize()) return a.GetWidth() * a.GetHeight();
  int count = 0;
  for (int y = 0; y < a.GetHeight(); ++y)
    for (int x = 0; x < a.GetWidth(); ++x)
      if (std::abs(a.GetRed(x, y) - b.GetRed(x, y)) + std::abs(a.GetGreen(x, y) - b.GetGreen(x, y)) +
              std::abs(a.GetBlue(x, y) - b.GetBlue(x, y)) >
          48)
        ++count;
  return count;
}

double Luminance(unsigned char r, unsigned char g, unsigned char b) {
  auto channel = [](unsigned char v) {
    const double c = v / 255.0;
    // Linearises an sRGB channel value before weighting. White gives 1 and black 0, so
    // ContrastRatio runs from 1 up to (1+0.05)/(0+0.05) = 21.
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

double ContrastRatio(const wxColour& a, const wxColour& b) {
  const double la = Luminance(a.Red(), a.Green(), a.Blue()), lb = Luminance(b.Red(), b.Green(), b.Blue());
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void MoveTo(wxWindow* window, const wxPoint& clientPoint) {
  wxUIActionSimulator sim;
  sim.MouseMove(window->ClientToScreen(clientPoint));
  Pump(60);
}

void ClickAt(wxWindow* window, const wxPoint& clientPoint) {
  wxUIActionSimulator sim;
  const wxPoint at = window->ClientToScreen(clientPoint);
  sim.MouseMove(at);
  // The server moves the pointer; the toolkit hears of it before the button goes down.
  Pump(60);
  sim.MouseClick();
  Pump(60);
}

bool ToolTipShowing() {
  // The toolkit shows a tooltip in a popup window of its own kind.
  GList* windows = gtk_window_list_toplevels();
  bool showing = false;
  for (GList* w = windows; w; w = w->next) {
    GtkWidget* widget = GTK_WIDGET(w->data);
    // Only mapped tooltip windows count, so one that exists but is hidden does not.
    if (std::strcmp(G_OBJECT_TYPE_NAME(widget), "GtkTooltipWindow") == 0 && gtk_widget_get_mapped(widget))
      showing = true;
  }
  g_list_free(windows);
  return showing;
}

void PressKey(int keyCode, int modifiers) {
  wxUIActionSimulator sim;
  sim.Char(keyCode, modifiers);
  Pump(60);
}

bool ClickTreeLabel(wxTreeCtrl* tree, const wxTreeItemId& item) {
  tree->EnsureVisible(item);
  Pump(50);
  wxRect rect;
  if (!tree->GetBoundingRect(item, rect, true)) return false;
  // A label indented past the pane's right edge, or under the sideways scroll bar that
  // long labels bring: scrolled to, as with the scroll bars.
  const wxSize client = tree->GetClientSize();
  if (rect.x + 20 > client.x || rect.GetBottom() >= client.y) {
    int unitX = 0, unitY = 0, viewX = 0, viewY = 0;
    tree->GetScrollPixelsPerUnit(&unitX, &unitY);
    tree->GetViewStart(&viewX, &viewY);
    // View start is in scroll units: with 10 pixels a unit and the label at x 500, the view moves
    // 48 units, leaving the label about 20 pixels from the left edge.
    if (unitX > 0 && rect.x + 20 > client.x) viewX += (rect.x - 20) / unitX;
    // Two extra units lift the label's bottom clear of the pane's edge and the sideways bar.
    if (unitY > 0 && rect.GetBottom() >= client.y) viewY += (rect.GetBottom() - client.y) / unitY + 2;
    tree->Scroll(viewX, viewY);
    Pump(50);
    // Read again, since scrolling moved the label.
    if (!tree->GetBoundingRect(item, rect, true)) return false;
  }
  // Clicks at most 20 pixels into the label, so a long label is hit near its start, the part the
  // scroll brought on screen.
  ClickAt(tree, wxPoint(rect.x + std::min(rect.width / 2, 20), rect.y + rect.height / 2));
  return true;
}

}  // namespace guitest
