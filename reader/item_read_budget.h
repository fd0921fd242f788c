// The bytes one item's reads may still deliver; spent once a read could not be paid for,
// which leaves the item incomplete.
#pragma once
#include <cstdint>

struct ItemReadBudget {
  uint64_t left = 0;
  bool spent = false;
};
