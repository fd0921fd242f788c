// Folder labels: PidTagDisplayName from the node's property context, else the NID type.
#include <new>
#include <cstdlib>
#include <vector>

#include "reader/file_text.h"
#include "reader/format.h"
#include "reader/multiblock_source.h"
#include "reader/pst_class.h"

namespace {
constexpr uint16_t kPidTagDisplayName = 0x3001;
constexpr uint16_t kPidTagContentCount = 0x3602;

// Looks only for the display name. The single-block scan ends once it has the name and
// has passed PidTagContentCount; the multi-block scan at the first name.
class FolderNameVisitor : public heapwalk::Visitor {
 public:
  FolderNameVisitor(heapwalk::HeapSource& src, bool ansi, bool multiBlock, UINT codePage,
                    std::function<uint64_t(uint64_t, uint8_t**)> readSubnode)
      : m_src(src), m_ansi(ansi), m_multi(multiBlock), m_codePage(codePage), m_readSubnode(std::move(readSubnode)) {}
  bool BeginRow(uint32_t, uint32_t) override { return true; }
  Step OnEntry(const heapwalk::Entry& e) override {
    if (e.id == kPidTagContentCount && e.type == 3 && !m_multi) m_countPassed = true;
    if (e.id == kPidTagDisplayName && (m_multi ? heapwalk::IsVariableType(e.type) : e.value != 0 || e.wide)) Read(e);
    return m_nameRead && (m_multi || m_countPassed) ? kStop : kContinue;
  }
  CString name;

 private:
  bool Utf16(uint16_t type) const { return m_ansi ? type != 0x001E : type == 0x001F; }
  void Read(const heapwalk::Entry& e) {
    if (e.wide) {
      if (!m_multi) return;
      Take(e.cell, e.type);
      return;
    }
    if (e.value == 0) return;
    if (heapwalk::IsSubnodeNid(e.value)) {
      // A single-block scan does not resolve names held in subnodes.
      if (!m_multi || !m_readSubnode) return;
      uint8_t* data = nullptr;
      uint64_t n = m_readSubnode(e.value, &data);
      if (data && n) Take(ByteView(data, static_cast<size_t>(n)), e.type);
      std::free(data);
      return;
    }
    heapwalk::Value v = m_src.ValueOf(e.value);
    if (v.kind != heapwalk::Value::kBytes) return;
    Take(v.bytes, e.type);
  }
  void Take(ByteView bytes, uint16_t type) {
    name = filetext::Decode(m_codePage, bytes, Utf16(type));
    m_nameRead = true;
  }
  heapwalk::HeapSource& m_src;
  bool m_ansi;
  bool m_multi;
  UINT m_codePage;  // of 8-bit names: folders state none of their own
  std::function<uint64_t(uint64_t, uint8_t**)> m_readSubnode;
  bool m_nameRead = false;
  bool m_countPassed = false;
};

CString ScanFolderName(heapwalk::HeapSource& src, bool ansi, bool multi, UINT codePage,
                       std::function<uint64_t(uint64_t, uint8_t**)> readSubnode) {
  FolderNameVisitor v(src, ansi, multi, codePage, std::move(readSubnode));
  heapwalk::Walk(src, v);
  return v.name;
}
}  // namespace

CString PstClass::ReadFolderName(NamedPropertyNode**, BYTE* heap, WORD size, SubnodeListEntry*) {
  CString name;
  if (heap) {
    heapwalk::SingleBlockSource src(ByteView(heap, size), nullptr);
    name = ScanFolderName(src, false, false, StoreTextCodePage(), nullptr);
  }
  std::free(heap);
  return name;
}

CString Pst32Class::ReadFolderName(NamedPropertyNode**, BYTE* heap, WORD size, SubnodeListEntry*) {
  CString name;
  if (heap) {
    heapwalk::SingleBlockSource src(ByteView(heap, size), nullptr);
    name = ScanFolderName(src, true, false, StoreTextCodePage(), nullptr);
  }
  std::free(heap);
  return name;
}

CString PstClass::ReadFolderNameMultiBlock(NamedPropertyNode** ppNamed, BYTE* heap, WORD size,
                                           SubnodeListEntry* subnodes) {
  CString name;
  if (heap) {
    try {
      heapwalk::MultiBlockSource src(*this, ppNamed, subnodes, ByteView(heap, size));
      auto readSubnode = [this, ppNamed, subnodes](uint64_t nid, uint8_t** out) -> uint64_t {
        return ReadSubnodeData(ppNamed, nid, subnodes, out);
      };
      name = ScanFolderName(src, m_nPstType == PST_TYPE_ANSI, true, StoreTextCodePage(), readSubnode);
    } catch (const CFileException&) {
    } catch (const std::bad_alloc&) {}
  }
  std::free(heap);
  return name;
}

CString PstClass::GetFolderName(UINT64 nid) {
  try {
    const std::optional<BlockDescriptor> found = DataBlockOfNid(nid);
    if (!found) return GetNidTypeName(nid);
    const BlockDescriptor& block = *found;
    UINT64 size = 0;
    // Undecoded first: an XBLOCK is recognised by its stored first word.
    BYTE* data = ReadPlainBlock(block.ib, block.cb, block.bid, false, 1, &size);
    // Past the end of the file: no name. A block that is there but does not inflate is
    // named by its node's type, as a node without a name is: a message stays a row.
    if (!data) return AdjustOffset(block.ib) > m_nFileSize ? CString() : GetNidTypeName(nid);
    CString name;
    if (size > 4 && ByteView(data, static_cast<size_t>(size)).U16(0) == kXBlockWord) {
      name = ReadFolderNameMultiBlock(m_ppNamedProps, data, static_cast<WORD>(size), nullptr);
    } else {
      if (!m_b4KPages) DecodeBlock(block.bid, data, size, m_header.bCryptMethod());
      name = ReadFolderName(m_ppNamedProps, data, static_cast<WORD>(size), nullptr);
    }
    return name.IsEmpty() ? GetNidTypeName(nid) : name;
  } catch (const CFileException&) {
    return GetNidTypeName(nid);
  } catch (const std::bad_alloc&) {
    return GetNidTypeName(nid);
  }
}
