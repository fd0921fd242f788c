#include "reader/table_keys.h"

#include <utility>

#include "reader/file_text.h"

namespace tablekeys {
namespace {

constexpr uint16_t kPidLtpRowId = 0x67F2, kPidMessageClass = 0x001A, kPidSubject = 0x0037, kPidDeliveryTime = 0x0E06,
                   kPidMessageFlags = 0x0E07, kPidContentCount = 0x3602;

// Collects, row by row, what ties a contents-table row to a message's property context.
class KeyCollector : public heapwalk::Visitor {
 public:
  // nidsOnly: the row ids and whether a row has a class are all that is wanted; subjects,
  // times and the keys are not decoded.
  // mustBeat: the walk stops once its usable rows (with a row id and a class) can no
  // longer outnumber this many.
  KeyCollector(heapwalk::HeapSource& src, bool nidsOnly, size_t mustBeat)
      : m_src(src), m_nidsOnly(nidsOnly), m_mustBeat(mustBeat) {}

  bool BeginRow(uint32_t, uint32_t rowCount) override {
    if (m_mustBeat != kNoBound && rowCount >= rows.size() && m_usable + (rowCount - rows.size()) <= m_mustBeat)
      return false;
    m_row = KeyRow();
    for (auto& f : m_fields) f.clear();
    return true;
  }
  Step OnEntry(const heapwalk::Entry& e) override {
    if (e.id == kPidLtpRowId && !e.wide) {
      m_row.nid = e.value;
      m_row.hasNid = true;
    } else if (e.id == kPidMessageClass && m_nidsOnly) {
      m_row.hasClass = HasText(e);
    } else if (e.id == kPidMessageClass) {
      m_fields[0] = Text(e, false);
      m_row.hasClass = !m_fields[0].empty();
    } else if (e.id == kPidMessageFlags && e.type == 0x0003 && !e.wide) {
      m_row.flags = e.value;
      m_row.hasFlags = true;
    } else if (e.id == kPidContentCount && e.type == 0x0003 && !e.wide) {
      m_row.count = e.value;
      m_row.hasCount = true;
    } else if (m_nidsOnly) {
      return kContinue;
    } else if (e.id == kPidSubject) {
      m_fields[1] = Text(e, true);
    } else if (e.id == kPidDeliveryTime) {
      ByteView v = Value(e);
      for (size_t i = 0; i < v.size() && i < 8; ++i) m_fields[2] += static_cast<char16_t>(0x100 + v.data()[i]);
    }
    return kContinue;
  }
  void EndRow() override {
    if (!m_nidsOnly) m_row.key = m_fields[0] + u'\x1F' + m_fields[1] + u'\x1F' + m_fields[2];
    if (m_row.hasNid && m_row.hasClass) ++m_usable;
    // Copied, not moved: the copy's key takes the room its text needs, the built one has
    // room to spare (moving it put 3 MiB on a damaged 1 GB file's rebuild).
    rows.push_back(m_row);
  }
  // The rebuild walks the contents tables many times over: their other columns (two dozen
  // and more) are not read.
  bool Wants(uint16_t id) const override {
    switch (id) {
      case kPidLtpRowId:
      case kPidMessageClass:
      case kPidMessageFlags:
      case kPidContentCount: return true;
      case kPidSubject:
      case kPidDeliveryTime: return !m_nidsOnly;
      default: return false;
    }
  }

  std::vector<KeyRow> rows;

 private:
  // Value bytes: a wide table cell, or an allocation of the heap. Values held in subnodes
  // (texts of several kilobytes) are not read: such a key is left without them.
  ByteView Value(const heapwalk::Entry& e) {
    if (e.wide) return e.cell;
    if (e.value == 0 || heapwalk::IsSubnodeNid(e.value) || e.type == 0x0003 || e.type == 0x000B || e.type == 0x0002)
      return ByteView();
    heapwalk::Value v = m_src.ValueOf(e.value);
    return v.kind == heapwalk::Value::kBytes ? v.bytes : ByteView();
  }
  // Whether Text would give any text, told without decoding it: a UTF-16 text of one
  // character, or an 8-bit one of one byte (each byte decodes to a character).
  bool HasText(const heapwalk::Entry& e) {
    const bool utf16 = e.type == 0x001F;
    return filetext::TerminatedLength(Value(e), utf16) >= (utf16 ? 2u : 1u);
  }
  std::u16string Text(const heapwalk::Entry& e, bool subject) {
    // A match key, never shown: 8-bit text read byte for byte (ISO 8859-1) keeps every
    // byte apart whatever the file's code page.
    constexpr UINT kByteForByte = 28591;
    std::u16string s = filetext::Decode(kByteForByte, Value(e), e.type == 0x001F).str();
    // The subject prefix marker and its length character are not part of the text.
    if (subject && s.size() >= 2 && s[0] == 0x0001) s.erase(0, 2);
    return s;
  }

  heapwalk::HeapSource& m_src;
  const bool m_nidsOnly;
  const size_t m_mustBeat;
  size_t m_usable = 0;
  KeyRow m_row;
  std::u16string m_fields[3];
};

}  // namespace

std::vector<KeyRow> WalkKeys(heapwalk::HeapSource& src, bool nidsOnly, size_t mustBeat) {
  KeyCollector c(src, nidsOnly, mustBeat);
  heapwalk::Walk(src, c);
  return std::move(c.rows);
}

uint32_t RowMatrixNid(heapwalk::HeapSource& src, size_t* rowSize) {
  uint16_t ibHnpm = 0, sig = 0;
  uint32_t hidUserRoot = 0;
  if (!src.Header(&ibHnpm, &sig, &hidUserRoot) || sig != heapwalk::kSigTableContext) return 0;
  heapwalk::Alloc tcinfo;
  if (!src.Struct(hidUserRoot, &tcinfo)) return 0;
  auto hnidRows = tcinfo.view.U32(14);
  *rowSize = tcinfo.view.U16(8).value_or(0);
  return hnidRows && heapwalk::IsSubnodeNid(*hnidRows) ? *hnidRows : 0;
}

}  // namespace tablekeys
