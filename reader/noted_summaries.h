// The list-row summaries of message heaps, noted by Advanced mode's page scan while it had
// the heaps' bytes at hand, so that listing a folder need not read every heap again. Only
// summaries that the heap alone gives are noted: no value of the summary in a subnode and
// no 8-bit text (which reads by a code page decided after the scan). They wait in a
// temporary file (a few hundred bytes a message); memory keeps 16 bytes a message, to
// find them by block.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/types.h"
#include "reader/byte_view.h"
#include "reader/item_summary.h"
#include "reader/records.h"
#include "reader/spooled_list.h"

class NotedSummaries {
 public:
  // What one window of the scan noted: the notes one after the other, and where each begins.
  struct Window {
    std::vector<uint8_t> bytes;
    std::vector<std::pair<UINT64, size_t>> at;  // block key, offset in bytes
  };
  // Notes the summary of the heap in block into window.
  static void Note(const BBTENTRY& block, const ItemSummary& summary, Window* window);

  NotedSummaries() = default;
  NotedSummaries(const NotedSummaries&) = delete;
  NotedSummaries& operator=(const NotedSummaries&) = delete;

  // Takes a window's notes in (the scan's thread that enters windows, in file order).
  void Add(const Window& window);
  // Sorts what was added once the scan has ended; Find needs it.
  void Seal();
  // The summary noted of the block (its BID, offset and size all the same) into *summary,
  // with the damage mark and the attachment flag cleared; false when none is noted (or
  // the notes cannot be read back). Any thread may call it once sealed.
  bool Find(const BlockDescriptor& block, ItemSummary* summary) const;
  size_t size() const { return m_at.size(); }

 private:
  static constexpr size_t kChunk = size_t{1} << 20;
  SpooledList<uint8_t> m_bytes{kChunk};
  // Block key -> the note's offset (high 40 bits) and length (low 24 bits); sorted once sealed.
  std::vector<std::pair<UINT64, UINT64>> m_at;
};

class PstClass;
// The summary of a message heap (one block, decoded) as a listing would read it, when the
// heap alone gives it: false when a value of it lies in a subnode or is 8-bit text.
bool SummariseHeapAlone(PstClass& reader, const ByteView& heap, ItemSummary* summary);
