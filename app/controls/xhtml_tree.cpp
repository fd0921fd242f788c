/*
 * Keeps one record per item in a map keyed by the item's id, beside the wxTreeCtrl, and drives the
 * check-box state images from those records. Every insert goes through AddRecord. In smart mode,
 * AddRecord and SetCheck walk up the ancestors and pass a count change along through
 * AdjustCheckedCount. Left clicks and Return reach the owner window through TellOwner. A one-shot
 * settle timer holds back selections moved by the keys, and asks again when the owner answers
 * kTreeTellAgainLater. A second timer polls the cursor to drop the pressed look, and m_bDestroying
 * hides every record while items are being deleted.
 */
#include "app/controls/xhtml_tree.h"

#include <algorithm>

#include "app/controls/theme_binding.h"
#include "app/resource_ids.h"
#include "app/ui_thread.h"

wxDEFINE_EVENT(wxEVT_XHTMLTREE_CHECKBOX_CLICKED, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_XHTMLTREE_ITEM_EXPANDED, wxCommandEvent);

namespace {
// Longest tool tip, in characters.
constexpr size_t kMaxTipLength = 78;
// How often the pressed check box looks whether the cursor has left the control.
constexpr int kPressedPollMs = 100;
}  // namespace

// Copies each wx hit bit to its TVHT bit and drops any other bit; a label hit below the items, for
// example, gives 0x0004 | 0x0200 = 0x0204.
unsigned ToTreeHitFlags(int f) {
  unsigned out = 0;
  if (f & wxTREE_HITTEST_NOWHERE) out |= TVHT_NOWHERE;
  if (f & wxTREE_HITTEST_ONITEMICON) out |= TVHT_ONITEMICON;
  if (f & wxTREE_HITTEST_ONITEMLABEL) out |= TVHT_ONITEMLABEL;
  if (f & wxTREE_HITTEST_ONITEMINDENT) out |= TVHT_ONITEMINDENT;
  if (f & wxTREE_HITTEST_ONITEMBUTTON) out |= TVHT_ONITEMBUTTON;
  if (f & wxTREE_HITTEST_ONITEMRIGHT) out |= TVHT_ONITEMRIGHT;
  if (f & wxTREE_HITTEST_ONITEMSTATEICON) out |= TVHT_ONITEMSTATEICON;
  if (f & wxTREE_HITTEST_ABOVE) out |= TVHT_ABOVE;
  if (f & wxTREE_HITTEST_BELOW) out |= TVHT_BELOW;
  if (f & wxTREE_HITTEST_TORIGHT) out |= TVHT_TORIGHT;
  if (f & wxTREE_HITTEST_TOLEFT) out |= TVHT_TOLEFT;
  return out;
}

// The two timers carry their own ids, so that the two wxEVT_TIMER bindings below each reach only
// their own handler.
CXHtmlTree::CXHtmlTree(wxWindow* parent, wxWindowID id, long style)
    // Top-level items hang below a hidden root, so that there may be several.
    : wxTreeCtrl(parent, id, wxDefaultPosition, wxDefaultSize, style | wxTR_HIDE_ROOT),
      m_pressedTimer(this, IDT_PRESSED_CHECK),
      m_settleTimer(this, IDT_SELECTION_SETTLED) {
  // The root must exist before any insert, since TopRoot is the parent of every top-level item; it
  // gets no record of its own.
  ResetRoot();
  Bind(wxEVT_LEFT_DOWN, &CXHtmlTree::OnLeftDown, this);
  Bind(wxEVT_RIGHT_DOWN, &CXHtmlTree::OnRightDown, this);
  Bind(wxEVT_MOTION, &CXHtmlTree::OnMotion, this);
  Bind(wxEVT_CHAR, &CXHtmlTree::OnChar, this);
  Bind(wxEVT_LEFT_DCLICK, &CXHtmlTree::OnLeftDoubleClick, this);
  Bind(wxEVT_TIMER, &CXHtmlTree::OnPressedTimer, this, IDT_PRESSED_CHECK);
  Bind(wxEVT_TIMER, &CXHtmlTree::OnSelectionSettled, this, IDT_SELECTION_SETTLED);
  Bind(wxEVT_TREE_ITEM_EXPANDED, &CXHtmlTree::OnItemExpansion, this);
  Bind(wxEVT_TREE_ITEM_COLLAPSED, &CXHtmlTree::OnItemExpansion, this);
}

