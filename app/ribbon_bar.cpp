#include "app/ribbon_bar.h"

#include <gtk/gtk.h>

#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/utils.h>
#include <wx/ribbon/art.h>
#include <wx/ribbon/page.h>
#include <wx/ribbon/panel.h>

#include "app/resource_ids.h"

const char* const kRibbonCategory = "Dovrane PST Recovery";
const char* const kRibbonPanels[] = {"Dovrane PST Recovery", "Recovery Snapshots", "About PST Recovery"};

const RibbonCommand kRibbonCommands[] = {
    {0, ID_RECOVERY_OPEN, "Open", art::kOpenPst, "Select PST file to recover."},
    {0, ID_RECOVERY_STOP, "Stop", art::kStop, "Stop the process."},
    {0, ID_RECOVERY_SAVE, "Save", art::kSaveFolder, "Select folders to save data."},
    {0, ID_SEARCH_MESSAGES, "Search", art::kSearchMail, "Search messages."},
    {0, ID_EXPORT_HTML, "Export", art::kExportHtml, "Save list data to HTML file.."},
    {0, ID_SAVE_LOG, "Log", art::kSaveLog, "Save log file for the recovery process."},
    {1, ID_SNAPSHOT_LOAD, "Load", art::kSnapshotLoad, "Load PST Recovery Snapshot."},
    {1, ID_SNAPSHOT_SAVE, "Save", art::kSnapshotSave, "Save PST Recovery Snapshot."},
    {2, ID_HELP_ONLINE, "Help", art::kHelp, "Help for PST Recovery."},
    {2, ID_ABOUT, "About", art::kAbout, "About PST Recovery."},
};
const size_t kRibbonCommandCount = sizeof(kRibbonCommands) / sizeof(kRibbonCommands[0]);

namespace {
constexpr int kAppButtonSize = 20;
constexpr int kAppButtonMargin = 34;  // room left of the tabs for the button
constexpr int kTipsBackPollMs = 250;

// A disabled button's picture: grey and faded, so that it does not pass for an enabled
// one (the toolkit's own is a full-strength grey).
wxBitmap FadedIcon(const wxBitmap& icon) {
  wxImage image = icon.ConvertToImage().ConvertToGreyscale();
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x) {
      const unsigned char grey = static_cast<unsigned char>(160 + image.GetRed(x, y) * 95 / 255);
      image.SetRGB(x, y, grey, grey, grey);
      if (image.HasAlpha()) image.SetAlpha(x, y, static_cast<unsigned char>(image.GetAlpha(x, y) / 2));
    }
  return wxBitmap(image);
}

// The standard look, with the application button drawn into the tab row.
class CRibbonArt : public wxRibbonMSWArtProvider {
 public:
  CRibbonArt() : m_appButton(art::AppButtonIcon(kAppButtonSize)) {}
  wxRibbonArtProvider* Clone() const override {
    auto* copy = new CRibbonArt;
    CloneTo(copy);
    return copy;
  }
  void DrawTabCtrlBackground(wxDC& dc, wxWindow* wnd, const wxRect& rect) override {
    wxRibbonMSWArtProvider::DrawTabCtrlBackground(dc, wnd, rect);
    dc.DrawBitmap(m_appButton, rect.x + (kAppButtonMargin - kAppButtonSize) / 2,
                  rect.y + (rect.height - kAppButtonSize) / 2, true);
  }

 private:
  wxBitmap m_appButton;
};
}  // namespace

