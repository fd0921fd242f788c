// Constants of the PST file format shared by the reader, the item loading and the app:
// block ids, the signature words of the internal blocks, page types, NID types and fixed NIDs.
#pragma once
#include <cstddef>

#include "platform/types.h"

// A BID with this bit set names an internal block (XBLOCK, XXBLOCK, SLBLOCK, SIBLOCK).
constexpr UINT64 kInternalBid = 2;

// The first two bytes of an internal block: btype, then cLevel.
constexpr WORD kXBlockWord = 0x0101;   // XBLOCK: btype 1, cLevel 1
constexpr WORD kSlBlockWord = 0x0002;  // SLBLOCK: btype 2, cLevel 0
constexpr WORD kSiBlockWord = 0x0102;  // SIBLOCK: btype 2, cLevel 1
constexpr WORD kXXBlockWord = 0x0201;  // XXBLOCK: btype 1, cLevel 2
// btype of XBLOCKs and XXBLOCKs.
constexpr BYTE kXBlockType = 1;
// Header bytes of an XBLOCK or XXBLOCK; its block ids follow.
constexpr size_t kXBlockHeader = 8;

// NID types: the low five bits of a NID.
constexpr DWORD kNidTypeFolder = 0x02;
constexpr DWORD kNidTypeMessage = 0x04;  // a normal message
constexpr DWORD kNidTypeContentsTable = 0x0E;

// Page-type words (ptype, then ptypeRepeat) of the map and B-tree pages.
constexpr WORD kAMapWord = 0x8484;
constexpr WORD kPMapWord = 0x8383;
constexpr WORD kBbtWord = 0x8080;
constexpr WORD kNbtWord = 0x8181;
constexpr WORD kDListWord = 0x8686;

// A file's displacement and its header are looked for in its first 5 MB only: they are
// faults of the first pages.
constexpr UINT64 kFrontSearchSpan = 0x500000;

// Fixed NIDs.
constexpr UINT64 kNidMessageStore = 0x21;
constexpr UINT64 kNidNameToIdMap = 0x61;
constexpr UINT64 kNidAttachmentTable = 0x671;
constexpr UINT64 kNidRecipientTable = 0x692;
constexpr UINT64 kNidDeletedItems = 0x8062;
