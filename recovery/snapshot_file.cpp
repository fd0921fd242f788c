/*
 * Writes and reads a recovery snapshot: the PST path, the six recovery settings, the file size,
 * then the reader's scan state, which is the Deep hits in a Deep run or, in any other mode, a
 * spill image followed by the node list and the block index. SnapshotWriter appends little-endian
 * values to a buffer and writes it out a chunk at a time. ReadSnapshotFile parses the same layout
 * through SnapshotInput, checks each count and link before using it, and returns the first
 * SnapshotFault met. The spill image is not loaded; only its offset is kept, and CopySpillImage
 * copies it later. RestoreReaderState then moves the parsed parts into the reader. A separate
 * ".id" record holds the PST file's size, its first bytes and a CRC of sampled pages.
 */
#include "recovery/snapshot_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/app_core.h"
#include "platform/codepage.h"
#include "reader/byte_view.h"
#include "reader/format.h"
#include "reader/pst_class.h"
#include "reader/pst_crc.h"

namespace {

// 65536 bytes: the reader's buffer size, the copy chunk, and the size at which the writer flushes.
constexpr size_t kChunk = 1 << 16;

// Reads the snapshot front to back through a buffer, never past the file's length.
class SnapshotInput {
 public:
  // The length is taken once, here; every later read is bounded by it, not by what the file holds
  // later.
  explicit SnapshotInput(CFile& file) : m_file(file), m_length(file.GetLength()) { m_file.SeekToBegin(); }

  UINT64 Position() const { return m_pos; }
  UINT64 Remaining() const { return m_length - m_pos; }

  bool Get(void* out, size_t size) {
    // A size larger than what remains fails before anything is copied, so a count read from the
    // file cannot drive a read past its end. A short read during Refill can still return false
    // after part of dest is filled.
    if (size > Remaining()) return false;
    auto* dest = static_cast<uint8_t*>(out);
    while (size > 0) {
      // The buffer is refilled only once it is used up.
      if (m_at == m_buffer.size() && !Refill()) return false;
      const size_t n = std::min(size, m_buffer.size() - m_at);
      std::memcpy(dest, m_buffer.data() + m_at, n);
      m_at += n;
      m_pos += n;
      dest += n;
      size -= n;
    }
    return true;
  }
  bool Skip(UINT64 size) {
    if (size > Remaining()) return false;
    // A skip that stays inside the buffer only moves m_at. A longer one seeks and drops the
    // buffer, so the next Get refills from the new place. For example, with 100 buffered bytes
    // left, a skip of 1000 seeks to m_pos + 1000.
    if (size <= m_buffer.size() - m_at) {
      m_at += static_cast<size_t>(size);
    } else {
      m_file.Seek(static_cast<INT64>(m_pos + size), CFile::begin);
      m_buffer.clear();
      m_at = 0;
    }
    m_pos += size;
    return true;
  }
  bool U8(uint8_t* v) { return Get(v, 1); }
  // The multi-byte readers decode little-endian, matching le::Put32 and le::Put64 in the writer.
  bool U32(uint32_t* v) {
    uint8_t b[4];
    if (!Get(b, sizeof b)) return false;
    *v = le::Get32(b);
    return true;
  }
  bool U64(uint64_t* v) {
    uint8_t b[8];
    if (!Get(b, sizeof b)) return false;
    *v = le::Get64(b);
    return true;
  }
  bool I32(int32_t* v) {
    uint32_t u;
    if (!U32(&u)) return false;
    *v = static_cast<int32_t>(u);
    return true;
  }
  bool I64(int64_t* v) {
    uint64_t u;
    if (!U64(&u)) return false;
    *v = static_cast<int64_t>(u);
    return true;
  }

 private:
  bool Refill() {
    // The file may have shrunk since its length was taken: a short read is its end.
    const size_t want = static_cast<size_t>(std::min<UINT64>(kChunk, Remaining()));
    m_buffer.resize(want);
    const UINT got = m_file.Read(m_buffer.data(), static_cast<UINT>(want));
    m_buffer.resize(got);
    m_at = 0;
    return got > 0;
  }

