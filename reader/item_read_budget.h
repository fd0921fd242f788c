// The bytes one item's reads may still deliver; spent once a read could not be paid for,
// which leaves the item incomplete.
#pragma once
#include <cstdint>

struct ItemReadBudget {
  uint64_t left = 0;
  bool spent = false;
  // Tables of the item (recipients, attachments) whose rows were refused as damage or cut
  // to what their row matrix holds: the item is not whole either.
  unsigned tablesCut = 0;
};
