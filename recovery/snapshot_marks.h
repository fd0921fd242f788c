// The damaged marks of a run's rows, kept in a record beside its recovery snapshot
// ("NAME.PSTSNP.marks"), so that the snapshot file itself keeps its layout byte for byte.
// The record holds every mark the run found (the listing's, a preview's, the Save's) and
// those the scan's findings give every row, since a loaded snapshot has no scan to ask.
#pragma once
#include "platform/cstring.h"

class PstClass;

CString SnapshotMarksPath(const CString& snapshotPath);
// Writes the reader's marks beside the snapshot; false when the record could not be
// written (none is left behind then).
bool WriteSnapshotMarks(const CString& snapshotPath, PstClass& reader, int recoveryMode);
// Gives the reader the marks of the record beside the snapshot. A snapshot without one
// (saved before the record existed) has none; a damaged record gives none either.
enum class MarksRecord { kAbsent, kRead, kDamaged };
MarksRecord ReadSnapshotMarks(const CString& snapshotPath, PstClass& reader);