  CFile& m_file;
  const UINT64 m_length;
  UINT64 m_pos = 0;
  std::vector<uint8_t> m_buffer;
  size_t m_at = 0;
};

// Hands length bytes from the file's position to sink in chunks; false when the file
// delivers fewer.
template <class Sink>
bool CopyChunks(CFile& from, UINT64 length, Sink&& sink) {
  // The buffer is no larger than the copy. A length of 0 allocates nothing, runs no loop and
  // returns true.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<UINT64>(kChunk, length)));
  for (UINT64 left = length; left > 0;) {
    const UINT want = static_cast<UINT>(std::min<UINT64>(kChunk, left));
    // On a short read the sink has already received every earlier chunk.
    if (from.Read(chunk.data(), want) != want) return false;
    sink(chunk.data(), want);
    left -= want;
  }
  return true;
}

// A u32 byte count, then that many bytes in the ANSI code page, converted to UTF-16. An oversized
// count is refused before the string is allocated.
SnapshotFault ReadPath(SnapshotInput& in, CString* out) {
  uint32_t count = 0;
  if (!in.U32(&count)) return SnapshotFault::kTruncated;
  if (count > kMaxSnapshotPathBytes) return SnapshotFault::kBadPath;
  std::string bytes(count, '\0');
  if (!in.Get(bytes.data(), count)) return SnapshotFault::kTruncated;
  // The stored text has no terminator: a NUL inside would cut the path short.
  if (bytes.find('\0') != std::string::npos) return SnapshotFault::kBadPath;
  *out = CString(plat::CodePageToUtf16(plat::CP_ACP, bytes));
  return SnapshotFault::kNone;
}

bool IsFlag(int32_t v) { return v == 0 || v == 1; }

// The six fields are read in the order WriteHead writes them.
SnapshotFault ReadSettings(SnapshotInput& in, SnapshotSettings* s) {
  int32_t* fields[] = {&s->nPstType,      &s->nEncryption,      &s->bHandleAlignment,
                       &s->nRecoveryMode, &s->bNonEnglishChars, &s->bPlainTextPart};
  for (int32_t* field : fields)
    if (!in.I32(field)) return SnapshotFault::kTruncated;
  // Without a magic number, settings that no run writes are what tells a foreign file.
  const bool valid = (s->nPstType == PST_TYPE_ANSI || s->nPstType == PST_TYPE_UNICODE) &&
                     s->nEncryption >= ENCRYPTION_NONE && s->nEncryption <= ENCRYPTION_DEFLECT &&
                     s->nRecoveryMode >= RECOVERY_MODE_STANDARD && s->nRecoveryMode <= RECOVERY_MODE_DEEP &&
                     IsFlag(s->bHandleAlignment) && IsFlag(s->bNonEnglishChars) && IsFlag(s->bPlainTextPart);
  return valid ? SnapshotFault::kNone : SnapshotFault::kBadSettings;
}

// nFileSize must already be read. With a file size of 1000, factors from -1000 to 1000 pass.
SnapshotFault ReadAdjustmentAndEncoding(SnapshotInput& in, RecoverySnapshot* out) {
  if (!in.I64(&out->nAdjustmentFactor) || !in.U8(&out->bCryptMethod)) return SnapshotFault::kTruncated;
  // Every read adds the factor to its offset: one the file could not have would wrap them.
  if (out->nAdjustmentFactor < -out->nFileSize || out->nAdjustmentFactor > out->nFileSize)
    return SnapshotFault::kBadAdjustment;
  return out->bCryptMethod <= ENCRYPTION_DEFLECT ? SnapshotFault::kNone : SnapshotFault::kBadEncoding;
}

// A count of records of recordSize bytes; its records must fit in the rest of the file
// before anything is allocated for them.
SnapshotFault ReadCount(SnapshotInput& in, size_t recordSize, uint64_t* count) {
  // The division rounds down. With 100 bytes left and 24-byte records, up to 4 are allowed, and 5
  // gives kCountTooLarge.
  if (!in.U64(count)) return SnapshotFault::kTruncated;
  return *count <= in.Remaining() / recordSize ? SnapshotFault::kNone : SnapshotFault::kCountTooLarge;
}

// Layout after the file size: factor, crypt method, hit count, then the raw hits, as the Deep
// branch of WriteReaderState writes them.
SnapshotFault ReadDeepState(SnapshotInput& in, RecoverySnapshot* out) {
  SnapshotFault fault = ReadAdjustmentAndEncoding(in, out);
  uint64_t count = 0;
  if (fault == SnapshotFault::kNone) fault = ReadCount(in, DeepScanHit::kSize, &count);
  if (fault != SnapshotFault::kNone) return fault;
  // The cast is exact because ReadAll has refused a negative nFileSize.
  const UINT64 fileSize = static_cast<UINT64>(out->nFileSize);
  DeepHitList::Builder hits;
  uint8_t raw[DeepScanHit::kSize];
  for (uint64_t i = 0; i < count; ++i) {
    if (!in.Get(raw, sizeof raw)) return SnapshotFault::kTruncated;
    // The test below compares cb with fileSize - ib rather than ib + cb, so the sum cannot wrap.
    // With a file size of 1000 and ib of 900, a cb of 200 exceeds 100 and is refused.
    const DeepScanHit hit = DeepScanHit::Read(raw);
    // The summary read allocates the hit's length: it must be a heap inside the file.
    if (hit.cb == 0 || hit.cb > kMaxDeepHitBytes || hit.ib > fileSize || hit.cb > fileSize - hit.ib)
      return SnapshotFault::kBadDeepHit;
    // The scan wrote them in file order: the rows are their places in that order.
    if (!hits.push_back(hit)) return SnapshotFault::kBadDeepHit;
  }
  // Build is called only after every hit passed its checks.
  out->deepHits = hits.Build();
  return SnapshotFault::kNone;
}

// -1 means no link; the cast is made only after the value is known to be non-negative.
bool LinkInRange(int64_t link, size_t count) {
  return link == -1 || (link >= 0 && static_cast<uint64_t>(link) < count);
}

// Layout: spill path, image length, image bytes, factor, crypt method, node count, nodes, entry
// count, then key and record number pairs.
SnapshotFault ReadIndexState(SnapshotInput& in, RecoverySnapshot* out) {
  SnapshotFault fault = ReadPath(in, &out->strSpillPath);
  if (fault != SnapshotFault::kNone) return fault;
  if (!in.U64(&out->nSpillImageLength)) return SnapshotFault::kTruncated;
  if (out->nSpillImageLength > in.Remaining()) return SnapshotFault::kCountTooLarge;
  // The image must be whole BBTENTRY records, since the block entries below count records in it.
  if (out->nSpillImageLength % BBTENTRY::kSize != 0) return SnapshotFault::kBadSpillImage;
  // The image is only skipped; its place is what CopySpillImage reads from later.
  out->nSpillImageOffset = in.Position();
  if (!in.Skip(out->nSpillImageLength)) return SnapshotFault::kTruncated;

  fault = ReadAdjustmentAndEncoding(in, out);
  uint64_t nodeCount = 0;
  if (fault == SnapshotFault::kNone) fault = ReadCount(in, NodeRecord::kSize, &nodeCount);
  if (fault != SnapshotFault::kNone) return fault;
  // The reserve is bounded, because ReadCount tied nodeCount to the bytes left.
  out->vecNodes.reserve(static_cast<size_t>(nodeCount));
  uint8_t node[NodeRecord::kSize];
  // Links are checked only after every node is in, because a node may point to one later in the
  // list.
  for (uint64_t i = 0; i < nodeCount; ++i) {
    if (!in.Get(node, sizeof node)) return SnapshotFault::kTruncated;
    out->vecNodes.push_back(NodeRecord::Read(node));
  }
  // The tree filling, the listing and the searches index the node list with these.
  for (const NodeRecord& r : out->vecNodes)
    if (!LinkInRange(r.FirstChild(), out->vecNodes.size()) || !LinkInRange(r.Parent(), out->vecNodes.size()) ||
        !LinkInRange(r.NextSibling(), out->vecNodes.size()))
      return SnapshotFault::kBadNodeLink;

  uint64_t entryCount = 0;
  fault = ReadCount(in, kSnapshotMapEntrySize, &entryCount);
  if (fault != SnapshotFault::kNone) return fault;
  // Record numbers run from 1 to records. For an image of 10 records, 0 and 11 are refused; the
  // end key is exempt.
  const UINT64 records = out->nSpillImageLength / BBTENTRY::kSize;
  out->vecBlocks.reserve(static_cast<size_t>(entryCount));
  uint8_t entry[kSnapshotMapEntrySize];
  for (uint64_t i = 0; i < entryCount; ++i) {
    if (!in.Get(entry, sizeof entry)) return SnapshotFault::kTruncated;
    const UINT64 key = le::Get64(entry);
    const UINT64 number = le::Get64(entry + 8);
    // Written in the map's order; the end-of-load entry names no record.
    if (!out->vecBlocks.empty() && key <= out->vecBlocks.back().first) return SnapshotFault::kBadBlockEntry;
    if (key != kIndexEndKey && (number == 0 || number > records)) return SnapshotFault::kBadBlockEntry;
    out->vecBlocks.emplace_back(key, number);
  }
  return SnapshotFault::kNone;
}

// Every step must succeed in turn. Bytes left over after the last record make the whole file a
// fault, not a partial success.
SnapshotFault ReadAll(CFile& file, RecoverySnapshot* out) {
  SnapshotInput in(file);
  SnapshotFault fault = ReadPath(in, &out->strPstPath);
  if (fault == SnapshotFault::kNone) fault = ReadSettings(in, &out->settings);
  if (fault != SnapshotFault::kNone) return fault;
  // The loader always expects the scan state.
  if (!in.I64(&out->nFileSize)) return SnapshotFault::kTruncated;
  if (out->nFileSize < 0) return SnapshotFault::kBadFileSize;
  // The mode was already checked by ReadSettings, so any mode other than Deep reads the index
  // state.
  fault = out->settings.nRecoveryMode == RECOVERY_MODE_DEEP ? ReadDeepState(in, out) : ReadIndexState(in, out);
  if (fault != SnapshotFault::kNone) return fault;
  return in.Remaining() == 0 ? SnapshotFault::kNone : SnapshotFault::kTrailingData;
}

}  // namespace

