// The folder tree: a tree control with tri-state check boxes of its own. With smart
// check boxes, checking an item checks its whole subtree and every ancestor shows
// unchecked, checked or mixed by how many of its descendants are checked. Bold items,
// label-click notifications to an owner window and pre-order walks over the checked
// items. UI thread only: workers reach it through the main window's messages.
#pragma once
#include <wx/imaglist.h>
#include <wx/timer.h>
#include <wx/treectrl.h>

#include <memory>
#include <unordered_map>

#include "platform/window.h"

// One record per item, beside the control.
struct XHTMLTREEDATA {
  virtual ~XHTMLTREEDATA() = default;
  int bChecked = 0;
  int bEnabled = 1;
  int bSeparator = 0;
  int bExpanded = 0;
  int bHasExpanded = 0;
  int nChildren = 0;         // descendants at all levels (smart mode)
  int nCheckedChildren = 0;  // checked descendants at all levels (smart mode)
  int nSeparators = 0;
  int bBold = 0;
  int nTextRight = 0;  // right edge of the label as last measured, client coordinates
};

// Hit-test flags as the click notifications carry them.
enum : unsigned {
  TVHT_NOWHERE = 0x0001,
  TVHT_ONITEMICON = 0x0002,
  TVHT_ONITEMLABEL = 0x0004,
  TVHT_ONITEMINDENT = 0x0008,
  TVHT_ONITEMBUTTON = 0x0010,
  TVHT_ONITEMRIGHT = 0x0020,
  TVHT_ONITEMSTATEICON = 0x0040,
  TVHT_ABOVE = 0x0100,
  TVHT_BELOW = 0x0200,
  TVHT_TORIGHT = 0x0400,
  TVHT_TOLEFT = 0x0800,
};
unsigned ToTreeHitFlags(int wxFlags);

// Expand codes.
enum : int { TVE_COLLAPSE = 1, TVE_EXPAND = 2, TVE_TOGGLE = 3 };

// Sent to the parent: a check box changed (int: the new state; client data: the item's
// id), an item was expanded or collapsed (int: the new state).
wxDECLARE_EVENT(wxEVT_XHTMLTREE_CHECKBOX_CLICKED, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_XHTMLTREE_ITEM_EXPANDED, wxCommandEvent);

class CXHtmlTree : public wxTreeCtrl {
 public:
  CXHtmlTree(wxWindow* parent, wxWindowID id, long style = wxTR_DEFAULT_STYLE);
  ~CXHtmlTree() override;

  // Empties the control and sets it up again.
  void Initialize(BOOL bCheckBoxes, BOOL bToolTips);
  void SetSmartCheckBox(BOOL bSmart) { m_bSmartCheck = bSmart; }
  void SetShowImages(BOOL bShow) { m_bImages = bShow; }
  void SetReadOnly(BOOL bReadOnly) { m_bReadOnly = bReadOnly; }
  BOOL GetReadOnly() const { return m_bReadOnly; }

  // The window told about label clicks (WM_TREE_FOLDER_CLICKED), about Return on an item
  // and about a selection that the keys moved once it rests (wParam kTreeSelectionSettled).
  // Its answer kTreeTellAgainLater asks the tree to tell a rested selection again later.
  HWND m_hNotifyWnd = nullptr;
  static constexpr WPARAM kTreeSelectionSettled = 0x10000;
  static constexpr LRESULT kTreeTellAgainLater = 2;
  // How long a selection moved by the keys rests before the owner hears of it.
  static constexpr int kSettleMs = 400;

  // A null parent inserts a top-level item; a null after appends.
  wxTreeItemId InsertItem(const wxString& text, int image = -1, int selectedImage = -1,
                          const wxTreeItemId& parent = wxTreeItemId(), const wxTreeItemId& after = wxTreeItemId());
  using wxTreeCtrl::InsertItem;
  // Inserts the item as the first child of parent (a null parent: the first top-level item).
  wxTreeItemId InsertFirstItem(const wxString& text, int image = -1, int selectedImage = -1,
                               const wxTreeItemId& parent = wxTreeItemId());
  void DeleteAllItems() override;
  bool IsEmpty() const { return GetCount() == 0; }