// Stops both timers so that neither fires into a control being torn down. The flag makes every
// record lookup answer null from here on.
CXHtmlTree::~CXHtmlTree() {
  m_pressedTimer.Stop();
  m_settleTimer.Stop();
  m_bDestroying = 1;
}

void CXHtmlTree::ResetRoot() { AddRoot(wxString()); }

wxTreeItemId CXHtmlTree::TopRoot() const { return GetRootItem(); }

// Resets smart check to off and select-on-check to on whatever was set before, so SetSmartCheckBox
// has to be called after this.
void CXHtmlTree::Initialize(BOOL bCheckBoxes, BOOL bToolTips) {
  DeleteAllItems();
  SetStateImageList(nullptr);
  m_StateImages.RemoveAll();
  m_bCheckBoxes = bCheckBoxes ? 1 : 0;
  m_bToolTips = bToolTips ? 1 : 0;
  m_bSmartCheck = 0;
  m_bSelectOnCheck = 1;
  m_nCheckImageSize = 16;
  m_hPressedItem = wxTreeItemId();
  if (m_bCheckBoxes) CreateCheckBoxImages();
  if (!m_bToolTips) UnsetToolTip();
}

// Installs the list even when building it failed; the return value only reports whether the build
// worked.
bool CXHtmlTree::CreateCheckBoxImages() {
  const bool built = BuildCheckBoxImageList(this, m_StateImages, m_nCheckImageSize, GetBackgroundColour());
  SetStateImageList(&m_StateImages);
  return built;
}

// Timers and remembered ids are cleared first because they name items about to go. The flag is up
// while the base class deletes, so any handler it triggers finds no record. The records are
// dropped afterwards and the root is added again.
void CXHtmlTree::DeleteAllItems() {
  m_pressedTimer.Stop();
  m_settleTimer.Stop();
  m_hLastPressed = wxTreeItemId();
  m_hTold = wxTreeItemId();
  m_bDestroying = 1;
  wxTreeCtrl::DeleteAllItems();
  m_mapItemData.clear();
  m_hPressedItem = wxTreeItemId();
  m_hToolTipItem = wxTreeItemId();
  ResetRoot();
  m_bDestroying = 0;
}

// Null for an invalid id, during deletion, and for an item with no record, such as the hidden
// root.
XHTMLTREEDATA* CXHtmlTree::GetItemDataStruct(const wxTreeItemId& item) const {
  if (!item.IsOk() || m_bDestroying) return nullptr;
  auto it = m_mapItemData.find(item.GetID());
  return it == m_mapItemData.end() ? nullptr : it->second.get();
}

// Image 0 or below means no box at all; separators use this.
void CXHtmlTree::SetStateImageOf(const wxTreeItemId& item, int image) {
  const int state = image > 0 ? image : wxTREE_ITEMSTATE_NONE;
  // Setting a state measures the item's text again; an insert re-sets every ancestor's,
  // most of them unchanged.
  if (GetItemState(item) == state) return;
  SetItemState(item, state);
}

// Images are dropped to -1 when images are switched off or no image list is set.
wxTreeItemId CXHtmlTree::InsertItem(const wxString& text, int image, int selectedImage, const wxTreeItemId& parent,
                                    const wxTreeItemId& after) {
  if (!m_bImages || !GetImageList()) image = selectedImage = -1;
  const wxTreeItemId under = parent.IsOk() ? parent : TopRoot();
  const wxTreeItemId item = after.IsOk() ? wxTreeCtrl::InsertItem(under, after, text, image, selectedImage)
                                         : AppendItem(under, text, image, selectedImage);
  return AddRecord(item);
}

wxTreeItemId CXHtmlTree::InsertFirstItem(const wxString& text, int image, int selectedImage,
                                         const wxTreeItemId& parent) {
  if (!m_bImages || !GetImageList()) image = selectedImage = -1;
  const wxTreeItemId under = parent.IsOk() ? parent : TopRoot();
  return AddRecord(wxTreeCtrl::InsertItem(under, 0, text, image, selectedImage));
}