// kNone, and any value outside the enum, give an empty string.
const char* SnapshotFaultText(SnapshotFault fault) {
  switch (fault) {
    case SnapshotFault::kNone: return "";
    case SnapshotFault::kReadError: return "The snapshot file cannot be read.";
    case SnapshotFault::kTruncated: return "The snapshot file ends before its records do.";
    case SnapshotFault::kBadPath: return "The snapshot file holds a path that is not a file path.";
    case SnapshotFault::kBadSettings: return "The snapshot file holds recovery settings that no recovery uses.";
    case SnapshotFault::kBadFileSize: return "The snapshot file holds a negative PST file size.";
    case SnapshotFault::kBadEncoding: return "The snapshot file holds an unknown encoding.";
    case SnapshotFault::kBadAdjustment: return "The snapshot file displaces the pages by more than the PST file holds.";
    case SnapshotFault::kCountTooLarge: return "The snapshot file counts more records than it holds.";
    case SnapshotFault::kBadSpillImage: return "The snapshot file holds a block index image of broken records.";
    case SnapshotFault::kBadNodeLink: return "The snapshot file links a folder to a node it does not hold.";
    case SnapshotFault::kBadBlockEntry:
      return "The snapshot file holds a block index entry that is out of order or points nowhere.";
    case SnapshotFault::kBadDeepHit: return "The snapshot file holds an item outside the PST file.";
    case SnapshotFault::kTrailingData: return "The snapshot file holds data after its records.";
  }
  return "";
}

