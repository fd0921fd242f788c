// The ribbon: one category with the program's commands in three panels, and the
// application button at the left of the tab row, which opens the look menu.
#pragma once
#include <wx/ribbon/bar.h>
#include <wx/ribbon/buttonbar.h>
#include <wx/timer.h>

#include <functional>

#include "app/art/icons.h"

struct RibbonCommand {
  int panel;  // index into kRibbonPanels
  int id;
  const char* label;
  art::RibbonImage image;
  const char* toolTip;
};
extern const RibbonCommand kRibbonCommands[];
extern const size_t kRibbonCommandCount;
extern const char* const kRibbonCategory;
extern const char* const kRibbonPanels[];

class CRibbonBarCls : public wxRibbonBar {
 public:
  CRibbonBarCls(wxWindow* parent, wxWindowID id);

  // The button bar that holds a command, or null.
  wxRibbonButtonBar* FindButtonBar(int commandId) const;
  // Takes the tooltips down before a click's command runs (the toolkit would keep one
  // above the dialog it brings up); they come back once the pointer has left the ribbon.
  void DropToolTips();
  // Button bars the pointer is not on draw no button hovered or pressed: a window that
  // came up on a click took the pointer, and the bar never heard that it left.
  void ClearStaleHighlights();
  // Where the application button is drawn, in the bar's coordinates.
  wxRect GetAppButtonRect() const;
  // Called with the click position when the application button is clicked.
  std::function<void(const wxPoint&)> m_onAppButton;

 private:
  void OnLeftDown(wxMouseEvent& event);
  void OnTipsBack(wxTimerEvent& event);
  wxRibbonButtonBar* m_buttonBars[3] = {};
  wxTimer m_tipsBack;
  wxString m_ownTip;
  bool m_bTipsDropped = false;
};