// A fresh record is unchecked and enabled, so the item gets image 1. Each ancestor below the root
// gains a descendant before its count is checked again. Example: a parent with 2 of 2 checked gets
// a third child; AdjustCheckedCount(p, 0) finds 2 ≠ 3, clears its flag and passes -1 on to the
// grandparent.
wxTreeItemId CXHtmlTree::AddRecord(const wxTreeItemId& item) {
  if (!item.IsOk()) return item;
  auto record = std::make_unique<XHTMLTREEDATA>();
  SetStateImageOf(item, (record->bChecked && m_bCheckBoxes ? 2 : 1) + (record->bEnabled ? 0 : 4));
  const int checked = record->bChecked;
  m_mapItemData[item.GetID()] = std::move(record);
  if (m_bSmartCheck) {
    int delta = checked ? 1 : 0;
    for (wxTreeItemId p = GetItemParent(item); p.IsOk() && p != TopRoot(); p = GetItemParent(p)) {
      if (XHTMLTREEDATA* up = GetItemDataStruct(p)) up->nChildren += 1;
      delta = AdjustCheckedCount(p, delta);
    }
  }
  return item;
}

// The record and the control's bold state are kept in step; the record's old flag is returned.
BOOL CXHtmlTree::SetItemBold(const wxTreeItemId& item, BOOL bBold) {
  XHTMLTREEDATA* record = GetItemDataStruct(item);
  if (!record) return 0;
  const BOOL previous = record->bBold;
  record->bBold = bBold ? 1 : 0;
  wxTreeCtrl::SetItemBold(item, record->bBold != 0);
  return previous;
}

BOOL CXHtmlTree::GetItemBold(const wxTreeItemId& item) const {
  XHTMLTREEDATA* record = GetItemDataStruct(item);
  return record ? record->bBold : 0;
}

// Codes other than the three known ones are ignored.
void CXHtmlTree::Expand(const wxTreeItemId& item, int code) {
  if (!item.IsOk()) return;
  switch (code) {
    case TVE_COLLAPSE: Collapse(item); break;
    case TVE_EXPAND: wxTreeCtrl::Expand(item); break;
    case TVE_TOGGLE: Toggle(item); break;
    default: break;
  }
}

// Skipped so that default handling goes on. The owner hears only of enabled items, and only when
// the stored state really changes; bHasExpanded stays set once it is set.
void CXHtmlTree::OnItemExpansion(wxTreeEvent& event) {
  event.Skip();
  const wxTreeItemId item = event.GetItem();
  XHTMLTREEDATA* record = GetItemDataStruct(item);
  if (!record || !record->bEnabled) return;
  const int expanded = event.GetEventType() == wxEVT_TREE_ITEM_EXPANDED ? 1 : 0;
  if (expanded) record->bHasExpanded = 1;
  if (record->bExpanded == expanded) return;
  record->bExpanded = expanded;
  SendTreeEvent(wxEVT_XHTMLTREE_ITEM_EXPANDED, item, expanded);
}

// Example: 5 descendants, 1 of them a separator. 4 checked gives 2, 2 checked gives 3, 0 checked
// gives 1. A disabled item adds 4, so a mixed one shows 7.
int CXHtmlTree::GetStateImage(const wxTreeItemId& item) const {
  XHTMLTREEDATA* record = GetItemDataStruct(item);
  if (!record) return 0;
  int image;
  if (m_bSmartCheck && record->nChildren > 0) {
    if (record->nCheckedChildren == 0)
      image = 1;
    else if (record->nCheckedChildren == record->nChildren - record->nSeparators)
      image = 2;
    else
      image = 3;
  } else {
    image = record->bChecked ? 2 : 1;
  }
  return image + (record->bEnabled ? 0 : 4);
}

// The count is clamped at zero. The returned delta goes to the next ancestor up. Example: 2 of 3
// checked with delta +1 becomes 3 of 3, the item's own flag turns on, and 2 is returned.
int CXHtmlTree::AdjustCheckedCount(const wxTreeItemId& item, int delta) {
  XHTMLTREEDATA* record = GetItemDataStruct(item);
  if (!record) return delta;
  record->nCheckedChildren = std::max(0, record->nCheckedChildren + delta);
  const int was = record->bChecked;
  record->bChecked = record->nCheckedChildren == record->nChildren - record->nSeparators;
  // The item is itself a checked descendant of its ancestors.
  if (record->bChecked != was) delta += record->bChecked ? 1 : -1;
  SetStateImageOf(item, GetStateImage(item));
  return delta;
}

