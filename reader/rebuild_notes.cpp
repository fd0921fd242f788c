#include "reader/rebuild_notes.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>

#include "reader/format.h"
#include "reader/heap_walk.h"

using namespace pstlayout;
using namespace pstscan;
using namespace rebuildnotes;
using tablekeys::RowMatrixNid;
using tablekeys::WalkKeys;

namespace {

// A note's fields as bytes, one after the other: measured first, then copied into room
// made for the whole note at once (an insert into the notes for each field of a few
// bytes cost more than the rest of the note's making).
class NoteSize {
 public:
  template <class T>
  void Put(const T&) {
    m_size += sizeof(T);
  }
  template <class T>
  void PutAll(const T*, size_t n) {
    m_size += sizeof(uint32_t) + n * sizeof(T);
  }
  void PutBlock(const BBTENTRY& e) {
    Put(e.bid);
    Put(e.ib);
    Put(e.cb);
  }
  size_t size() const { return m_size; }

 private:
  size_t m_size = 0;
};

class NoteWriter {
 public:
  explicit NoteWriter(uint8_t* at) : m_at(at) {}
  template <class T>
  void Put(const T& v) {
    static_assert(std::is_trivially_copyable<T>::value, "written as bytes");
    std::memcpy(m_at, &v, sizeof v);
    m_at += sizeof v;
  }
  template <class T>
  void PutAll(const T* v, size_t n) {
    Put(static_cast<uint32_t>(n));
    if (n) std::memcpy(m_at, v, n * sizeof(T));
    m_at += n * sizeof(T);
  }
  void PutBlock(const BBTENTRY& e) {
    Put(e.bid);
    Put(e.ib);
    Put(e.cb);
  }

 private:
  uint8_t* m_at;
};

// The note write(w) puts, at the end of out.
template <class Write>
void AppendNote(std::vector<uint8_t>* out, const Write& write) {
  NoteSize size;
  write(size);
  const size_t at = out->size();
  out->resize(at + size.size());
  NoteWriter w(out->data() + at);
  write(w);
}

ScannedHeaps& Made(std::shared_ptr<ScannedHeaps>& notes) {
  if (!notes) notes = std::make_shared<ScannedHeaps>();
  return *notes;
}

}  // namespace

void PstClass::EnterSurveyedWindow(SurveyedWindow&& window, BlockSurvey* survey) {
  survey->heaps.insert(survey->heaps.end(), window.heaps.begin(), window.heaps.end());
  survey->unread.insert(survey->unread.end(), window.unread.begin(), window.unread.end());
  survey->contained.insert(survey->contained.end(), window.contained.begin(), window.contained.end());
  for (const auto& sound : window.sound) survey->checks->AddSound(sound.first, sound.second);
  for (ScanBlockChecks::Internal& internal : window.internals) survey->checks->AddInternal(std::move(internal));
  survey->unchecked.insert(survey->unchecked.end(), window.unchecked.begin(), window.unchecked.end());
  if (!window.heapNotes.empty()) Made(survey->scanned).heaps.append(window.heapNotes.data(), window.heapNotes.size());
  if (!window.summaries.at.empty()) survey->checks->Summaries().Add(window.summaries);
  if (!window.internalNotes.empty())
    Made(survey->scanned).internals.append(window.internalNotes.data(), window.internalNotes.size());
}

template <class L>
void PstClass::NoteInternalBlock(const BBTENTRY& block, const ByteView& stored, SurveyedWindow* window) {
  const InternalBlock b = ParseInternal<L>(stored);
  AppendNote(&window->internalNotes, [&](auto& w) {
    w.PutBlock(block);
    w.Put(b.kind);
    w.Put(b.total);
    w.PutAll(b.blocks.data(), b.blocks.size());
    w.PutAll(b.nids.data(), b.nids.size());
    w.PutAll(b.data.data(), b.data.size());
    w.PutAll(b.nested.data(), b.nested.size());
  });
}

