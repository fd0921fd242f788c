// What a row of any list of message summaries holds: the six columns of the message
// grid, the item-type table that names and pictures a message class, and the importance
// and attachment pictures. The folder listing, the Deep list, snapshots and the message
// search all fill their rows here.
#pragma once
#include <array>

#include "platform/cstring.h"
#include "platform/types.h"

struct ItemSummary;
class PstClass;

enum : int { kGridColumnCount = 6 };

enum GridColumn : int { kColSerial, kColItemType, kColAttachment, kColFrom, kColSubject, kColDateTime };

struct GridColumnSpec {
  const char* header;
  int width;
  int headerImage;  // -1: none
  bool filtered;    // has a filter field
};
extern const GridColumnSpec kGridColumns[kGridColumnCount];

// Cells of the cell image strip that rows use besides the item types.
enum : int { kImageHighImportance = 53, kImageNormalImportance = 54, kImageAttachment = 56, kImageOtherImportance = 58 };

struct ItemTypeEntry {
  const char* messageClass;
  const char* typeText;
  int image;
};
enum : int { kItemTypeCount = 47 };
extern const ItemTypeEntry kItemTypes[kItemTypeCount];

// The entry whose class equals messageClass, whole and ignoring case ("*" is an ordinary
// character); null when none does.
const ItemTypeEntry* FindItemType(const CString& messageClass);
// 53 for "High", 54 for "Normal" (ignoring case), else 58.
int ImportanceImage(const CString& importance);

struct MessageRow {
  std::array<CString, kGridColumnCount> cells;
  std::array<int, kGridColumnCount> images{{-1, -1, -1, -1, -1, -1}};
  DWORD data = 0;  // index of the item in the list the row was made from
};

// The row of a summary; serial is the grid's row count before the row is added, plus one.
MessageRow MakeMessageRow(const ItemSummary& summary, long long serial, DWORD data);

// Whether a Deep hit with this summary is one of the Deep list's rows: not all of display
// To, sender, subject and class empty, and not one of the store's own system items.
bool IsListedDeepSummary(const ItemSummary& summary);
// Whether a folder's node is one of the folder listing's items: a message without display
// name, or its class is one of the listed ones (exact comparison)...
bool IsListedNode(const CString& nodeName, const ItemSummary& summary);
// The same test that reads the node's name only where the class does not decide, so that
// a listed message's properties are read once, for its summary. The summary must be
// the node's, and is not touched by the name's read.
bool IsListedNode(PstClass& reader, UINT64 nid, const ItemSummary& summary);
// ...and whether its summary could be read: subject not "unknown", class not empty.
bool IsReadableSummary(const ItemSummary& summary);
