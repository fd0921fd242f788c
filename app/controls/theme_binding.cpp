#include "app/controls/theme_binding.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/imaglist.h>
#include <wx/renderer.h>
#include <wx/window.h>

#include <cstring>

CUxThemeLoader g_uxTheme;

const StateImageCell kStateImageCells[kStateImageCellCount] = {
    {"unused", 0, 0},
    {"unchecked normal", CBS_UNCHECKEDNORMAL, DFCS_BUTTONCHECK | DFCS_FLAT},
    {"checked normal", CBS_CHECKEDNORMAL, DFCS_FLAT | DFCS_CHECKED},
    {"tri-state normal", CBS_MIXEDNORMAL, DFCS_FLAT | DFCS_CHECKED | DFCS_BUTTON3STATE},
    {"unused", 0, 0},
    {"unchecked disabled", CBS_UNCHECKEDDISABLED, DFCS_FLAT | DFCS_INACTIVE},
    {"checked disabled", CBS_CHECKEDDISABLED, DFCS_FLAT | DFCS_INACTIVE | DFCS_CHECKED},
    {"tri-state disabled", CBS_MIXEDDISABLED, DFCS_FLAT | DFCS_INACTIVE | DFCS_CHECKED | DFCS_BUTTON3STATE},
    {"unused", 0, 0},
    {"unchecked normal", CBS_UNCHECKEDHOT, DFCS_BUTTONCHECK | DFCS_FLAT},
    {"checked normal", CBS_CHECKEDHOT, DFCS_FLAT | DFCS_CHECKED},
    {"tri-state normal", CBS_MIXEDHOT, DFCS_FLAT | DFCS_CHECKED | DFCS_BUTTON3STATE},
    {"unused", 0, 0},
    {"unchecked disabled", CBS_UNCHECKEDDISABLED, DFCS_FLAT | DFCS_INACTIVE},
    {"checked disabled", CBS_CHECKEDDISABLED, DFCS_FLAT | DFCS_INACTIVE | DFCS_CHECKED},
    {"tri-state disabled", CBS_MIXEDDISABLED, DFCS_FLAT | DFCS_INACTIVE | DFCS_CHECKED | DFCS_BUTTON3STATE},
    {nullptr, 0, 0},  // end of table
};

wxRendererNative* CUxThemeLoader::OpenThemeData() {
  if (!m_bound) {
    m_bound = true;
    if (m_binding == kNative) m_renderer = &wxRendererNative::GetDefault();
  }
  return m_renderer;
}

bool CUxThemeLoader::IsThemeActive() { return OpenThemeData() != nullptr; }

bool CUxThemeLoader::DrawThemeBackground(wxRendererNative* theme, wxWindow* window, wxDC& dc, int state,
                                         const wxRect& rect) {
  if (!theme || state < 1 || state > 12) return false;
  const int kind = (state - 1) / 4;  // unchecked, checked, mixed
  const int look = (state - 1) % 4;  // normal, hot, pressed, disabled
  int flags = 0;
  if (kind == 1) flags |= wxCONTROL_CHECKED;
  if (kind == 2) flags |= wxCONTROL_UNDETERMINED;
  if (look == 1) flags |= wxCONTROL_CURRENT;
  if (look == 2) flags |= wxCONTROL_PRESSED;
  if (look == 3) flags |= wxCONTROL_DISABLED;
  theme->DrawCheckBox(window, dc, rect, flags);
  return true;
}

void DrawFrameControl(wxDC& dc, const wxRect& rect, unsigned flags) {
  const bool inactive = (flags & DFCS_INACTIVE) != 0;
  const bool mixed = (flags & DFCS_BUTTON3STATE) && (flags & DFCS_CHECKED);
  const wxColour frame(inactive ? wxColour(160, 160, 160) : wxColour(64, 64, 64));
  // A mixed box has the classic grey face with a grey mark.
  const wxColour face = (inactive || mixed) ? wxColour(224, 224, 224) : *wxWHITE;
  dc.SetPen(wxPen(frame));
  dc.SetBrush(wxBrush(face));
  dc.DrawRectangle(rect);
  if (!(flags & DFCS_CHECKED)) return;
  const wxColour mark = (inactive || mixed) ? wxColour(128, 128, 128) : *wxBLACK;
  dc.SetPen(wxPen(mark, rect.width >= 12 ? 2 : 1));
  // A tick from the left middle down to the lower third and up to the top right.
  const int x0 = rect.x + rect.width / 5, y0 = rect.y + rect.height / 2;
  const int x1 = rect.x + rect.width * 2 / 5, y1 = rect.y + rect.height * 3 / 4;
  const int x2 = rect.x + rect.width * 4 / 5, y2 = rect.y + rect.height / 4;
  dc.DrawLine(x0, y0, x1, y1);
  dc.DrawLine(x1, y1, x2, y2);
}

bool BuildCheckBoxImageList(wxWindow* window, wxImageList& list, int size, const wxColour& background,
                            CUxThemeLoader& theme) {
  list.RemoveAll();
  if (!window || size < 1) return false;
  list.Create(size, size, true, kStateImageCellCount);
  wxBitmap strip(kStateImageCellCount * size, size, 32);
  if (!strip.IsOk()) return false;
  {
    wxMemoryDC dc(strip);
    if (!dc.IsOk()) return false;
    dc.SetBackground(wxBrush(background));
    dc.Clear();
    wxRendererNative* native = theme.IsThemeActive() && theme.IsAppThemed() ? theme.OpenThemeData() : nullptr;
    for (int k = 0; kStateImageCells[k].name; ++k) {
      const StateImageCell& cell = kStateImageCells[k];
      if (std::strcmp(cell.name, "unused") == 0) continue;
      const wxRect rect(1 + k * size, 1, size - 2, size - 2);
      if (!native || !theme.DrawThemeBackground(native, window, dc, cell.themeState, rect))
        DrawFrameControl(dc, rect, cell.frameFlags);
    }
    dc.SelectObject(wxNullBitmap);
  }
  for (int k = 0; k < kStateImageCellCount; ++k)
    list.Add(strip.GetSubBitmap(wxRect(k * size, 0, size, size)), wxColour(255, 0, 255));
  return true;
}
