// Which records the lists leave out: the store's system items and the nodes that are no
// folder or message. The folder tree, the folder listing, the Deep list, the message
// search and saving all ask here.
#pragma once
#include <cstddef>

#include "platform/cstring.h"
#include "platform/types.h"

struct ItemSummary;
class PstClass;

// The folder tree nests folders down to this level (the store's item is level 0), which
// keeps its walk and the paths made from it bounded. A folder deeper than that is listed
// under its ancestor at this level, one level further down, so that it and its items
// stay in reach.
constexpr size_t kDeepestFolderLevel = 257;
// The log line saying that `count` folders were listed so.
CString DeepFoldersText(long long count);

// Whether a folder node with this name is left out of the tree with everything below it:
// it carries the NID type name of neither a folder nor a message.
bool IsSkippedTypeName(const CString& name);
// Whether a Deep hit with this summary is one of the Deep list's rows: not all of display
// To, sender, subject and class empty, and not one of the store's own system items.
bool IsListedDeepSummary(const ItemSummary& summary);
// The summary of Deep hit k when it is one of the Deep list's rows (a listed summary, and
// not a copy of a heap that another listed hit holds where the block index places its
// block); null otherwise. The summary is the reader's (overwritten by the next one).
const ItemSummary* ListedDeepHitSummary(PstClass& reader, size_t k);
// Whether a folder's node is one of the folder listing's items: a message without display
// name, or its class is one of the listed ones (exact comparison)...
bool IsListedNode(const CString& nodeName, const ItemSummary& summary);
// The same test that reads the node's name only where the class does not decide, so that
// a listed message's properties are read once, for its summary. The summary must be the
// node's; reading the name leaves it alone.
bool IsListedNode(PstClass& reader, UINT64 nid, const ItemSummary& summary);
// ...and whether its summary could be read: subject not "unknown", class not empty.
bool IsReadableSummary(const ItemSummary& summary);
