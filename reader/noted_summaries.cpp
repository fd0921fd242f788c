#include "reader/noted_summaries.h"

#include <algorithm>
#include <cstring>

#include "reader/pst_class.h"

namespace {

// The texts of a summary in the order they are noted.
CString ItemSummary::*const kTexts[] = {
    &ItemSummary::m_strDisplayTo,        &ItemSummary::m_strSender,
    &ItemSummary::m_strSubject,          &ItemSummary::m_strMessageClass,
    &ItemSummary::m_strImportance,       &ItemSummary::m_strCreationTime,
    &ItemSummary::m_strModificationTime, &ItemSummary::m_strDeliveryTime,
    &ItemSummary::m_strSubmitTime,       &ItemSummary::m_strFlags,
};

constexpr unsigned kLengthBits = 24;
constexpr UINT64 kMaxLength = (UINT64{1} << kLengthBits) - 1;
// The longest note a thread's buffer for them is kept at.
constexpr size_t kKeptNoteBytes = 64 * 1024;

// v's bytes at *at, which moves past them.
template <class T>
void Put(uint8_t** at, const T& v) {
  std::memcpy(*at, &v, sizeof v);
  *at += sizeof v;
}

// Reads the fields of a note back, each checked against the note's end.
class NoteParser {
 public:
  explicit NoteParser(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
  template <class T>
  bool Get(T* v) {
    if (m_bytes.size() - m_at < sizeof *v) return false;
    std::memcpy(v, m_bytes.data() + m_at, sizeof *v);
    m_at += sizeof *v;
    return true;
  }
  bool GetText(CString* text) {
    uint32_t units = 0;
    if (!Get(&units) || (m_bytes.size() - m_at) / sizeof(char16_t) < units) return false;
    // Into the text's own storage (which keeps its room from the last summary read into
    // it), byte by byte: the note keeps the text at any alignment.
    std::u16string& into = text->str();
    into.resize(units);
    if (units) std::memcpy(&into[0], m_bytes.data() + m_at, units * sizeof(char16_t));
    m_at += units * sizeof(char16_t);
    return true;
  }
  bool AtEnd() const { return m_at == m_bytes.size(); }

 private:
  const std::vector<uint8_t>& m_bytes;
  size_t m_at = 0;
};

}  // namespace

void NotedSummaries::Note(const BBTENTRY& block, const ItemSummary& summary, Window* window) {
  // The note's length first, so that its fields are copied into room made once.
  UINT64 length = sizeof block.bid + sizeof block.ib + sizeof block.cb + sizeof(uint8_t);
  for (CString ItemSummary::*text : kTexts)
    length += sizeof(uint32_t) + static_cast<UINT64>((summary.*text).GetLength()) * sizeof(char16_t);
  if (length > kMaxLength) return;  // longer than a note may be: the listing reads the heap
  std::vector<uint8_t>* out = &window->bytes;
  const size_t start = out->size();
  out->resize(start + static_cast<size_t>(length));
  uint8_t* at = out->data() + start;
  Put(&at, block.bid);
  Put(&at, block.ib);
  Put(&at, block.cb);
  Put(&at, static_cast<uint8_t>(summary.m_bValueCut));
  for (CString ItemSummary::*text : kTexts) {
    const CString& t = summary.*text;
    const size_t units = static_cast<size_t>(t.GetLength());
    Put(&at, static_cast<uint32_t>(units));
    if (units) std::memcpy(at, t.GetString(), units * sizeof(char16_t));
    at += units * sizeof(char16_t);
  }
  window->at.emplace_back(BlockKey(block.bid), start);
}

void NotedSummaries::Add(const Window& window) {
  const UINT64 base = m_bytes.size();
  m_bytes.append(window.bytes.data(), window.bytes.size());
  for (size_t k = 0; k < window.at.size(); ++k) {
    const size_t begin = window.at[k].second;
    const size_t end = k + 1 < window.at.size() ? window.at[k + 1].second : window.bytes.size();
    m_at.emplace_back(window.at[k].first, (base + begin) << kLengthBits | (end - begin));
  }
}

void NotedSummaries::Seal() {
  std::sort(m_at.begin(), m_at.end());
  m_at.shrink_to_fit();
}

bool NotedSummaries::Find(const BlockDescriptor& block, ItemSummary* summary) const {
  const UINT64 key = BlockKey(block.bid);
  for (auto it = std::lower_bound(m_at.begin(), m_at.end(), std::make_pair(key, UINT64{0}));
       it != m_at.end() && it->first == key; ++it) {
    // Each listing thread reads its notes into one buffer of its own, kept while small (a
    // note takes a few hundred bytes).
    const size_t length = static_cast<size_t>(it->second & kMaxLength);
    thread_local std::vector<uint8_t> kept;
    std::vector<uint8_t> own;
    std::vector<uint8_t>& bytes = length <= kKeptNoteBytes ? kept : own;
    bytes.resize(length);
    if (!m_bytes.ReadAt(static_cast<size_t>(it->second >> kLengthBits), bytes.data(), bytes.size())) return false;
    NoteParser in(bytes);
    UINT64 bid = 0, ib = 0;
    WORD cb = 0;
    uint8_t cut = 0;
    if (!in.Get(&bid) || !in.Get(&ib) || !in.Get(&cb) || !in.Get(&cut)) return false;
    if (bid != block.bid || ib != block.ib || cb != block.cb) continue;  // another copy of the block
    summary->Reset();
    for (CString ItemSummary::*text : kTexts)
      if (!in.GetText(&(summary->*text))) return false;
    summary->m_bValueCut = cut != 0;
    return in.AtEnd();
  }
  return false;
}
