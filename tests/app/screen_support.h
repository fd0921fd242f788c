// Reading what the display shows, and driving the window with input events sent through
// the display server (XTest), as a user's mouse and keyboard do. Tests that use them run
// alone on their display: another test's window would cover ours or take the keys.
#pragma once
#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/treectrl.h>

#include <string>

class wxWindow;

namespace guitest {

// The display's pixels in rect (screen coordinates).
wxImage Capture(const wxRect& rect);
// A window's client area, or part of it (client coordinates), as the screen shows it.
wxImage Capture(wxWindow* window, wxRect part = wxRect());
// Pixels dark enough to be text or lines on a light background.
int DarkPixels(const wxImage& image);
// Pixels that differ clearly between two pictures of the same size (all when the sizes differ).
int DifferingPixels(const wxImage& a, const wxImage& b);

// WCAG's relative luminance of a colour and the contrast ratio of two (1 to 21).
double Luminance(unsigned char r, unsigned char g, unsigned char b);
double ContrastRatio(const wxColour& a, const wxColour& b);

// The window's picture (frame and all) to $PELLITON_SCREENSHOT_DIR/name.png when that is
// set; false when it was asked for and could not be written.
bool KeepPicture(wxWindow* window, const std::string& name);

// The pointer moved onto the window's client point.
void MoveTo(wxWindow* window, const wxPoint& clientPoint);
// The pointer moved onto the window's client point, and a left click there.
void ClickAt(wxWindow* window, const wxPoint& clientPoint);
// A click with the pointer on a tree item's label, scrolled into view first (sideways too,
// as with the scroll bar, for a label indented past the pane's edge); false when the
// label has no place on the screen.
bool ClickTreeLabel(wxTreeCtrl* tree, const wxTreeItemId& item);
// Whether a tooltip shows on the display (one of this process's).
bool ToolTipShowing();
// A key pressed and released (a wx key code), with modifiers (wxMOD_SHIFT, ...).
void PressKey(int keyCode, int modifiers = 0);

}  // namespace guitest