// Sets only this item's flag and counts, as if every descendant matched; it touches no ancestor
// and sends no event. Disabled items keep their state.
void CXHtmlTree::SetCheckOne(const wxTreeItemId& item, BOOL bCheck) {
  XHTMLTREEDATA* record = GetItemDataStruct(item);
  if (!record || !record->bEnabled) return;
  if (record->bSeparator) {
    SetStateImageOf(item, 0);
    return;
  }
  record->bChecked = bCheck;
  record->nCheckedChildren = bCheck ? std::max(0, record->nChildren - record->nSeparators) : 0;
  SetStateImageOf(item, bCheck ? 2 : 1);
}

// Reaches every descendant in pre-order. A disabled child keeps its own state, but its subtree is
// still changed.
void CXHtmlTree::SetCheckChildren(const wxTreeItemId& item, BOOL bCheck) {
  SetCheckOne(item, bCheck);
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = GetFirstChild(item, cookie); child.IsOk(); child = GetNextChild(item, cookie)) {
    if (ItemHasChildren(child)) SetCheckChildren(child, bCheck);
    SetCheckOne(child, bCheck);
  }
}

// The counts are read before SetCheckChildren overwrites them. Example: checking an item with 3
// descendants, 1 of them checked, gives delta 3 (two descendants plus the item itself); unchecking
// it gives -2. The event is sent even when the state did not change.
void CXHtmlTree::SetCheck(const wxTreeItemId& item, BOOL bCheck) {
  if (!item.IsOk() || !m_bCheckBoxes) return;
  XHTMLTREEDATA* record = GetItemDataStruct(item);
  if (!record || !record->bEnabled || record->bSeparator) return;
  bCheck = bCheck ? 1 : 0;
  const int was = record->bChecked;
  const int children = record->nChildren, checkedChildren = record->nCheckedChildren;
  record->bChecked = bCheck;
  SetStateImageOf(item, GetStateImage(item));
  if (m_bSmartCheck && was != bCheck) {
    // The item and each descendant that changes, counted before the change.
    int delta = bCheck ? children - checkedChildren + 1 : -(checkedChildren + 1);
    SetCheckChildren(item, bCheck);
    for (wxTreeItemId p = GetItemParent(item); p.IsOk() && p != TopRoot(); p = GetItemParent(p))
      delta = AdjustCheckedCount(p, delta);
  }
  SendTreeEvent(wxEVT_XHTMLTREE_CHECKBOX_CLICKED, item, bCheck);
}

// The item's id travels as client data so that a handler can rebuild the wxTreeItemId; the event
// is handled before this returns.
void CXHtmlTree::SendTreeEvent(wxEventType type, const wxTreeItemId& item, int state) {
  wxCommandEvent notify(type, GetId());
  notify.SetEventObject(this);
  notify.SetInt(state);
  notify.SetClientData(item.GetID());
  ProcessWindowEvent(notify);
}

// In smart mode a parent reads as checked only when it has some checked descendants and every
// non-separator descendant is checked.
BOOL CXHtmlTree::GetCheck(const wxTreeItemId& item) const {
  if (!m_bCheckBoxes) return 0;
  XHTMLTREEDATA* record = GetItemDataStruct(item);
  if (!record) return 0;
  if (m_bSmartCheck && record->nChildren > 0)
    return record->nCheckedChildren != 0 && record->nCheckedChildren == record->nChildren - record->nSeparators;
  return record->bChecked;
}

// Pre-order: the first child, or else the next sibling of the item or of its nearest ancestor that
// has one. The walk stops at the hidden root.
wxTreeItemId CXHtmlTree::GetNextItemInTree(const wxTreeItemId& item) const {
  if (!item.IsOk()) return wxTreeItemId();
  wxTreeItemIdValue cookie;
  if (ItemHasChildren(item)) {
    wxTreeItemId child = GetFirstChild(item, cookie);
    if (child.IsOk()) return child;
  }
  for (wxTreeItemId at = item; at.IsOk() && at != TopRoot(); at = GetItemParent(at)) {
    wxTreeItemId next = GetNextSibling(at);
    if (next.IsOk()) return next;
  }
  return wxTreeItemId();
}