// The same bytes that PutPath writes and that ReadPath turns back through the same code page.
std::string SnapshotPathBytes(const CString& path) { return plat::Utf16ToCodePage(plat::CP_ACP, path.str()); }

// ---- writing ----

void SnapshotWriter::Put(const void* data, size_t size) {
  // The buffer may pass kChunk by up to one Put's size before it is flushed. Bytes below a chunk
  // wait until Flush is called.
  const auto* bytes = static_cast<const uint8_t*>(data);
  m_buffer.insert(m_buffer.end(), bytes, bytes + size);
  if (m_buffer.size() >= kChunk) Flush();
}

void SnapshotWriter::Put32(uint32_t v) {
  uint8_t b[4];
  le::Put32(b, v);
  Put(b, sizeof b);
}

void SnapshotWriter::Put64(uint64_t v) {
  uint8_t b[8];
  le::Put64(b, v);
  Put(b, sizeof b);
}

void SnapshotWriter::PutPath(const CString& path) {
  const std::string bytes = SnapshotPathBytes(path);
  // The u32 prefix is what ReadPath checks against kMaxSnapshotPathBytes.
  Put32(static_cast<uint32_t>(bytes.size()));
  Put(bytes.data(), bytes.size());
}

void SnapshotWriter::Flush() {
  if (m_buffer.empty()) return;
  m_file.Write(m_buffer.data(), static_cast<UINT>(m_buffer.size()));
  m_buffer.clear();
}

