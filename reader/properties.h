// The reader's in-memory property lists and the helper records of its heap parsers.
// Everything here that the interface calls "heap" memory is allocated with malloc/calloc
// and released with free, so that buffers handed over by the block and data reads
// (which are malloc'ed) can become values without a copy. The heap parsers put a list's
// rows, slot arrays, records and small values in a few chunks of their own (pArena) in
// place of an allocation each; a value is released early with ReleasePropertyValue.
#pragma once
#include <cstdint>

#include "platform/types.h"

// One property of a property context or of a table row.
struct PropertyRecord {
  DWORD nPropId = 0;              // id, or the name map's translation for ids 0x8000 and up
  BYTE* pValue = nullptr;         // owned (free); NULL when the property has no value here
  DWORD nPropType = 0;            // PtypXxx; for an undelivered subnode value, the subnode NID
  BYTE bValueInArena = 0;         // 1: pValue is not freed on its own: it lives in its row's arena, or in the heap
                                  // buffer the rows were parsed from
  UINT64 nSize = 0;               // value bytes, without the terminator a copy has behind them
  const char* pszName = nullptr;  // string-named property: shared with NamedPropertyNode
};

// One property context, or one row of a table context.
struct PropertyRow {
  DWORD nCount = 0;                      // records in ppRecords[0 .. nCount-1]
  DWORD nRowCount = 0;                   // rows of the table the list came from; 1 for a property context
  PropertyRecord** ppRecords = nullptr;  // owned slot array (calloc)
  PropertyRow* pNext = nullptr;
  // Non-null: the row, its slot array and records live in this arena (rows of one list
  // share it), freed once with the list. Null: each was calloc'ed on its own.
  void* pArena = nullptr;
};

// Frees the record's value now (the list may live on) and leaves it without one.
void ReleasePropertyValue(PropertyRecord* r);

// One entry of the name-to-id map, sorted by propId ascending.
struct NamedPropertyNode {
  DWORD guidWord = 0;      // NAMEID word: bit 0 string flag, bits 1-15 wGuid
  DWORD kind = 0;          // 1 numeric name, 2 string name
  DWORD propId = 0;        // 0x8000 + wPropIdx
  void* pValue = nullptr;  // kind 1: DWORD* numeric id; kind 2: 8-bit name or NULL
  NamedPropertyNode* pNext = nullptr;
};

enum : DWORD {
  NAMED_PROP_NUMERIC = 1,
  NAMED_PROP_STRING = 2,
  PROP_ID_STRING_NAMED = 0xFFFFFFFF,
};

// Byte offsets of one heap allocation (HNPAGEMAP rgibAlloc), signed 16-bit as read.
struct HeapAllocBounds {
  int16_t start = 0;
  int16_t end = 0;
};

// Which subnodes of an embedded message hold PidTagBody and PidTagBodyHtml.
struct BodySubnodes {
  DWORD nidBody = 0;
  DWORD nidHtml = 0;
  BodySubnodes() = default;
};

// One block of a heap spread over an XBLOCK.
struct HeapBlock {
  BYTE* pData = nullptr;  // owned (free); NULL when the block could not be read
  UINT64 nSize = 0;
  UINT64 ibHnpm = 0;  // first 16-bit word of the block
};

struct HeapBlockList {
  UINT64 nCount = 0;
  HeapBlock* pBlocks = nullptr;  // owned array (calloc)
};

// One resolved HNID of a multi-block heap.
struct HeapRef {
  const BYTE* pBegin = nullptr;
  const BYTE* pEnd = nullptr;
  DWORD bOwned = 0;  // 1: pBegin is subnode data of its own, freed on the next resolution
};

// Looks a property id up in the name map: the numeric name, PROP_ID_STRING_NAMED with
// *name set, or the id itself. The walk ends early thanks to the sort order.
DWORD ResolveNamedPropertyId(const NamedPropertyNode* head, DWORD id, const char** name);