// Walks every item in pre-order, so in smart mode a fully checked parent and its checked
// descendants are all found.
wxTreeItemId CXHtmlTree::GetFirstCheckedItem() const {
  if (!m_bCheckBoxes) return wxTreeItemId();
  wxTreeItemIdValue cookie;
  for (wxTreeItemId at = GetFirstChild(TopRoot(), cookie); at.IsOk(); at = GetNextItemInTree(at))
    if (GetCheck(at)) return at;
  return wxTreeItemId();
}

wxTreeItemId CXHtmlTree::GetNextCheckedItem(const wxTreeItemId& item) const {
  if (!m_bCheckBoxes) return wxTreeItemId();
  for (wxTreeItemId at = GetNextItemInTree(item); at.IsOk(); at = GetNextItemInTree(at))
    if (GetCheck(at)) return at;
  return wxTreeItemId();
}

// A full walk of the tree on each call.
int CXHtmlTree::GetCheckedCount() const {
  if (!m_bCheckBoxes) return 0;
  int count = 0;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId at = GetFirstChild(TopRoot(), cookie); at.IsOk(); at = GetNextItemInTree(at))
    if (GetCheck(at)) ++count;
  return count;
}

// Read-only mode and disabled items leave the box alone. The pressed look is the state image index
// plus 8, held until the poll sees the cursor leave. Outside the box, only a pure label hit tells
// the owner; an icon or indent hit only selects.
void CXHtmlTree::ClickAt(const wxPoint& pt) {
  int wxFlags = 0;
  const wxTreeItemId item = HitTest(pt, wxFlags);
  const unsigned flags = ToTreeHitFlags(wxFlags);
  XHTMLTREEDATA* record = GetItemDataStruct(item);
  if (record && (flags & TVHT_ONITEMSTATEICON)) {
    if (record->bSeparator || !record->bEnabled || m_bReadOnly || !m_bCheckBoxes) return;
    SetCheck(item, !record->bChecked);
    if (m_bSelectOnCheck) SelectItem(item);
    // The pressed look stays until the cursor leaves the control.
    SetStateImageOf(item, GetStateImage(item) + 8);
    m_hPressedItem = item;
    m_pressedTimer.Start(kPressedPollMs);
    return;
  }
  if (!item.IsOk()) return;
  SelectItem(item);
  if ((flags & ~(TVHT_ABOVE | TVHT_BELOW)) == TVHT_ONITEMLABEL) TellOwnerOrLater(item);
}

// Clearing the told item keeps OnSelectionSettled from skipping this item as already told.
void CXHtmlTree::TellOwnerOrLater(const wxTreeItemId& item) {
  if (TellOwner(item, TVHT_ONITEMLABEL) != kTreeTellAgainLater) return;
  // The owner is still busy with the last one: the item stays selected and is told again.
  m_hTold = wxTreeItemId();
  m_settleTimer.StartOnce(kSettleMs);
}

// A pending settle is cancelled so that the item is not told twice. The told item is recorded
// before the synchronous send.
LRESULT CXHtmlTree::TellOwner(const wxTreeItemId& item, WPARAM how) {
  m_settleTimer.Stop();
  m_hTold = item;
  return SendMessage(m_hNotifyWnd, WM_TREE_FOLDER_CLICKED, how, reinterpret_cast<LPARAM>(item.GetID()));
}

// Goes to the main window, not to m_hNotifyWnd. The item is selected first; lParam is 0 when
// nothing was hit.
void CXHtmlTree::RightClickAt(const wxPoint& pt) {
  if (IsEmpty()) return;
  int wxFlags = 0;
  const wxTreeItemId item = HitTest(pt, wxFlags);
  if (item.IsOk()) SelectItem(item);
  SendMessage(ui::AfxGetMainWnd(), WM_TREE_FOLDER_RCLICKED, ToTreeHitFlags(wxFlags),
              item.IsOk() ? reinterpret_cast<LPARAM>(item.GetID()) : 0);
}

// The hit is recorded before ClickAt so that a double click can compare against it. Check-box
// clicks are not skipped, so the control does not act on them too.
void CXHtmlTree::OnLeftDown(wxMouseEvent& event) {
  int wxFlags = 0;
  m_hLastPressed = HitTest(event.GetPosition(), wxFlags);
  ClickAt(event.GetPosition());
  if (wxFlags & wxTREE_HITTEST_ONITEMSTATEICON) {
    SetFocus();  // the click is ours alone: the control would not take the focus
    return;
  }
  event.Skip();
}