// The field order must match the array in ReadSettings.
void SnapshotWriter::WriteHead(const CString& pstPath, const SnapshotSettings& s) {
  PutPath(pstPath);
  for (int32_t v :
       {s.nPstType, s.nEncryption, s.bHandleAlignment, s.nRecoveryMode, s.bNonEnglishChars, s.bPlainTextPart})
    Put32(static_cast<uint32_t>(v));
}

// The file size comes first for both modes. recoveryMode has to agree with the mode written by
// WriteHead, because ReadAll picks the layout from that.
void SnapshotWriter::WriteReaderState(PstClass& reader, int32_t recoveryMode) {
  Put64(reader.FileSize());
  if (recoveryMode == RECOVERY_MODE_DEEP) {
    Put64(static_cast<uint64_t>(reader.AdjustmentFactor()));
    Put8(reader.Header().bCryptMethod());
    Put64(reader.DeepHits().size());
    uint8_t raw[DeepScanHit::kSize];
    for (const DeepScanHit& hit : reader.DeepHits()) {
      hit.Write(raw);
      Put(raw, sizeof raw);
    }
    return;
  }
  CFile& spill = reader.SpillImage();
  // Records the run still holds back belong to the image as much as those written.
  reader.FlushSpillRecords();
  PutPath(spill.GetFilePath());
  // The length is taken after the flush, so it covers the records just written out.
  const UINT64 length = spill.GetLength();
  Put64(length);
  // The image is copied from its start, wherever the spill file's position was.
  spill.SeekToBegin();
  // The length is already written: an image that falls short would spoil the file.
  if (!CopyChunks(spill, length, [this](const uint8_t* data, UINT size) { Put(data, size); }))
    throw CFileException("the spill file is shorter than its length", EIO);
  // The factor and crypt method come after the image here, which is where ReadIndexState expects
  // them.
  Put64(static_cast<uint64_t>(reader.AdjustmentFactor()));
  Put8(reader.Header().bCryptMethod());
  Put64(reader.Nodes().size());
  uint8_t node[NodeRecord::kSize];
  for (const NodeRecord& r : reader.Nodes()) {
    r.Write(node);
    Put(node, sizeof node);
  }
  // Entries go out in the index's own order, and ReadIndexState accepts only strictly rising keys.
  Put64(reader.Index().size());
  for (const BlockIndexEntry& entry : reader.Index().Entries()) {
    Put64(entry.key);
    Put64(entry.record);
  }
}

// ---- reading ----

SnapshotFault ReadSnapshotFile(CFile& file, RecoverySnapshot* out) {
  *out = RecoverySnapshot();
  // out was reset first, so a fault leaves only what this file gave. Any CFileException during the
  // parse becomes kReadError.
  try {
    return ReadAll(file, out);
  } catch (const CFileException&) {
    return SnapshotFault::kReadError;
  }
}

// The spill file is truncated, then filled from the recorded offset. Failure returns false and can
// leave it part written.
bool CopySpillImage(CFile& snapshot, const RecoverySnapshot& snap, CFile& spill) {
  try {
    snapshot.Seek(static_cast<INT64>(snap.nSpillImageOffset), CFile::begin);
    spill.SeekToBegin();
    spill.SetLength(0);
    return CopyChunks(snapshot, snap.nSpillImageLength,
                      [&spill](const uint8_t* data, UINT size) { spill.Write(data, size); });
  } catch (const CFileException&) {
    return false;
  }
}

