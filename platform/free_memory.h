// How the heap hands memory the program has freed back to the system.
#pragma once

// Makes large blocks (a megabyte and more) each a mapping of its own, given back to the
// system when freed. The C library otherwise raises that bound each time such a block is
// freed, so that the next large lists come from the heap, where what they leave when
// freed stays counted against the process among the smaller blocks still in use. Steps
// that make and drop lists of many megabytes in turn (the page scan's rebuild) peak
// lower with it. Does nothing where the C library offers no way.
void ReturnLargeBlocksWhenFreed();

// Gives back to the system the free memory the heap still holds at its top and in whole
// free pages inside it, before a step that makes large lists of its own. Does nothing
// where the C library offers no way.
void GiveBackFreedMemory();
