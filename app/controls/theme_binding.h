// The look of the tree's check boxes: the desktop's native widget renderer, bound once
// on first use, with a classic drawing of our own when no native look is available.
#pragma once
#include <wx/colour.h>
#include <wx/gdicmn.h>

class wxDC;
class wxImageList;
class wxRendererNative;
class wxWindow;

// Check-box states of the native look: 1-4 unchecked, 5-8 checked, 9-12 mixed, each as
// normal, hot, pressed, disabled.
enum : int {
  CBS_UNCHECKEDNORMAL = 1,
  CBS_UNCHECKEDHOT = 2,
  CBS_UNCHECKEDDISABLED = 4,
  CBS_CHECKEDNORMAL = 5,
  CBS_CHECKEDHOT = 6,
  CBS_CHECKEDDISABLED = 8,
  CBS_MIXEDNORMAL = 9,
  CBS_MIXEDHOT = 10,
  CBS_MIXEDDISABLED = 12,
};

// Flags of the classic drawing.
enum : unsigned {
  DFCS_BUTTONCHECK = 0x0000,
  DFCS_BUTTON3STATE = 0x0008,
  DFCS_INACTIVE = 0x0100,
  DFCS_CHECKED = 0x0400,
  DFCS_FLAT = 0x4000,
};

class CUxThemeLoader {
 public:
  enum Binding { kNative, kClassicOnly };
  explicit CUxThemeLoader(Binding binding = kNative) : m_binding(binding) {}

  // The native renderer, looked up on the first call and kept; null without a native look.
  wxRendererNative* OpenThemeData();
  bool IsThemeActive();
  bool IsAppThemed() { return IsThemeActive(); }
  // Draws a check box in the given native state; false without a native look.
  bool DrawThemeBackground(wxRendererNative* theme, wxWindow* window, wxDC& dc, int state, const wxRect& rect);

 private:
  Binding m_binding;
  bool m_bound = false;
  wxRendererNative* m_renderer = nullptr;
};

extern CUxThemeLoader g_uxTheme;

// One cell of the tree's state image list: index 1 unchecked, 2 checked, 3 mixed, plus 4
// when disabled and plus 8 for the pressed look.
struct StateImageCell {
  const char* name;
  int themeState;
  unsigned frameFlags;
};
enum : int { kStateImageCellCount = 17 };
extern const StateImageCell kStateImageCells[kStateImageCellCount];

// The classic check box.
void DrawFrameControl(wxDC& dc, const wxRect& rect, unsigned flags);

// Draws the seventeen cells into list (which it empties first). False for a null
// window or a size below 1; the list then holds nothing.
bool BuildCheckBoxImageList(wxWindow* window, wxImageList& list, int size, const wxColour& background,
                            CUxThemeLoader& theme = g_uxTheme);