CRibbonBarCls::CRibbonBarCls(wxWindow* parent, wxWindowID id)
    : wxRibbonBar(parent, id, wxDefaultPosition, wxDefaultSize,
                  wxRIBBON_BAR_FLOW_HORIZONTAL | wxRIBBON_BAR_SHOW_PAGE_LABELS | wxRIBBON_BAR_ALWAYS_SHOW_TABS) {
  SetArtProvider(new CRibbonArt);
  SetTabCtrlMargins(kAppButtonMargin, 0);

  auto* page = new wxRibbonPage(this, wxID_ANY, kRibbonCategory, art::RibbonIcon(art::kOpenPst, 16));
  static const art::RibbonImage kPanelIcons[] = {art::kOpenPst, art::kSnapshotLoad, art::kOpenPst};
  for (int p = 0; p < 3; ++p) {
    auto* panel = new wxRibbonPanel(page, wxID_ANY, kRibbonPanels[p], art::RibbonIcon(kPanelIcons[p], 16),
                                    wxDefaultPosition, wxDefaultSize, wxRIBBON_PANEL_NO_AUTO_MINIMISE);
    m_buttonBars[p] = new wxRibbonButtonBar(panel);
  }
  int buttonsInPanel[3] = {};
  for (const RibbonCommand& command : kRibbonCommands) {
    const wxBitmap icon = art::RibbonIcon(command.image, 32);
    m_buttonBars[command.panel]->AddButton(command.id, command.label, icon, wxNullBitmap, FadedIcon(icon), wxNullBitmap,
                                           wxRIBBON_BUTTON_NORMAL, command.toolTip);
    ++buttonsInPanel[command.panel];
  }
  // Buttons wide enough that no panel's label is cut short.
  wxClientDC dc(this);
  dc.SetFont(GetArtProvider()->GetFont(wxRIBBON_ART_PANEL_LABEL_FONT));
  for (const RibbonCommand& command : kRibbonCommands) {
    const int labelWidth = dc.GetTextExtent(kRibbonPanels[command.panel]).x + 16;
    const int width = labelWidth / buttonsInPanel[command.panel];
    m_buttonBars[command.panel]->SetButtonTextMinWidth(command.id, width, width);
  }
  Realize();
  Bind(wxEVT_LEFT_DOWN, &CRibbonBarCls::OnLeftDown, this);
  m_tipsBack.SetOwner(this);
  Bind(wxEVT_TIMER, &CRibbonBarCls::OnTipsBack, this);
  Bind(wxEVT_CONTEXT_MENU, [](wxContextMenuEvent&) {});
}

wxRibbonButtonBar* CRibbonBarCls::FindButtonBar(int commandId) const {
  for (wxRibbonButtonBar* bar : m_buttonBars)
    if (bar && bar->GetItemById(commandId)) return bar;
  return nullptr;
}

void CRibbonBarCls::DropToolTips() {
  if (!m_bTipsDropped) m_ownTip = GetToolTipText();
  m_bTipsDropped = true;
  // The ribbon's own tooltip as well: the toolkit shows it in place of a button's.
  UnsetToolTip();
  for (wxRibbonButtonBar* bar : m_buttonBars)
    if (bar && bar->GetToolTip()) bar->UnsetToolTip();
  // At once, as a move of the pointer would: while a modal dialog holds the pointer the
  // toolkit asks no more and keeps a tooltip up.
  gtk_widget_trigger_tooltip_query(GetHandle());
  m_tipsBack.Start(kTipsBackPollMs);
}

void CRibbonBarCls::ClearStaleHighlights() {
  const wxPoint pointer = wxGetMousePosition();
  for (wxRibbonButtonBar* bar : m_buttonBars) {
    if (!bar || (!bar->GetHoveredItem() && !bar->GetActiveItem())) continue;
    // A bar that the pointer left while a window held it, or that it is on again
    // elsewhere (a dialog closed from a title bar over the ribbon): it hears where the
    // pointer is, and lights the button under it, if any, alone.
    const bool inside = bar->GetScreenRect().Contains(pointer);
    const wxPoint at = bar->ScreenToClient(pointer);
    wxRibbonButtonBarButtonBase* hovered = bar->GetHoveredItem();
    if (inside && hovered && !bar->GetActiveItem() && bar->GetItemRect(bar->GetItemId(hovered)).Contains(at)) continue;
    wxMouseEvent event(inside ? wxEVT_MOTION : wxEVT_LEAVE_WINDOW);
    event.SetPosition(at);
    event.SetEventObject(bar);
    bar->GetEventHandler()->ProcessEvent(event);
  }
}

void CRibbonBarCls::OnTipsBack(wxTimerEvent&) {
  // Back once the pointer has left the ribbon; a button's own comes when the pointer
  // next comes onto it.
  ClearStaleHighlights();
  if (GetScreenRect().Contains(wxGetMousePosition())) return;
  m_tipsBack.Stop();
  m_bTipsDropped = false;
  if (!m_ownTip.empty()) SetToolTip(m_ownTip);
}

wxRect CRibbonBarCls::GetAppButtonRect() const {
  // The tab row ends where the page begins.
  const int tabHeight = GetPageCount() > 0 ? const_cast<CRibbonBarCls*>(this)->GetPage(0)->GetPosition().y : 0;
  return wxRect(0, 0, kAppButtonMargin, tabHeight);
}

void CRibbonBarCls::OnLeftDown(wxMouseEvent& event) {
  if (GetAppButtonRect().Contains(event.GetPosition()) && m_onAppButton) {
    m_onAppButton(event.GetPosition());
    return;
  }
  event.Skip();
}
