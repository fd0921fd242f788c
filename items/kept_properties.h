// Which properties the item build keeps: those it takes into an item's fields. A value of
// any other property is dropped as the item is built, so that the file's losing it costs
// the item nothing. The reader takes this decision from here (PstClass::SetKeptProperties).
#pragma once
#include "platform/types.h"

// id: the property's id as the name map resolves it (a named property's canonical id).
bool ItemKeepsProperty(DWORD id);
