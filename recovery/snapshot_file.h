// Recovery snapshot files (".PSTSNP"): the PST path, the six recovery settings and the
// reader's scan state, so that a finished scan can be shown again without rescanning.
// No magic, no version, no padding; integers little-endian; records one after another:
//   path count u32, path bytes (ANSI code page), six settings i32,
//   file size i64, then
//     Deep:  adjustment i64, encoding u8, hit count u64, 12-byte DeepScanHits
//     else:  spill path count u32, spill path bytes, spill length u64, spill image,
//            adjustment i64, encoding u8, node count u64, 52-byte NodeRecords,
//            entry count u64, 16-byte (key u64, record number u64) block-index entries.
// The file comes from outside: the reader believes no count, length or link until it has
// checked it against the file and the records it describes. No wx here, so the layout is
// tested without a display.
//
// The layout has no room for more than the PST file's size, which another file can share:
// what else names the file goes into a small record beside the snapshot (PstIdentity, in
// "NAME.PSTSNP.id"), so that the snapshot itself keeps its layout byte for byte.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/cstring.h"
#include "platform/file.h"
#include "reader/deep_hit_list.h"
#include "reader/records.h"

class PstClass;

// The application's settings in their stored order.
struct SnapshotSettings {
  static constexpr size_t kSize = 24;
  int32_t nPstType = 0;
  int32_t nEncryption = 0;
  int32_t bHandleAlignment = 0;
  int32_t nRecoveryMode = 0;
  int32_t bNonEnglishChars = 0;
  int32_t bPlainTextPart = 0;
};

// A block-index entry as stored: key, then the 1-based record number in the spill file.
constexpr size_t kSnapshotMapEntrySize = 16;
// The longest path a snapshot may name (PATH_MAX); a longer count is damage, not a path.
constexpr uint32_t kMaxSnapshotPathBytes = 4096;
// Deep hits are heaps, handed to the parsers with a 16-bit size.
constexpr uint32_t kMaxDeepHitBytes = 0xFFFF;

// What names a PST file beyond its size: its first bytes (the header and what follows)
// and a check value of pages spread evenly over the whole file (of all of it when small).
struct PstIdentity {
  static constexpr size_t kHeadBytes = 1024;
  UINT64 size = 0;
  std::vector<uint8_t> head;  // the first kHeadBytes bytes, fewer in a shorter file
  uint32_t pagesCheck = 0;

  bool operator==(const PstIdentity& o) const { return size == o.size && head == o.head && pagesCheck == o.pagesCheck; }
  bool operator!=(const PstIdentity& o) const { return !(*this == o); }
};

// Measures the file (read-only, from its start, whatever its position). A read that fails
// counts as bytes of its own, the same each time it fails the same way.
PstIdentity MeasurePstIdentity(const CFile& pst);

// The record beside a snapshot: its path, and reading and writing it. The record has a
// magic and a version: it is ours alone.
CString SnapshotIdentityPath(const CString& snapshotPath);
// False when it cannot be written whole (a part written is removed).
bool WriteSnapshotIdentity(const CString& snapshotPath, const PstIdentity& identity);
// Writes a record that sits beside a snapshot file whole, or leaves none: false when it
// could not be written.
bool WriteRecordFile(const CString& path, const std::vector<uint8_t>& bytes);
enum class IdentityRecord {
  kAbsent,   // none beside the snapshot (saved before there were any, or not copied with it)
  kRead,     // read and checked
  kDamaged,  // there, but not one of ours or not whole
};
IdentityRecord ReadSnapshotIdentity(const CString& snapshotPath, PstIdentity* out);

// A snapshot as read and checked.
struct RecoverySnapshot {
  CString strPstPath;
  SnapshotSettings settings;
  INT64 nFileSize = 0;
  INT64 nAdjustmentFactor = 0;
  BYTE bCryptMethod = 0;
  // Deep mode: the hits, in file order (past a chunk in the work folder).
  DeepHitList deepHits;
  // Standard and Advanced modes. The spill image stays in the snapshot file: where it
  // starts and how long it is.
  CString strSpillPath;
  UINT64 nSpillImageOffset = 0;
  UINT64 nSpillImageLength = 0;
  std::vector<NodeRecord> vecNodes;
  std::vector<std::pair<UINT64, UINT64>> vecBlocks;  // ascending keys
  // From the record beside the snapshot, when it had one; not part of the file's layout.
  std::optional<PstIdentity> identity;
};

// What is wrong with a snapshot that is refused.
enum class SnapshotFault {
  kNone,
  kReadError,      // the file system failed the read
  kTruncated,      // the file ends inside a record
  kBadPath,        // a path count beyond kMaxSnapshotPathBytes, or a NUL inside the path
  kBadSettings,    // a setting no recovery run uses
  kBadFileSize,    // a negative PST size
  kBadEncoding,    // an encoding byte above 3
  kBadAdjustment,  // pages displaced by more than the PST file's size
  kCountTooLarge,  // a record count or length larger than the rest of the file
  kBadSpillImage,  // a spill image that is not a whole number of BBTENTRY records
  kBadNodeLink,    // a NodeRecord link outside the node list
  kBadBlockEntry,  // block-index keys out of order, or a record number the spill image lacks
  kBadDeepHit,     // a hit that does not lie inside the PST file, is no heap, or is out of file order
  kTrailingData,   // bytes after the scan state
};

// One line for the user saying what is wrong.
const char* SnapshotFaultText(SnapshotFault fault);

// The path as the file stores it: the ANSI code page, characters it cannot hold as '?'.
std::string SnapshotPathBytes(const CString& path);

// Writes a snapshot record by record through a buffer. File errors arrive as
// CFileException, also a spill file that delivers less than its length.
class SnapshotWriter {
 public:
  explicit SnapshotWriter(CFile& file) : m_file(file) {}
  ~SnapshotWriter() = default;
  SnapshotWriter(const SnapshotWriter&) = delete;
  SnapshotWriter& operator=(const SnapshotWriter&) = delete;

  void WriteHead(const CString& pstPath, const SnapshotSettings& settings);
  // The reader's scan state for the recovery mode: the Deep hits, or the spill image, the
  // node list and the block index.
  void WriteReaderState(PstClass& reader, int32_t recoveryMode);
  void Flush();

 private:
  void Put(const void* data, size_t size);
  void Put8(uint8_t v) { Put(&v, 1); }
  void Put32(uint32_t v);
  void Put64(uint64_t v);
  void PutPath(const CString& path);

  CFile& m_file;
  std::vector<uint8_t> m_buffer;
};

// Reads and checks a whole snapshot from the file's start. On a fault *out holds what was
// read so far and must not be used.
SnapshotFault ReadSnapshotFile(CFile& file, RecoverySnapshot* out);

// Copies the spill image out of the snapshot into spill (written from its start); false
// when a read or write fails.
bool CopySpillImage(CFile& snapshot, const RecoverySnapshot& snap, CFile& spill);

// Puts the scan state into a new reader: file size, adjustment factor, encoding byte, the
// page layout of the deflate encoding, and the Deep hits or the node list and block index
// (moved out of snap).
void RestoreReaderState(RecoverySnapshot& snap, PstClass& reader);

// Whether two paths name the same existing file.
bool IsSameFile(const CString& a, const CString& b);
// Whether the path names a regular file (opening a FIFO or a device could block or never end).
bool IsRegularFile(const CString& path);
