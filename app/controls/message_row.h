// What a row of any list of message summaries holds: the six columns of the message
// grid, the item-type table that names and pictures a message class, and the importance
// and attachment pictures. The folder listing, the Deep list, snapshots and the message
// search all fill their rows here.
#pragma once
#include <array>

#include "platform/cstring.h"
#include "platform/types.h"
#include "recovery/item_filter.h"

struct ItemSummary;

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
enum : int {
  kImageHighImportance = 53,
  kImageNormalImportance = 54,
  kImageAttachment = 56,
  kImageOtherImportance = 58
};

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
  DWORD data = 0;        // index of the item in the list the row was made from
  bool damaged = false;  // the listing's reads met damaged data of the item
};

// The row of a summary; serial is the grid's row count before the row is added, plus one.
MessageRow MakeMessageRow(const ItemSummary& summary, long long serial, DWORD data);