// deepHits and vecNodes are moved out of snap and vecBlocks is cleared, so snap cannot be restored
// a second time. The layout is restored before the header is read again.
void RestoreReaderState(RecoverySnapshot& snap, PstClass& reader) {
  reader.RestoreLayout(static_cast<UINT64>(snap.nFileSize), snap.nAdjustmentFactor,
                       snap.settings.nEncryption == ENCRYPTION_DEFLECT);
  // A Standard run took the page layout from the header as well: a 4 KB-page file read
  // with another encoding setting is still read in its own layout.
  if (snap.settings.nRecoveryMode == RECOVERY_MODE_STANDARD && reader.PstFile().IsOpen())
    reader.ReadHeader(snap.bCryptMethod);
  reader.SetCryptMethod(snap.bCryptMethod);
  reader.SetDeepHits(std::move(snap.deepHits));
  reader.SetNodes(std::move(snap.vecNodes));
  reader.RestoreBlockIndex(snap.vecBlocks);
  snap.vecBlocks.clear();
  // Without an open PST file, the steps below that read it are skipped.
  if (!reader.PstFile().IsOpen()) return;
  // The Deep rows that may be another file's are marked as the run marked them.
  if (snap.settings.nRecoveryMode == RECOVERY_MODE_DEEP) reader.DoubtRestoredDeepHits();
  // And the older copies of a message among the rows, as the run told them.
  if (snap.settings.nRecoveryMode == RECOVERY_MODE_ADVANCED) reader.MarkRestoredOlderNodeCopies();
  // What the run read after its scan: the store's record key, which makes the entry IDs
  // of loaded items, and the file's text context.
  reader.ReadFileContext();
}

// ---- the PST file's identity, beside the snapshot ----

namespace {

constexpr char kIdentityMagic[8] = {'P', 'S', 'T', 'S', 'N', 'P', 'I', 'D'};
constexpr uint32_t kIdentityVersion = 1;
// Pages sampled from a file larger than their sum; a smaller one is read whole.
constexpr UINT64 kSamplePages = 256;
// 256 pages of 4096 bytes is 1 MiB. A file up to that size is read whole; a larger one is sampled.
constexpr UINT kSampleBytes = 4096;
// magic, version, size u64, head length u32, head, check u32
constexpr size_t kIdentityFixedBytes = sizeof kIdentityMagic + 4 + 8 + 4 + 4;

// size bytes at offset folded into crc; a read that fails folds its error number instead.
uint32_t FoldRead(const CFile& pst, UINT64 offset, std::vector<uint8_t>& buffer, UINT size, uint32_t crc) {
  // Only the bytes actually read are folded, so a file that ends early gives a different CRC. The
  // error path inverts crc first, so an error number does not fold like read bytes of the same
  // value.
  buffer.resize(size);
  try {
    const UINT got = pst.ReadAt(offset, buffer.data(), size);
    return pstcrc::Compute(buffer.data(), got, crc);
  } catch (const CFileException& e) {
    uint8_t err[4];
    le::Put32(err, static_cast<uint32_t>(e.m_errno));
    return pstcrc::Compute(err, sizeof err, crc ^ 0xFFFFFFFFu);
  }
}

}  // namespace

// The head is cut to what was read, and it is empty if the read throws. Whole-file case: size
// 10000 reads 4096 bytes at 0 and at 4096, then 1808 at 8192.
PstIdentity MeasurePstIdentity(const CFile& pst) {
  PstIdentity id;
  id.size = pst.GetLength();
  std::vector<uint8_t> buffer;
  const UINT headBytes = static_cast<UINT>(std::min<UINT64>(PstIdentity::kHeadBytes, id.size));
  id.head.resize(headBytes);
  try {
    id.head.resize(pst.ReadAt(0, id.head.data(), headBytes));
  } catch (const CFileException&) {
    id.head.clear();
  }
  uint32_t crc = 0;
  if (id.size <= kSamplePages * kSampleBytes) {
    for (UINT64 at = 0; at < id.size; at += kSampleBytes)
      crc = FoldRead(pst, at, buffer, static_cast<UINT>(std::min<UINT64>(kSampleBytes, id.size - at)), crc);
  } else {
    // For a 2 MiB file, span is 2093056 and the step is 2093056 / 255 = 8208. The 256th page
    // starts at 2093040, and the final read at span covers the last bytes.
    const UINT64 span = id.size - kSampleBytes;
    for (UINT64 i = 0; i < kSamplePages; ++i)
      crc = FoldRead(pst, span / (kSamplePages - 1) * i, buffer, kSampleBytes, crc);
    crc = FoldRead(pst, span, buffer, kSampleBytes, crc);
  }
  id.pagesCheck = crc;
  return id;
}

