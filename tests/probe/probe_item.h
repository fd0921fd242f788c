// One loaded item as text, for pst-probe item.
#pragma once
#include <cstdio>
#include <functional>
#include <string>

#include "items/item_records.h"
#include "reader/pst_class.h"

namespace probe {

// The attachment's data (up to COLLECT_LIMIT bytes), read as the Save reads it. *result:
// 1 whole, 0 incomplete, -1 unreadable (its data lost, or its block not in the index).
std::string AttachmentBytes(PstClass& reader, AttachmentRecord& a, int* result);

// The decompressed RTF body of a message, every byte the stream produced; empty when none.
std::string RtfBody(const MessageRecord& m);
// The plain body in UTF-8.
std::string PlainBody(PstClass& reader, const ItemRecord& item, const MessageRecord& m);
// The same text a slice at a time, so that a long body is not held whole again.
void BodyPieces(PstClass& reader, const ItemRecord& item, const MessageRecord& m,
                const std::function<void(const CString& piece)>& piece);

// True when the Save would count the item incomplete or damaged: a body, table or read
// cut, or a block that failed its check met while the item was read and written.
bool ItemNotWhole(const PstClass& reader, const ItemRecord& item);

// The item of NID nid loaded, described and freed. Returns false (with *error set) when
// it does not load.
// incomplete (when given) is set when a part of the item could not be read whole. With a
// stream, what *out holds is written to it (and *out emptied) as a long body is described.
bool DescribeItem(PstClass& reader, UINT64 nid, std::string* out, std::string* error, bool* incomplete = nullptr,
                  FILE* stream = nullptr);
// Body sizes and the count and sizes of the attachments, one line, for comparing a
// recovered item with the intact file's.
std::string ItemShape(PstClass& reader, ItemRecord& item);
// A hash of the item's bodies and attachment data (embedded items by their own), equal
// for two loads only when every byte of them is.
std::string ItemDigest(PstClass& reader, ItemRecord& item);
// The same for the Deep hit that starts at file offset `offset`.
bool DescribeDeepItem(PstClass& reader, UINT64 offset, std::string* out, std::string* error,
                      bool* incomplete = nullptr);

}  // namespace probe