  // The previous flag; 0 for an item without record.
  BOOL SetItemBold(const wxTreeItemId& item, BOOL bBold);
  BOOL GetItemBold(const wxTreeItemId& item) const;
  using wxTreeCtrl::SetItemBold;

  void Expand(const wxTreeItemId& item, int code);
  using wxTreeCtrl::Expand;

  XHTMLTREEDATA* GetItemDataStruct(const wxTreeItemId& item) const;

  void SetCheck(const wxTreeItemId& item, BOOL bCheck);
  BOOL GetCheck(const wxTreeItemId& item) const;
  int GetCheckedCount() const;
  wxTreeItemId GetFirstCheckedItem() const;
  wxTreeItemId GetNextCheckedItem(const wxTreeItemId& item) const;
  // The item after item in pre-order, or an invalid id after the last.
  wxTreeItemId GetNextItemInTree(const wxTreeItemId& item) const;
  // The state image index the item should show: 1 unchecked, 2 checked, 3 mixed, plus 4
  // when disabled; 0 without record.
  int GetStateImage(const wxTreeItemId& item) const;
  // The item whose check box shows the pressed look.
  wxTreeItemId GetPressedItem() const { return m_hPressedItem; }

  // What a left click at pt (client coordinates) does: toggles a check box, selects,
  // tells the owner. Also the mouse handler's body.
  void ClickAt(const wxPoint& pt);
  void RightClickAt(const wxPoint& pt);

 private:
  using RecordMap = std::unordered_map<void*, std::unique_ptr<XHTMLTREEDATA>>;

  // Gives a new item its record and counts it in its ancestors.
  wxTreeItemId AddRecord(const wxTreeItemId& item);
  bool CreateCheckBoxImages();
  void SetStateImageOf(const wxTreeItemId& item, int image);
  int AdjustCheckedCount(const wxTreeItemId& item, int delta);
  void SetCheckOne(const wxTreeItemId& item, BOOL bCheck);
  void SetCheckChildren(const wxTreeItemId& item, BOOL bCheck);
  void SendTreeEvent(wxEventType type, const wxTreeItemId& item, int state);
  wxTreeItemId TopRoot() const;
  void ResetRoot();

  void OnLeftDown(wxMouseEvent& event);
  void OnRightDown(wxMouseEvent& event);
  void OnMotion(wxMouseEvent& event);
  void OnChar(wxKeyEvent& event);
  void OnLeftDoubleClick(wxMouseEvent& event);
  void OnPressedTimer(wxTimerEvent& event);
  void OnSelectionSettled(wxTimerEvent& event);
  // Tells the owner about item; its answer.
  LRESULT TellOwner(const wxTreeItemId& item, WPARAM how);
  // A click or Return: told now, or once the owner is ready.
  void TellOwnerOrLater(const wxTreeItemId& item);
  void OnItemExpansion(wxTreeEvent& event);

  RecordMap m_mapItemData;
  BOOL m_bReadOnly = 0;
  BOOL m_bSmartCheck = 0;
  BOOL m_bCheckBoxes = 0;
  BOOL m_bSelectOnCheck = 1;
  BOOL m_bToolTips = 0;
  BOOL m_bImages = 1;
  BOOL m_bDestroying = 0;
  wxTreeItemId m_hPressedItem;
  // The item under the last press of the left button, and the item the owner heard of last.
  wxTreeItemId m_hLastPressed;
  wxTreeItemId m_hTold;
  wxTreeItemId m_hToolTipItem;
  int m_nCheckImageSize = 16;
  wxImageList m_StateImages;
  wxTimer m_pressedTimer;
  wxTimer m_settleTimer;
};