template void PstClass::NoteInternalBlock<Unicode512>(const BBTENTRY&, const ByteView&, SurveyedWindow*);
template void PstClass::NoteInternalBlock<Unicode4K>(const BBTENTRY&, const ByteView&, SurveyedWindow*);
template void PstClass::NoteInternalBlock<Ansi>(const BBTENTRY&, const ByteView&, SurveyedWindow*);

template <class L>
void PstClass::NoteHeapKeys(const BBTENTRY& block, const ByteView& stored, SurveyedWindow* window) {
  bool table = false;
  std::vector<KeyRow> rows;
  pairing::Needs needs;
  // Most blocks hold other data: their first bytes tell, without decoding the rest.
  BYTE head[4] = {};
  if (stored.size() >= 4) {
    std::memcpy(head, stored.data(), sizeof head);
    DecodeBlock(block.bid, head, sizeof head, m_header.bCryptMethod());
  }
  const uint16_t sig = le::Get16(head + 2);
  if (stored.size() >= 4 && (sig == heapwalk::kSigPropertyContext || sig == heapwalk::kSigTableContext)) {
    thread_local std::vector<BYTE> plain;
    plain.assign(stored.data(), stored.data() + stored.size());
    DecodeBlock(block.bid, plain.data(), plain.size(), m_header.bCryptMethod());
    const ByteView v(plain.data(), plain.size());
    size_t rowSize = 0;
    heapwalk::SingleBlockSource peek(v, nullptr);
    if (RowMatrixNid(peek, &rowSize)) return;  // rows in a subnode: the rebuild reads them
    table = sig == heapwalk::kSigTableContext;
    heapwalk::SingleBlockSource src(v, [](uint64_t, uint32_t, uint8_t** out) -> uint64_t {
      *out = nullptr;
      return 0;
    });
    rows = WalkKeys(src);
    // What a rebuilt node of this message would need of a subnode list, while its bytes
    // are at hand: the pairing then reads no heap again.
    if (!table && rows.size() == 1 && rows[0].hasClass) {
      heapwalk::SingleBlockSource heap(v, nullptr);
      needs = pairing::ReadNeeds(heap);
      // And the row its listing shows (the file's 8-bit texts read by a code page that is
      // decided after the scan: an ANSI file's rows are read then).
      // One summary a scan thread fills again and again: its texts keep their room.
      thread_local ItemSummary summary;
      if (!L::kAnsi && SummariseHeapAlone(*this, v, &summary)) NotedSummaries::Note(block, summary, &window->summaries);
    }
  }
  // Only what the rebuild takes: a message heap's one key row, a table's rows that name
  // folders or messages.
  if (!table && (rows.size() != 1 || !rows[0].hasClass)) rows.clear();
  if (table)
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [](const KeyRow& r) {
                                const DWORD type = GetNidType(r.nid);
                                return !r.hasNid || !((r.hasCount && type == kNidTypeFolder) ||
                                                      (r.hasClass && type == kNidTypeMessage));
                              }),
               rows.end());
  const bool hasNeeds = !table && rows.size() == 1;
  AppendNote(&window->heapNotes, [&](auto& w) {
    w.PutBlock(block);
    w.Put(static_cast<uint8_t>(table));
    w.Put(static_cast<uint32_t>(rows.size()));
    for (const KeyRow& row : rows) {
      w.Put(row.nid);
      w.Put(static_cast<uint8_t>(row.hasNid | row.hasClass << 1 | row.hasFlags << 2 | row.hasCount << 3));
      w.Put(row.flags);
      w.Put(row.count);
      w.PutAll(row.key.data(), row.key.size());
    }
    w.Put(static_cast<uint8_t>(hasNeeds | needs.flagsKnown << 1 | needs.hasAttachments << 2));
    if (hasNeeds) w.PutAll(needs.nids.data(), needs.nids.size());
  });
}

template void PstClass::NoteHeapKeys<Unicode512>(const BBTENTRY&, const ByteView&, SurveyedWindow*);
template void PstClass::NoteHeapKeys<Unicode4K>(const BBTENTRY&, const ByteView&, SurveyedWindow*);
template void PstClass::NoteHeapKeys<Ansi>(const BBTENTRY&, const ByteView&, SurveyedWindow*);
