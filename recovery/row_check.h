// The check of a listed folder's rows after a listing whose reads did not read every item
// whole (Standard mode): each row's item is read as its preview or its Save reads it, its
// attachments and embedded items included, and nothing is written. A row whose item does
// not come back whole (ItemRecord::Condition) is marked damaged in the run's marks, the
// ones the grid and pst-probe list draw from. Every read of a row stays within the item's
// own read budget; a row whose reads pass the check's time bound is left as listed.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

#include "platform/types.h"

class PstClass;

enum class RowCheckResult {
  kWhole,      // the item and its parts read whole
  kNotWhole,   // it did not load, or some of it is missing or failed its check
  kUndecided,  // the check stopped, or passed its time bound, before it could tell
};

// The time one row's check may take before its row is left as listed.
constexpr std::chrono::seconds kRowCheckTimeBound{10};

// Reads the item of node nid and its parts as a preview or a Save reads them, with no
// file written; stops between parts once `deadline` has passed or `stopped` is set.
RowCheckResult CheckRowItem(PstClass& reader, UINT64 nid, std::chrono::steady_clock::time_point deadline,
                            const std::atomic<bool>& stopped);

// A listed row to check: the id the grid gave it and its node's NID.
struct RowToCheck {
  int rowId = 0;
  UINT64 nid = 0;
};

// Checks the rows in order on reader (a copy of the run's reader that only this thread
// reads), each row not marked already; a row found not whole is marked in the run's marks
// and handed to found. Ends when every row is checked, when `stopped` is set, or when the
// file can no longer be read.
void CheckListedRows(PstClass& reader, const std::vector<RowToCheck>& rows, const std::atomic<bool>& stopped,
                     const std::function<void(const RowToCheck&)>& found);
