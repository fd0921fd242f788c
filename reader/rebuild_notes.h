// The page scan's notes for the Advanced rebuild: what it takes of the blocks whose bytes
// the scan had at hand, so that the rebuild need not read them again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "reader/pst_class.h"
#include "reader/pst_scan.h"
#include "reader/spooled_list.h"
#include "reader/subnode_pairing.h"
#include "reader/table_keys.h"

// What the page scan read of the blocks the rebuild wants, noted while their bytes were at
// hand so that the rebuild need not read them again: what it takes of each heap whose rows
// lie in the heap (a message's key row, a table's rows that name folders or messages;
// none for a block that holds no heap) and each internal block parsed. The notes wait on
// disk in the order the scan met the blocks: they grow with the file, and a sound file
// needs none of them.
struct ScannedHeaps {
  static constexpr size_t kNoteChunk = size_t{1} << 20;
  SpooledList<uint8_t> heaps{kNoteChunk}, internals{kNoteChunk};
};

namespace rebuildnotes {

using tablekeys::KeyRow;

// The block a note was read from.
struct NotedBlock {
  UINT64 bid = 0, ib = 0;
  WORD cb = 0;
  bool Is(const BBTENTRY& e) const { return bid == e.bid && ib == e.ib && cb == e.cb; }
};

struct HeapNote {
  NotedBlock block;
  bool table = false;
  std::vector<KeyRow> rows;
  // A message heap's: what it needs of its subnode list, for the pairing of a rebuilt node.
  bool hasNeeds = false;
  pairing::Needs needs;
};

struct InternalNote {
  NotedBlock block;
  pstscan::InternalBlock parsed;
};

// Reads the notes back in the order they were written; Next is false at the end, or when
// the temporary file could not be read back: the notes not read are then as none made.
class NoteReader {
 public:
  explicit NoteReader(const SpooledList<uint8_t>& list) : m_in(list) {}
  template <class T>
  bool Get(T* v) {
    return m_in.Read(reinterpret_cast<uint8_t*>(v), sizeof *v);
  }
  template <class V>
  bool GetAll(V* v) {
    uint32_t n = 0;
    if (!Get(&n)) return false;
    v->resize(n);
    return m_in.Read(reinterpret_cast<uint8_t*>(v->data()), n * sizeof(typename V::value_type));
  }
  bool GetBlock(NotedBlock* b) { return Get(&b->bid) && Get(&b->ib) && Get(&b->cb); }

  bool Next(HeapNote* note) {
    uint8_t table = 0;
    uint32_t rows = 0;
    if (!GetBlock(&note->block) || !Get(&table) || !Get(&rows)) return false;
    note->table = table != 0;
    note->rows.assign(rows, KeyRow());
    for (KeyRow& row : note->rows) {
      uint8_t has = 0;
      if (!Get(&row.nid) || !Get(&has) || !Get(&row.flags) || !Get(&row.count) || !GetAll(&row.key)) return false;
      row.hasNid = has & 1, row.hasClass = has & 2, row.hasFlags = has & 4, row.hasCount = has & 8;
    }
    uint8_t needs = 0;
    if (!Get(&needs)) return false;
    note->hasNeeds = needs & 1;
    note->needs.flagsKnown = needs & 2;
    note->needs.hasAttachments = needs & 4;
    note->needs.nids.clear();
    return !note->hasNeeds || GetAll(&note->needs.nids);
  }
  bool Next(InternalNote* note) {
    return GetBlock(&note->block) && Get(&note->parsed.kind) && Get(&note->parsed.total) &&
           GetAll(&note->parsed.blocks) && GetAll(&note->parsed.nids) && GetAll(&note->parsed.data) &&
           GetAll(&note->parsed.nested);
  }

 private:
  SpooledList<uint8_t>::Reader m_in;
};

}  // namespace rebuildnotes
