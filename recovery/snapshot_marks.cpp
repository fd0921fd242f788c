/*
 * Writes and reads the marks record beside a snapshot: an 8-byte magic, a u32 version, a u64 key
 * count, then 8-byte keys, all little-endian. Writing first turns the scan's damage findings into
 * marks (outside Deep mode), then hands the bytes to WriteRecordFile. Reading checks the length,
 * magic, version and count against each other before noting each key as a damaged row.
 */
#include "recovery/snapshot_marks.h"

#include <cstring>
#include <vector>

#include "platform/file.h"
#include "reader/byte_view.h"
#include "reader/format.h"
#include "reader/pst_class.h"
#include "recovery/row_marks.h"
#include "recovery/snapshot_file.h"

namespace {

constexpr char kMarksMagic[8] = {'P', 'S', 'T', 'M', 'A', 'R', 'K', 'S'};
constexpr uint32_t kMarksVersion = 1;
// The header is 8 + 4 + 8 = 20 bytes, so 3 keys make a 44-byte record.
constexpr size_t kMarksFixedBytes = sizeof kMarksMagic + 4 + 8;

// The marks the scan's findings give the rows of the node list, kept for the run: after
// a load the scan cannot be asked.
void MarkScanFindings(PstClass& reader) {
  if (!reader.ScanChecks()) return;
  for (size_t i = 0; i < reader.Nodes().size(); ++i) {
    const UINT64 nid = reader.Nodes()[i].nid;
    // Only a row where the reader's lookup finds its own nid is judged, so a nid listed twice is
    // marked at most once.
    if (PstClass::GetNidType(nid) == 0x04 && reader.FindNodeIndex(nid) == static_cast<int64_t>(i) &&
        reader.ScanFoundDamage(static_cast<int64_t>(i)))
      NoteRowDamaged(reader, nid);
  }
}

}  // namespace

CString SnapshotMarksPath(const CString& snapshotPath) { return snapshotPath + ".marks"; }

bool WriteSnapshotMarks(const CString& snapshotPath, PstClass& reader, int recoveryMode) {
  // In Deep mode no findings are added; only marks already noted are written.
  if (recoveryMode != RECOVERY_MODE_DEEP) MarkScanFindings(reader);
  const std::vector<UINT64> keys = reader.Marks().All();
  std::vector<uint8_t> bytes(kMarksFixedBytes + keys.size() * 8);
  uint8_t* p = bytes.data();
  std::memcpy(p, kMarksMagic, sizeof kMarksMagic);
  le::Put32(p + 8, kMarksVersion);
  le::Put64(p + 12, keys.size());
  p += kMarksFixedBytes;
  for (const UINT64 key : keys) {
    le::Put64(p, key);
    p += 8;
  }
  const CString path = SnapshotMarksPath(snapshotPath);
  return WriteRecordFile(path, bytes);
}

MarksRecord ReadSnapshotMarks(const CString& snapshotPath, PstClass& reader) {
  const CString path = SnapshotMarksPath(snapshotPath);
  // A path that is not a regular file counts as absent and is never opened.
  if (!IsRegularFile(path)) return MarksRecord::kAbsent;
  CFile file;
  if (!file.Open(path, CFile::modeRead)) return MarksRecord::kDamaged;
  try {
    // A length under 20 bytes, a tail that is not whole 8-byte keys, or one over 4 GiB is damage.
    const UINT64 length = file.GetLength();
    // Marks are rows of the snapshot's lists: no more than the file's bytes can name.
    if (length < kMarksFixedBytes || (length - kMarksFixedBytes) % 8 != 0 || length > (UINT64{1} << 32))
      return MarksRecord::kDamaged;
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    if (file.ReadAt(0, bytes.data(), static_cast<UINT>(bytes.size())) != bytes.size()) return MarksRecord::kDamaged;
    const uint8_t* p = bytes.data();
    // The stored count must equal the keys the length holds: 44 bytes give (44 - 20) / 8 = 3.
    if (std::memcmp(p, kMarksMagic, sizeof kMarksMagic) != 0 || le::Get32(p + 8) != kMarksVersion ||
        le::Get64(p + 12) != (length - kMarksFixedBytes) / 8)
      return MarksRecord::kDamaged;
    // Keys go to the reader in stored order, duplicates included.
    for (p += kMarksFixedBytes; p < bytes.data() + bytes.size(); p += 8) NoteRowDamaged(reader, le::Get64(p));
    return MarksRecord::kRead;
  } catch (const CFileException&) {
    // A failed length query or read also counts as damage.
    return MarksRecord::kDamaged;
  }
}
