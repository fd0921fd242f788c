// Which of several copies of one message is the newer, and whether they differ: a message's
// heap keeps the key that stays with the message through its edits (PidTagSearchKey), the
// time of its last change (PidTagLastModificationTime), the key of that change
// (PidTagChangeKey) and the keys of the changes before it (PidTagPredecessorChangeList). The
// file keeps the heap a later edit replaced until its space is taken again, so a scan of the
// bytes finds the older version beside the live one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "reader/byte_view.h"
#include "reader/heap_walk.h"
#include "reader/spooled_list.h"

// What the item shows of a copy that the file holds in a later, different version: the reason
// its row is marked, on every surface that says why.
extern const char kOlderVersionReason[];

struct MessageVersion {
  uint64_t searchKey = 0;              // a hash of PidTagSearchKey's bytes; 0: the heap names none
  uint64_t modified = 0;               // PidTagLastModificationTime in FILETIME ticks; 0: none
  uint64_t changeKey = 0;              // a hash of PidTagChangeKey's bytes; 0: none
  uint64_t contents = 0;               // a hash of what the message shows (subject, sender, times, bodies)
  std::vector<uint64_t> predecessors;  // hashes of the change keys PidTagPredecessorChangeList names
  bool HasKey() const { return searchKey != 0; }
};

// The hash of the search key alone (0 for none): what the scan keeps of every heap.
uint64_t ReadSearchKeyHash(const ByteView& heap);

// The version a message's property context gives, read from one decoded heap block; an
// empty version where the heap is not a property context.
MessageVersion ReadMessageVersion(const ByteView& heap);

// The same of a heap a source gives whole (one spread over an XBLOCK's blocks).
uint64_t ReadSearchKeyHash(heapwalk::HeapSource& heap);
MessageVersion ReadMessageVersion(heapwalk::HeapSource& heap);

// Whether the file says that a is an earlier state of the message live is: the same search
// key, and a's change key among live's predecessors or a's last change before live's.
bool EarlierVersionOf(const MessageVersion& a, const MessageVersion& live);

// The positions in versions of the copies to mark: for each search key, the copy that is
// live (a placed one, else the newest) is kept, and another copy that is an earlier version
// of it with other contents is marked. A copy alike in contents, one later than the live
// copy, a placed one, and one without key are never marked. placed has versions' size.
std::vector<size_t> OlderDifferingVersions(const std::vector<MessageVersion>& versions,
                                           const std::vector<bool>& placed);

// The records of KeyedHeap a spooled list keeps in memory before it writes them out.
constexpr size_t kKeyedSpoolChunk = size_t{1} << 14;

// A heap's position in a scan's list and the hash of its search key.
struct KeyedHeap {
  uint64_t at = 0;
  uint64_t key = 0;
};

// Which search keys a scan met more than once, kept in a fixed room however many heaps it
// reads: a key's hash sets a bit, and a bit met again a second one. Two keys may share a bit,
// so a key "maybe repeated" is read again to be sure; a key not repeated never is. The room
// is taken at the first key: a file whose heaps carry none costs nothing.
class RepeatedKeys {
 public:
  void Add(uint64_t key);
  bool MaybeRepeated(uint64_t key) const;
  // The positions of the heaps in keyed whose key may be repeated, in the list's order.
  std::vector<size_t> Among(const SpooledList<KeyedHeap>& keyed) const;

 private:
  static constexpr size_t kBits = size_t{1} << 22;
  std::vector<bool> m_seen, m_twice;
};
