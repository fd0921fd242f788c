// The bytes one item's reads may still deliver; spent once a read could not be paid for,
// which leaves the item incomplete.
#pragma once
#include <cstdint>
#include <unordered_map>

struct ItemReadBudget {
  uint64_t left = 0;
  bool spent = false;
  // Tables of the item (recipients, attachments) whose rows were refused as damage or cut
  // to what their row matrix holds: the item is not whole either.
  unsigned tablesCut = 0;
  // How often the item's values named each data block (by its key): sound data names a
  // block once, so one named more than a few times across the item is damaged data.
  std::unordered_map<uint64_t, uint8_t> blockUses;
};