// The toolkit turns a second press soon after the first into a double click, without a
// press of its own: on another item than the first press's, it is a click on that item.
void CXHtmlTree::OnLeftDoubleClick(wxMouseEvent& event) {
  int wxFlags = 0;
  const wxTreeItemId item = HitTest(event.GetPosition(), wxFlags);
  // A second press on the same item is left to the control as a real double click.
  if (!item.IsOk() || item == m_hLastPressed) {
    event.Skip();
    return;
  }
  OnLeftDown(event);
}

// Not skipped, so the control's own right-click handling does not run.
void CXHtmlTree::OnRightDown(wxMouseEvent& event) {
  RightClickAt(event.GetPosition());
  SetFocus();
}

// The label is measured again only when the hovered item changes. Example: width 200 and right
// edge 198 > 197 gives a tip of at most 78 characters.
void CXHtmlTree::OnMotion(wxMouseEvent& event) {
  event.Skip();
  if (!m_bToolTips) return;
  int wxFlags = 0;
  const wxTreeItemId item = HitTest(event.GetPosition(), wxFlags);
  XHTMLTREEDATA* record = GetItemDataStruct(item);
  const bool over = wxFlags & (wxTREE_HITTEST_ONITEMICON | wxTREE_HITTEST_ONITEMLABEL | wxTREE_HITTEST_ONITEMSTATEICON);
  if (!record || !over) {
    if (m_hToolTipItem.IsOk()) UnsetToolTip();
    m_hToolTipItem = wxTreeItemId();
    return;
  }
  if (item == m_hToolTipItem) return;
  m_hToolTipItem = item;
  wxRect text;
  if (GetBoundingRect(item, text, true)) record->nTextRight = text.GetRight();
  // Only a clipped label gets a tip.
  if (record->nTextRight > GetClientSize().x - 3)
    SetToolTip(GetItemText(item).Left(kMaxTipLength));
  else
    UnsetToolTip();
}

// Space goes through SetCheck, which refuses disabled items. The keypad asterisk expands the whole
// subtree under the selection.
void CXHtmlTree::OnChar(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  if (key == WXK_SPACE && m_bCheckBoxes && !m_bReadOnly) {
    const wxTreeItemId item = GetSelection();
    XHTMLTREEDATA* record = GetItemDataStruct(item);
    if (record && !record->bSeparator) SetCheck(item, !record->bChecked);
    return;
  }
  if (key == WXK_NUMPAD_MULTIPLY && GetSelection().IsOk()) {
    ExpandAllChildren(GetSelection());
    EnsureVisible(GetSelection());
    return;
  }
  if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && GetSelection().IsOk()) {
    TellOwnerOrLater(GetSelection());
    return;
  }
  // The control moves the selection after this handler: a selection that moved is told
  // once it has rested, so that walking past a folder does not list it.
  const wxTreeItemId before = GetSelection();
  event.Skip();
  // Runs after the control has moved the selection. Each move restarts the timer, so only a
  // selection that rests for kSettleMs is told.
  CallAfter([this, before] {
    if (GetSelection().IsOk() && GetSelection() != before) m_settleTimer.StartOnce(kSettleMs);
  });
}

// An item the owner has already heard of, for example through a click, is not told again.
void CXHtmlTree::OnSelectionSettled(wxTimerEvent&) {
  const wxTreeItemId item = GetSelection();
  if (!item.IsOk() || item == m_hTold) return;
  // Busy with a listing: the owner asks to hear of it when that has ended.
  if (TellOwner(item, TVHT_ONITEMLABEL | kTreeSelectionSettled) == kTreeTellAgainLater) {
    m_hTold = wxTreeItemId();
    m_settleTimer.StartOnce(kSettleMs);
  }
}

// Every 100 ms: while the cursor is inside, the look stays. Otherwise the normal image comes back,
// provided the item still has a record.
void CXHtmlTree::OnPressedTimer(wxTimerEvent&) {
  if (GetClientRect().Contains(ScreenToClient(wxGetMousePosition()))) return;
  m_pressedTimer.Stop();
  if (GetItemDataStruct(m_hPressedItem)) SetStateImageOf(m_hPressedItem, GetStateImage(m_hPressedItem));
  m_hPressedItem = wxTreeItemId();
}