// The record sits next to the snapshot, at its path plus ".id".
CString SnapshotIdentityPath(const CString& snapshotPath) { return snapshotPath + ".id"; }

bool WriteRecordFile(const CString& path, const std::vector<uint8_t>& bytes) {
  CFile file;
  if (!file.Open(path, CFile::modeCreate | CFile::modeReadWrite)) return false;
  try {
    file.Write(bytes.data(), static_cast<UINT>(bytes.size()));
    file.Close();
  } catch (const CFileException&) {
    // A file whose write failed is removed, so no partial record is left to be read as damaged.
    file.Abort();
    CFile::Remove(path);
    return false;
  }
  return true;
}

bool WriteSnapshotIdentity(const CString& snapshotPath, const PstIdentity& identity) {
  // Layout: 8-byte magic, u32 version, u64 size, u32 head length, the head, then the u32 page
  // check.
  std::vector<uint8_t> bytes(kIdentityFixedBytes + identity.head.size());
  uint8_t* p = bytes.data();
  std::memcpy(p, kIdentityMagic, sizeof kIdentityMagic);
  p += sizeof kIdentityMagic;
  le::Put32(p, kIdentityVersion);
  le::Put64(p + 4, identity.size);
  le::Put32(p + 12, static_cast<uint32_t>(identity.head.size()));
  p += 16;
  if (!identity.head.empty()) std::memcpy(p, identity.head.data(), identity.head.size());
  le::Put32(p + identity.head.size(), identity.pagesCheck);
  const CString path = SnapshotIdentityPath(snapshotPath);
  return WriteRecordFile(path, bytes);
}

// kAbsent only when nothing at all exists at the path; anything else unexpected is kDamaged. out
// changes only on kRead.
IdentityRecord ReadSnapshotIdentity(const CString& snapshotPath, PstIdentity* out) {
  const CString path = SnapshotIdentityPath(snapshotPath);
  if (!IsRegularFile(path)) {
    // stat follows links but lstat does not, so a broken link or a folder at the path counts as
    // damaged, not absent.
    struct stat st {};
    // A name that is there but is no file is no record of ours either.
    return ::lstat(plat::NativePath(path).c_str(), &st) == 0 ? IdentityRecord::kDamaged : IdentityRecord::kAbsent;
  }
  CFile file;
  if (!file.Open(path, CFile::modeRead)) return IdentityRecord::kDamaged;
  try {
    const UINT64 length = file.GetLength();
    // The length is bounded before anything is allocated for it.
    if (length < kIdentityFixedBytes || length > kIdentityFixedBytes + PstIdentity::kHeadBytes)
      return IdentityRecord::kDamaged;
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    if (file.ReadAt(0, bytes.data(), static_cast<UINT>(bytes.size())) != bytes.size()) return IdentityRecord::kDamaged;
    const uint8_t* p = bytes.data();
    if (std::memcmp(p, kIdentityMagic, sizeof kIdentityMagic) != 0) return IdentityRecord::kDamaged;
    p += sizeof kIdentityMagic;
    if (le::Get32(p) != kIdentityVersion) return IdentityRecord::kDamaged;
    PstIdentity id;
    id.size = le::Get64(p + 4);
    const uint32_t headBytes = le::Get32(p + 12);
    // The stored head length must account for every byte of the file exactly.
    if (headBytes + kIdentityFixedBytes != length) return IdentityRecord::kDamaged;
    p += 16;
    id.head.assign(p, p + headBytes);
    id.pagesCheck = le::Get32(p + headBytes);
    *out = std::move(id);
    return IdentityRecord::kRead;
  } catch (const CFileException&) {
    return IdentityRecord::kDamaged;
  }
}

// Two paths are the same file when device and inode match, through links too. If either path
// cannot be stat'ed, the answer is false.
bool IsSameFile(const CString& a, const CString& b) {
  struct stat sa {
  }, sb{};
  if (::stat(plat::NativePath(a).c_str(), &sa) != 0 || ::stat(plat::NativePath(b).c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// stat follows links, so a link to a regular file counts as one.
bool IsRegularFile(const CString& path) {
  struct stat st {};
  return ::stat(plat::NativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
